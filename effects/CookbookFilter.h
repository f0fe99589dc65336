#pragma once

// Second-order low- and high-pass filters from the Audio EQ Cookbook: designed
// in double precision, stored divided by a0 in float for a Direct Form I run
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.

#include <cmath>

struct CookbookCoefficients
{
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

enum class CookbookType { lowPass, highPass };

inline CookbookCoefficients designCookbook(CookbookType type, double frequency, double q, double sampleRate)
{
    const double omega = 2.0 * M_PI * frequency / sampleRate;
    const double alpha = std::sin(omega) / (2.0 * q);
    const double cosine = std::cos(omega);
    const double n0 = type == CookbookType::lowPass ? (1.0 - cosine) / 2.0 : (1.0 + cosine) / 2.0;
    const double n1 = type == CookbookType::lowPass ? 1.0 - cosine : -(1.0 + cosine);
    const double a0 = 1.0 + alpha;
    return { (float) (n0 / a0), (float) (n1 / a0), (float) (n0 / a0), (float) (-2.0 * cosine / a0), (float) ((1.0 - alpha) / a0) };
}
