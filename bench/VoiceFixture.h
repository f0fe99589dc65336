#pragma once

// The voice benchmarks' instrument: 64 stereo (or mono) 16-bit zones of two
// seconds of sines at 48 kHz (detuned between the sides), two keys each,
// looped, High interpolation, played from memory or streamed from disk,
// written to a temporary folder that goes with the fixture.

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
    explicit VoiceFixture(int channels = 2);
    ~VoiceFixture();

    std::string path(int zone) const;
    // The instrument's file, for the given voice pool.
    // `filtered`: every zone plays through the voice's low-pass, which its
    // modulation envelope moves, as many imported SoundFont zones do.
    std::string instrument(bool streaming, int voices, bool filtered = false) const;

private:
    juce::File folder;
};
