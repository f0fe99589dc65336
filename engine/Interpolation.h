#pragma once

// Four-point interpolation between y0 and y1 at fraction x in [0, 1).
// Quality 0: linear; 1: cubic Hermite; 2: Niemitalo's optimal 4-point 3rd-order
// polynomial for 8x oversampled input (z-form); anything else: 0.
namespace Interpolation { enum : int { low = 0, mid = 1, high = 2 }; }

inline float interpolate4(float x, float ym1, float y0, float y1, float y2, int quality)
{
    switch (quality)
    {
        case Interpolation::low:
            return y0 + x * (y1 - y0);
        case Interpolation::mid:
        {
            const float c0 = y0;
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            return ((c3 * x + c2) * x + c1) * x + c0;
        }
        case Interpolation::high:
        {
            const float z = x - 0.5f;
            const float e1 = y1 + y0, o1 = y1 - y0;
            const float e2 = y2 + ym1, o2 = y2 - ym1;
            const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
            const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
            const float c2 = -0.246185f * e1 + 0.24614027f * e2;
            const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }
        default:
            return 0.0f;
    }
}
