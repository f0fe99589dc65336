#pragma once

// The static curve of an anti-parallel diode pair, tabulated: T[k] is the
// output w for the input (k - 5000) / 1000, the solution of
//     w + 0.02 sinh(w / 0.026) = (k - 5000) / 1000.
// The table is odd (T[5000] = 0) and computed once, on first use.

namespace DiodeClipper
{
constexpr int tableSize = 10001;
constexpr int centre = 5000;
constexpr float inputsPerEntry = 1000.0f; // table entries per unit of input
constexpr float inputLimit = 4.5f;        // inputs are clamped to +-4.5 before the lookup

// The table, tableSize values. Thread-safe.
const float* table();

// One entry solved in double precision (what the table holds, before rounding to float).
double solve(double input);
} // namespace DiodeClipper
