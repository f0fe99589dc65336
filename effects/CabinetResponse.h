#pragma once

// The cabinet stage's built-in impulse response: a close-miked guitar speaker
// cabinet at 44.1 kHz, 4352 samples of 16-bit resolution. Samples 4274 on are
// silent, so a convolver that drops trailing silence keeps 4274 taps. The
// values are program data, written by tools/cabinet/make_cabinet_response.py.

#include <cstddef>
#include <cstdint>

namespace CabinetResponse
{
constexpr size_t length = 4352;
constexpr float scale = 1.0f / 32768.0f;

// The response as stored: integers, each to be multiplied by scale.
const int16_t* values();

// Writes the response, scaled, into length floats.
void copyTo(float* destination);
} // namespace CabinetResponse
