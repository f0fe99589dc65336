#pragma once

// A first-order low-pass from the bilinear transform of a one-pole analog
// prototype: w = b0 v + b1 v' - a1 w', where v' and w' are the previous input
// and output.

#include <cmath>

class KOnePoleLowpass
{
public:
    // Cutoff fc at sample rate fs. Keeps the state.
    void design(double cutoff, double sampleRate)
    {
        const double g = 1.0 / std::tan(M_PI * cutoff / sampleRate);
        b0 = b1 = (float) (1.0 / (1.0 + g));
        a1 = (float) ((1.0 - g) / (1.0 + g));
    }

    void clear() { x1 = y1 = 0.0f; }

    float process(float v)
    {
        const float w = b0 * v + b1 * x1 - a1 * y1;
        x1 = v;
        y1 = w;
        return w;
    }

    float b0 = 0.0f, b1 = 0.0f, a1 = 0.0f;
    float x1 = 0.0f, y1 = 0.0f;
};
