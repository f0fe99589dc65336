#pragma once

// The delay's tempo divisions: index 0 uses the free time in seconds; indices
// 1 ... 13 give a note length as (meter denominator x 60 / tempo) / divisor.

#include <array>
#include <cstdint>

namespace TempoDivisions
{
constexpr int count = 14;

constexpr std::array<int32_t, count> divisors { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };

constexpr std::array<const char*, count> names {
    "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
    "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
    "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };

// The delay time for a division index: the free time for index 0, an index
// out of range or a tempo that is not positive.
inline float delayTime(int32_t division, float freeTime, float tempo, int32_t meterDenominator)
{
    if (division < 1 || division >= count || ! (tempo > 0.0f))
        return freeTime;
    return (float) meterDenominator * 60.0f / tempo / (float) divisors[(size_t) division];
}
} // namespace TempoDivisions
