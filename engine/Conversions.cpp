/*
 * Answers pitch, gain and velocity conversions from tables that are all filled together on the
 * first call that needs one. That first caller pays for the whole fill, and other threads arriving
 * meanwhile wait for it, so an early call keeps the cost off the audio thread. The SoundFont
 * velocity gain is computed directly and touches no table.
 */
#include "Conversions.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Normal curve: value = n / 300 for velocity 0 ... 127.
constexpr std::array<short, 128> normalCurveNumerators {
    3, 7, 14, 20, 27, 33, 39, 45, 51, 56, 61, 67, 72, 77, 81, 86, 91, 95, 100, 104, 108, 112, 116, 120,
    124, 127, 131, 134, 138, 141, 145, 148, 151, 154, 157, 160, 163, 166, 169, 171, 174, 177, 179, 182,
    184, 187, 189, 192, 194, 196, 198, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 222, 224,
    226, 228, 230, 231, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247, 248, 250, 251, 252, 254, 255,
    256, 258, 259, 260, 262, 263, 264, 265, 266, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 279,
    280, 281, 282, 283, 284, 285, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 294, 295, 296, 297,
    298, 299, 299, 300
};

struct Tables
{
    std::array<float, ConversionTables::pitchTableSize> pitch {};
    std::array<float, ConversionTables::gainTableSize> gain {};
    std::array<std::array<float, 128>, 3> velocity {};

    Tables()
    {
        for (int i = -2400; i <= 2400; ++i)
            pitch[(size_t) (i + 2400)] = (float) std::pow(2.0, i / 1200.0);

        for (int j = -6000; j <= 0; ++j)
            gain[(size_t) (j + 6000)] = (float) std::pow(10.0, j / 2000.0);

        for (int v = 0; v < 128; ++v)
        {
            velocity[0][(size_t) v] = (float) normalCurveNumerators[(size_t) v] / 300.0f;
            const double x = (v + 1) / 128.0;
            // A quarter circle that rises slowly and reaches 1 at velocity 127, where x is 1.
            // Velocity 0 is forced to 0 because x = 1/128 would leave about 0.00003.
            velocity[1][(size_t) v] = v == 0 ? 0.0f : (float) (1.0 - std::sqrt(1.0 - x * x));
            velocity[2][(size_t) v] = (float) v / 127.0f;
        }
    }
};

// Built on first use; constant afterwards, so any thread may read it.
const Tables& tables()
{
    static const Tables instance;
    return instance;
}
} // namespace

namespace ConversionTables
{
const float* pitchTable() { return tables().pitch.data(); }
const float* gainTable() { return tables().gain.data(); }
const float* velocityCurve(int curve)
{
    const int index = (curve == VelocityCurve::normal || curve == VelocityCurve::strong) ? curve : VelocityCurve::weak;
    return tables().velocity[(size_t) index].data();
}
} // namespace ConversionTables

float semitonesToRatio(float semitones)
{
    // The cast drops fractions of a cent towards zero: 0.509 semitones reads entry 2450 and -0.509
    // reads entry 2350. NaN fails both comparisons, so it never becomes an index.
    if (semitones >= -24.0f && semitones <= 24.0f)
        return tables().pitch[(size_t) (2400 + (int) (100.0f * semitones))];
    return (float) std::pow(2.0, semitones / 12.0);
}

float decibelsToGain(float decibels)
{
    // Negating first makes the truncated number non-negative: -6 dB gives 600 and entry 5400,
    // about 0.501.
    if (decibels >= -60.0f && decibels <= 0.0f)
        return tables().gain[(size_t) (6000 - (int) (-100.0f * decibels))];
    return (float) std::pow(10.0, decibels / 20.0);
}

float velocityCurveValue(int curve, int velocity)
{
    return ConversionTables::velocityCurve(curve)[std::clamp(velocity, 0, 127)];
}

float soundFontVelocityGain(float attenuationCb, int velocity)
{
    const double x = (127.0 - std::clamp(velocity, 0, 127)) / 127.0;
    // Velocity 0 makes x exactly 1 and is answered before the logarithm of zero. Velocity 64 gives
    // about 0.124, so 200 cB of attenuation leaves a gain of about 0.75.
    const double concave = x >= 1.0 ? 1.0 : std::clamp(-(20.0 / 96.0) * std::log10((1.0 - x) * (1.0 - x)), 0.0, 1.0);
    return (float) std::pow(10.0, -attenuationCb * concave / 200.0);
}
