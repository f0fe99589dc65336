#pragma once

// A stereo delay with independent left and right lengths. The feedback path
// carries the delayed sample as it is; only the wet output is band-limited
// (high-pass 150 Hz after low-pass 12 kHz). Both lines are allocated once for
// the longest time (8 s) at the highest supported rate (192 kHz), as zeroed
// memory the system maps in only when written: an instance whose delay stays
// short or off keeps most of its 12 MB untouched.

#include "KDelayFilter.h"
#include "platform/Platform.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

class KStereoDelay
{
public:
    static constexpr int32_t bufferLength = 1536000; // 8 s at 192 kHz
    static constexpr float longestTime = 8.0f;

    KStereoDelay();

    KStereoDelay(const KStereoDelay&) = delete;
    KStereoDelay& operator=(const KStereoDelay&) = delete;

    // Clears the lines and write positions, settles the mix ramp with 10 ms
    // steps and designs the wet filters for the rate.
    void prepare(double sampleRate);

    // Takes the time of one side (0 left, 1 right) when it is at most 8 s; a
    // longer time leaves that side as it was.
    void setTime(int side, float seconds, double sampleRate);
    void setFeedback(float amount) { feedback = amount; }
    void setMix(float mix) { mixRamp.setTargetValue(mix); }

    // Audio thread.
    void process(float& left, float& right);

    float time(int side) const { return side == 0 ? timeLeft : timeRight; }
    int32_t length(int side) const { return side == 0 ? lengthLeft : lengthRight; }

private:
    int32_t writeLeft = 0, writeRight = 0;
    int32_t lengthLeft = 0, lengthRight = 0;
    float timeLeft = 0.0f, timeRight = 0.0f;
    float feedback = 0.0f;
    juce::LinearSmoothedValue<float> mixRamp;
    // The lines are backed only where they have been written: an instance
    // whose delay never sounds (or sounds short) holds little of its 12 MB.
    platform::ZeroedPages lineLeft, lineRight;
    int32_t touchedLength = 1; // the lines may hold data in [0, touchedLength) only
    KDelayFilter filters[4]; // high-pass left, high-pass right, low-pass left, low-pass right
};
