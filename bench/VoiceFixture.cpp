/*
 * Builds the sound material the voice benchmarks play. The constructor writes a sine WAV per zone
 * into a new temporary folder, and instrument() writes a KVX beside them that spreads those WAVs
 * over the keyboard. Both name the WAVs through path(), so the references match the files. The
 * destructor deletes the folder, so a returned path is good only while the fixture lives.
 */
#include "VoiceFixture.h"

#include "KvxWriter.h"
#include "WavWriter.h"
#include "ZoneVoiceExtension.h"

#include <cmath>

using namespace VoiceWorkload;

VoiceFixture::VoiceFixture(int channels)
{
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("tolvane-voice-bench", "", false);
    folder.createDirectory();
    for (int z = 0; z < zoneCount; ++z)
    {
        WavDescription wav;
        wav.channels = channels == 1 ? 1 : 2;
        wav.sampleRate = sampleRate;
        // A semitone per zone: zone 0 is 55 Hz, zone 12 is 110 Hz.
        const double f = 55.0 * std::pow(2.0, z / 12.0);
        for (int i = 0; i < 2 * sampleRate; ++i)
        {
            const double t = (double) i / sampleRate;
            wav.samples.push_back(0.3 * std::sin(6.283185307 * f * t));
            // Samples are interleaved, so the right one must follow its left one directly.
            if (wav.channels == 2)
                wav.samples.push_back(0.3 * std::sin(6.283185307 * f * 1.003 * t));
        }
        writeWav(path(z), wav);
    }
}

VoiceFixture::~VoiceFixture() { folder.deleteRecursively(); }

std::string VoiceFixture::path(int zone) const
{
    return folder.getChildFile("z" + juce::String(zone) + ".wav").getFullPathName().toStdString();
}

std::string VoiceFixture::instrument(bool streaming, int voices, bool filtered) const
{
    ZoneVoiceSettings voice;
    voice.filter = filtered;
    voice.filterCutoffCents = 7200.0f;
    voice.filterResonanceCb = 60.0f;
    voice.velocityToCutoffCents = -2400.0f;
    voice.velocityToCutoffFromMiddle = true;
    voice.modEnvelope = { 0.0f, 20.0f, 50.0f, 2000.0f, 0.3f, 300.0f };
    voice.modEnvelopeToCutoffCents = 3600.0f;
    KvxDescription d;
    d.record.storedDiskStreaming = streaming ? 1 : 0;
    d.record.storedStream16Bit = 1;
    d.record.storedVoiceCount = voices;
    d.record.interpolation = 2;
    KvxGroupEntry group;
    setGroupDefaults(group.record);
    group.name = "All";
    for (int z = 0; z < zoneCount; ++z)
    {
        KvxZoneEntry zone;
        // The bare file name is enough, as the KVX goes into the WAVs' own folder.
        zone.reference = juce::File(path(z)).getFileName().toStdString();
        // Zone 5 takes keys 10 and 11 with root 10; the 64 zones cover 0 to 127 without overlap.
        zone.record.rootKey = 2 * z;
        zone.record.lowKey = 2 * z;
        zone.record.highKey = 2 * z + 1;
        zone.record.highVelocity = 127;
        zone.record.sampleEnd = 2 * sampleRate - 1;
        zone.record.loopMode = 2;
        zone.record.loopStart = sampleRate / 2;
        zone.record.loopEnd = 2 * sampleRate - 1000;
        zone.record.releaseMs = 100.0f;
        ZoneVoiceExtension::write(zone.record, voice);
        group.zones.push_back(zone);
    }
    d.groups.push_back(group);
    // The name carries the three arguments, so variants don't overwrite one another: memory,
    // filtered, 256 voices gives memoryfiltered256.kvx.
    const auto file = folder.getChildFile(juce::String(streaming ? "stream" : "memory") + (filtered ? "filtered" : "") + juce::String(voices) + ".kvx")
                          .getFullPathName().toStdString();
    std::string error;
    writeKvx(file, d, error);
    return file;
}
