#pragma once

// A biquad for the delay's wet path: Audio EQ Cookbook design in double
// precision, Direct Form I in float.

class KDelayFilter
{
public:
    enum Type { lowPass, highPass };

    // Keeps the state.
    void design(Type filterType, double frequency, double q, double sampleRate);

    float process(float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double frequency = 0.0, q = 0.0;
    Type type = lowPass;
    double omega = 0.0, alpha = 0.0; // the cookbook's intermediate terms
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0; // divided by a0; all zero until designed
    float y1 = 0, y2 = 0, x1 = 0, x2 = 0;
};
