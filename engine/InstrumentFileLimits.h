#pragma once

// What a .kvx file's reader accepts, shared with the code that writes them so
// that nothing is written the reader would refuse.

#include <cstddef>

namespace InstrumentFileLimits
{
// Names, vendor, information text, list entries and sample references, in
// bytes without the closing NUL.
inline constexpr size_t maxTextBytes = 1023;
// The player layout's XML text.
inline constexpr size_t maxLayoutBytes = 52428799;
} // namespace InstrumentFileLimits
