#pragma once

#include <cstddef>
#include <string_view>

// The player layout of a new instrument: a 593 x 242 panel with the instrument
// and group names, a keyboard over keys 36 ... 95, six knobs (the current group's
// envelope scales, master gain and pan), a release-all button and two meters.
std::string_view builtInLayout();

inline constexpr size_t builtInLayoutLength = 1036;
