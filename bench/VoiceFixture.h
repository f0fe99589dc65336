#pragma once

// The voice benchmarks' instrument: 64 stereo 16-bit zones of two seconds of
// detuned sines at 48 kHz, two keys each, looped, High interpolation, played
// from memory or streamed from disk, written to a temporary folder that goes
// with the fixture.

#include <juce_core/juce_core.h>

#include <string>

namespace VoiceWorkload
{
inline constexpr int sampleRate = 48000;
inline constexpr int zoneCount = 64;
inline constexpr int blockFrames = 512;
} // namespace VoiceWorkload

class VoiceFixture
{
public:
    VoiceFixture();
    ~VoiceFixture();

    std::string path(int zone) const;
    // The instrument's file, for the given voice pool.
    std::string instrument(bool streaming, int voices) const;

private:
    juce::File folder;
};
