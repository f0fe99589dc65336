#include "DiodeClipper.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace DiodeClipper
{
double solve(double input)
{
    // f(w) = w + 0.02 sinh(w / 0.026) - input is increasing and convex for w > 0,
    // so Newton's method from the right of the root converges monotonically.
    // Solve for |input| and restore the sign: the curve is odd.
    const double target = std::fabs(input);
    if (target == 0.0)
        return 0.0;
    // Start above the root: w = target satisfies f(w) >= 0, and so does the
    // inverse of the sinh term alone, the smaller of the two.
    double w = std::min(target, 0.026 * std::asinh(target / 0.02));
    for (int i = 0; i < 100; ++i)
    {
        const double value = w + 0.02 * std::sinh(w / 0.026) - target;
        const double slope = 1.0 + 0.02 / 0.026 * std::cosh(w / 0.026);
        const double next = w - value / slope;
        if (next == w || std::fabs(next - w) < 1e-16)
            break;
        w = next;
    }
    return std::copysign(w, input);
}

const float* table()
{
    static const std::array<float, tableSize> values = []
    {
        std::array<float, tableSize> t {};
        for (int k = 0; k < tableSize; ++k)
            t[(size_t) k] = (float) solve((k - centre) / (double) inputsPerEntry);
        return t;
    }();
    return values.data();
}
} // namespace DiodeClipper
