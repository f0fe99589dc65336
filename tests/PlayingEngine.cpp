/*
 * Writes constant-level WAVs and instruments into a scratch folder, loads them into the engine and
 * renders it in blocks. Tests pass constantWav paths to describe, may change the result, then call
 * load before queueing events. One counter numbers both kinds of file, so none replaces an earlier
 * one.
 */
#include "PlayingEngine.h"

#include <gtest/gtest.h>

PlayingEngine::PlayingEngine()
{
    engine.setSampleRate(rate);
}

std::string PlayingEngine::constantWav(double value, int frames, int channels)
{
    WavDescription wav;
    wav.channels = channels;
    wav.sampleRate = (int) rate;
    for (int f = 0; f < frames; ++f)
    {
        // Frames are interleaved: two stereo frames of 0.5 become 0.5, -0.5, 0.5, -0.5.
        wav.samples.push_back(value);
        if (channels == 2)
            wav.samples.push_back(-value);
    }
    const auto path = scratch.path("c" + std::to_string(wavCount++) + ".wav");
    EXPECT_TRUE(writeWav(path, wav));
    return path;
}

KvxDescription PlayingEngine::describe(const std::vector<std::vector<std::string>>& groupsOfWavs)
{
    auto d = instrumentWith(groupsOfWavs, false);
    d.record.storedDiskStreaming = 0;
    for (auto& group : d.groups)
        for (auto& zone : group.zones)
        {
            zone.record.attackMs = 0.0f;
            zone.record.releaseMs = 100.0f;
            zone.record.sustainDb = 0.0f;
        }
    return d;
}

void PlayingEngine::load(const KvxDescription& description)
{
    const auto path = writeInstrument(scratch, "p" + std::to_string(wavCount++) + ".kvx", description);
    // A failure here leaves only this method; the calling test runs on.
    ASSERT_TRUE(engine.loadFile(path));
    render(1); // takes the controller resets a load queues
}

void PlayingEngine::queue(uint8_t status, uint8_t data1, uint8_t data2, int time)
{
    // Status 0x93 splits into type 0x90 and channel 3.
    engine.queueEvent((uint8_t) (status & 0xF0), (uint8_t) (status & 0x0F), data1, data2, time);
}

// The next call overwrites the returned buffers, so copy a block to compare it with a later one.
const std::vector<std::vector<float>>& PlayingEngine::render(int frames, int channels)
{
    // Same-sized blocks reuse the buffers, so rendering here allocates nothing.
    if (output.size() != (size_t) channels || output[0].size() != (size_t) frames)
    {
        output.assign((size_t) channels, std::vector<float>((size_t) frames));
        pointers.clear();
        for (auto& channel : output)
            pointers.push_back(channel.data());
    }
    // A sample the engine leaves unwritten stays at 9, far outside full scale, instead of passing
    // for silence.
    for (auto& channel : output)
        std::fill(channel.begin(), channel.end(), 9.0f);
    engine.render(pointers.data(), channels, frames);
    return output;
}

// Gives one entry per active voice, so a zone sounding in two voices appears twice.
std::vector<Zone*> PlayingEngine::soundingZones() const
{
    std::vector<Zone*> zones;
    for (int v = 0; v < engine.voiceCount(); ++v)
        if (engine.voiceAt(v)->isActive())
            zones.push_back(engine.voiceAt(v)->zone());
    return zones;
}
