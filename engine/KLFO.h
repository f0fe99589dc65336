#pragma once

#include <cstdint>

// The instrument's LFO: a 256-point wavetable read with a 32-bit phase (upper 8
// bits index the table, lower 24 bits are the fraction) and linear interpolation.
class KLFO
{
public:
    enum Shape : int32_t { triangle = 0, sine = 1, saw = 2, square = 3, exponent = 4 };

    KLFO();
    virtual ~KLFO() = default;

    // Rebuilds the table; phase and increment stay. Unknown shapes keep the table.
    void setShape(int32_t shape);

    // One sample: the value at the current phase, then the phase moves on.
    float step()
    {
        const uint32_t index = phase >> 24;
        const float fraction = (float) (phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        output = (1.0f - fraction) * table[index] + fraction * table[index + 1];
        phase += increment;
        return output;
    }

    float sampleRate = 44100.0f;
    uint32_t phase = 0;
    uint32_t increment = 0;
    float table[257] {};
    float output = 0.0f;
};
