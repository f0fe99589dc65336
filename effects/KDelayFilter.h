#pragma once

// A biquad for the delay's wet path: Audio EQ Cookbook design in double
// precision, Direct Form I in float. Silent until designed.

#include "CookbookFilter.h"

class KDelayFilter
{
public:
    // Keeps the state.
    void design(CookbookType type, double frequency, double q, double sampleRate)
    {
        c = designCookbook(type, frequency, q, sampleRate);
    }

    float process(float x)
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    CookbookCoefficients c;
    float y1 = 0, y2 = 0, x1 = 0, x2 = 0;
};
