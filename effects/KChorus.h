#pragma once

// A stereo chorus: two short delay lines, read about 100 and 110 samples back
// with a sine modulation each (the right one 1.2 times as fast), cross-fed from
// the other side's read.

#include "KSineOscillator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

class KChorus
{
public:
    KChorus();

    KChorus(const KChorus&) = delete;
    KChorus& operator=(const KChorus&) = delete;

    // New zeroed lines of 0.1 s each; the oscillators back at 0.7 and 0.9 Hz.
    // Allocates: not while audio runs.
    void setSampleRate(double sampleRate);

    // Oscillator 1 at frequency, oscillator 2 at 1.2 x frequency.
    void setFrequency(float frequency);
    void setDepth(float depth) { depthRamp.setTargetValue(depth); }
    void setMix(float mix) { mixRamp.setTargetValue(mix); }

    // Audio thread.
    void process(float& left, float& right);

    struct Line
    {
        int32_t writeIndex = 0;
        int32_t length = 0;
        std::vector<float> buffer;

        // The sample `delay` samples before the write position, linearly interpolated.
        float read(float delay) const;
        // The write index always lies in [0, length).
        void write(float value)
        {
            buffer[(size_t) writeIndex] = value;
            if (++writeIndex == length)
                writeIndex = 0;
        }
    };

    const Line& line(int side) const { return side == 0 ? lineLeft : lineRight; }
    const KSineOscillator& oscillator(int index) const { return index == 0 ? oscillator1 : oscillator2; }
    float delayLeftSamples() const { return delayLeft; }
    float delayRightSamples() const { return delayRight; }

private:
    juce::LinearSmoothedValue<float> depthRamp { 0.5f }, mixRamp { 0.5f };
    float base = 0.5f;
    float feedback = 0.45f;
    float delayLeft = 0.0f, delayRight = 0.0f;
    KSineOscillator oscillator1, oscillator2;
    Line lineLeft, lineRight;
};
