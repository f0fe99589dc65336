#pragma once

// Table-driven conversions used on the audio thread: pitch ratios for +-24
// semitones (one entry per cent), gains for -60 ... 0 dB (one entry per 0.01 dB)
// and the three velocity curves. Outside the table ranges the exact formula is used.

namespace VelocityCurve { enum : int { normal = 0, weak = 1, strong = 2 }; }

float semitonesToRatio(float semitones);
float decibelsToGain(float decibels);

// A 14-bit pitch-wheel value as a bend position in -1 ... +1: 8192 is the
// centre (exactly 0), 0 is -1 and 16383 just short of +1.
inline float pitchWheelPosition(int value)
{
    return value == 8192 ? 0.0f : (float) value * (1.0f / 8192.0f) - 1.0f;
}

// Curve 0 Normal, 1 Weak, 2 Strong; any other curve reads as Weak. Velocities
// outside 0 ... 127 are limited to that range.
float velocityCurveValue(int curve, int velocity);

// The level a SoundFont voice plays a velocity at: `attenuationCb` centibels
// through the standard's concave curve of (127 - velocity) / 127 (none at
// 127, all of it towards 0).
float soundFontVelocityGain(float attenuationCb, int velocity);

namespace ConversionTables
{
inline constexpr int pitchTableSize = 4801; // entry i + 2400 = 2^(i / 1200), i = -2400 ... 2400
inline constexpr int gainTableSize = 6001;  // entry j + 6000 = 10^(j / 2000), j = -6000 ... 0

const float* pitchTable();
const float* gainTable();
const float* velocityCurve(int curve);
} // namespace ConversionTables

// The pan law: p in -1 ... +1. At or left of centre the left side stays at
// full level and the right falls to |p + 1|; right of centre the other way round.
inline void panGains(float p, float& left, float& right)
{
    if (p <= 0.0f)
    {
        left = 1.0f;
        right = p + 1.0f < 0.0f ? -(p + 1.0f) : p + 1.0f;
    }
    else
    {
        right = 1.0f;
        left = 1.0f - p < 0.0f ? -(1.0f - p) : 1.0f - p;
    }
}
