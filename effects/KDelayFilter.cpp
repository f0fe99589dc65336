/*
 * Derives second-order low-pass or high-pass coefficients from a corner frequency and Q, divided
 * by a0 so that the recursion needs no division.
 */
#include "KDelayFilter.h"

#include <cmath>

void KDelayFilter::design(Type filterType, double f, double quality, double sampleRate)
{
    type = filterType;
    frequency = f;
    q = quality;
    omega = 2.0 * M_PI * f / sampleRate;
    alpha = std::sin(omega) / (2.0 * q);
    const double cosine = std::cos(omega);
    const double a0 = 1.0 + alpha;
    double n0, n1;
    if (type == lowPass)
    {
        // The numerator sums to 2 (1 - cosine), as does a0 + a1 + a2 before scaling, so the gain
        // at 0 Hz is 1.
        n0 = (1.0 - cosine) / 2.0;
        n1 = 1.0 - cosine;
    }
    else
    {
        n0 = (1.0 + cosine) / 2.0;
        n1 = -(1.0 + cosine);
    }
    b0 = (float) (n0 / a0);
    b1 = (float) (n1 / a0);
    b2 = (float) (n0 / a0);
    a1 = (float) (-2.0 * cosine / a0);
    a2 = (float) ((1.0 - alpha) / a0);
}
