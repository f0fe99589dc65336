/*
 * Builds test input in stages: a temporary folder owned by an object, WAV files written into it,
 * and an instrument description that points at WAVs and is written beside them. The other helpers
 * drive a processor or engine far enough for a test to read its settings, or put a picture on
 * disk. A failed instrument or WAV write is reported with EXPECT, so the test is marked as failed
 * but goes on with the path. The files last only as long as their ScratchFolder.
 */
#include "Fixtures.h"

#include "CKLV.h"

#include <gtest/gtest.h>


ScratchFolder::ScratchFolder()
{
    root = makePrivateFolder(juce::File::getSpecialLocation(juce::File::tempDirectory), "tolvane-test-");
    EXPECT_TRUE(root.isDirectory()) << "cannot make a scratch folder";
}

ScratchFolder::~ScratchFolder()
{
    root.deleteRecursively();
}

std::string ScratchFolder::path(const std::string& name) const
{
    return root.getChildFile(juce::String::fromUTF8(name.c_str())).getFullPathName().toStdString();
}

// Samples are interleaved, left before right: frame 16384 of a stereo file gives 0.5, then -0.5.
// The count restarts at frame 32768, so longer files repeat. One step is exactly one level at 16
// bits.
WavDescription countingWav(int frames, int channels, int bitsPerSample)
{
    WavDescription wav;
    wav.channels = channels;
    wav.bitsPerSample = bitsPerSample;
    for (int f = 0; f < frames; ++f)
    {
        const double value = (f % 32768) / 32768.0;
        wav.samples.push_back(value);
        if (channels == 2)
            wav.samples.push_back(-value);
    }
    return wav;
}

std::string writeCountingWav(const ScratchFolder& scratch, const std::string& name, int frames, int channels)
{
    const auto path = scratch.path(name);
    EXPECT_TRUE(writeWav(path, countingWav(frames, channels)));
    return path;
}

ZoneRecord fullRangeZone(uint64_t lastFrame)
{
    ZoneRecord r {};
    r.rootKey = 60;
    r.lowKey = 0;
    r.highKey = 127;
    r.lowVelocity = 0;
    r.highVelocity = 127;
    r.sampleEnd = lastFrame;
    r.loopEnd = lastFrame;
    r.releaseMs = 100.0f;
    return r;
}

KvxDescription instrumentWith(const std::vector<std::vector<std::string>>& groupsOfWavs, bool embedded)
{
    KvxDescription d;
    d.name = "Fixture";
    d.vendor = "Tests";
    d.samplesEmbedded = embedded;
    d.record.colour = 0xff102030;
    for (size_t g = 0; g < groupsOfWavs.size(); ++g)
    {
        KvxGroupEntry group;
        setGroupDefaults(group.record);
        group.name = "Group " + std::to_string(g);
        for (const auto& wav : groupsOfWavs[g])
        {
            KvxZoneEntry zone;
            zone.wavPath = wav;
            zone.reference = juce::File(wav).getFileName().toStdString();
            // 1u << 30 is 1,073,741,824 frames, given to each zone without opening its WAV to
            // count them.
            zone.record = fullRangeZone(1u << 30);
            group.zones.push_back(zone);
        }
        d.groups.push_back(group);
    }
    return d;
}

std::string writeInstrument(const ScratchFolder& scratch, const std::string& name, const KvxDescription& description)
{
    const auto path = scratch.path(name);
    std::string error;
    EXPECT_TRUE(writeKvx(path, description, error)) << error;
    return path;
}

juce::String vst3ModulePathForHosting()
{
    // The binary lies in KLVWin.vst3/Contents/<architecture>/.
    const juce::File binary(TOLVANE_VST3_BINARY);
   #if JUCE_WINDOWS
    return binary.getFullPathName();
   #else
    // Three steps up: the architecture folder, Contents, then the bundle.
    return binary.getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
   #endif
}

bool waitForLoad(CKLV& processor, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Dispatches at least once, so messages already queued are handled even if nothing is loading
    // yet.
    do
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    } while ((processor.isLoading || processor.loadPool.getNumJobs() > 0) && juce::Time::getMillisecondCounter() < deadline);
    // Checked afresh, so a load that ends right at the deadline still counts as done.
    return ! processor.isLoading && processor.loadPool.getNumJobs() == 0;
}

void saveSnapshot(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(TOLVANE_SNAPSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // FileOutputStream appends to a file that exists, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(image, out);
}

InstrumentRecord settingsOf(const KInstrument& engine)
{
    InstrumentRecord record;
    engine.settings().read(record);
    return record;
}

GroupRecord groupSettingsOf(const KInstrument& engine, int group)
{
    GroupRecord record {};
    EXPECT_TRUE(engine.settings().readGroup(group, record)) << "no group " << group;
    return record;
}

void playPosted(KInstrument& engine)
{
    // One array holds both channels: 16 left samples, then 16 right.
    std::array<float, 2 * 16> samples {};
    float* outputs[2] = { samples.data(), samples.data() + 16 };
    engine.render(outputs, 2, 16);
}
