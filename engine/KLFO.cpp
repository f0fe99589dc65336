/*
 * Fills the 257-entry table that step() interpolates in. Entry 256 repeats entry 0 in every shape,
 * because at index 255 step() also reads index + 1. Phase is untouched, so a shape change takes
 * effect at the current point of the cycle.
 */
#include "KLFO.h"

#include <cmath>

KLFO::KLFO()
{
    setShape(triangle);
}

void KLFO::setShape(int32_t shape)
{
    constexpr double twoPi = 6.283185307179586;
    switch (shape)
    {
        case triangle:
            for (int j = 0; j < 64; ++j)
            {
                // Four quarters of 64 points each: 0 up to 63/64, 1 down to 1/64, 0 down to
                // -63/64, -1 up to -1/64.
                table[j] = (float) j / 64.0f;
                table[64 + j] = (float) (64 - j) / 64.0f;
                table[128 + j] = (float) -j / 64.0f;
                table[192 + j] = (float) (j - 64) / 64.0f;
            }
            table[256] = 0.0f;
            break;
        case sine:
            for (int i = 0; i <= 256; ++i)
                table[i] = (float) std::sin(twoPi * i / 256.0);
            break;
        case saw:
            // Dividing by 255 puts exactly 1 at entry 255; the drop to -1 fills the last step.
            for (int i = 0; i < 256; ++i)
                table[i] = (float) (2.0 * i / 255.0 - 1.0);
            table[256] = -1.0f;
            break;
        case square:
            for (int i = 0; i < 256; ++i)
                table[i] = i < 128 ? 1.0f : -1.0f;
            table[256] = 1.0f;
            break;
        case exponent:
        {
            const double e = std::exp(1.0);
            auto curve = [e](double u) { return (std::exp(u) - 1.0) / (e - 1.0) * 2.0 - 1.0; };
            for (int b = 0; b < 128; ++b)
            {
                table[b] = (float) curve(b / 128.0);
                // Mirrors the rise: b = 0 gives the peak 1, b = 127 gives curve(1/128).
                table[128 + b] = (float) curve((128 - b) / 128.0);
            }
            table[256] = -1.0f;
            break;
        }
        default:
            break;
    }
}
