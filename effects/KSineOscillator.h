#pragma once

// A sine oscillator for modulation: sin(phase), then the phase advances and
// wraps into [0, 2 pi).

#include <cmath>

class KSineOscillator
{
public:
    void set(float newFrequency, float newSampleRate)
    {
        frequency = newFrequency;
        sampleRate = newSampleRate;
        increment = period * frequency / sampleRate;
    }

    float next()
    {
        const float value = std::sin(phase);
        phase += increment;
        while (phase >= period)
            phase -= period;
        return value;
    }

    static constexpr float period = (float) (2.0 * M_PI);
    float frequency = 0.0f; // Hz
    float phase = 0.0f;     // radians
    float sampleRate = 44100.0f;
    float increment = 0.0f; // radians per sample
};
