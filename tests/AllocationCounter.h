#pragma once

// Counts heap allocations made by the calling thread while a scope is open.
// The test binary replaces the global allocation functions to do this.

#include <cstddef>

class CountAllocations
{
public:
    CountAllocations();
    ~CountAllocations();
    size_t count() const;
    static bool available(); // false in builds that cannot replace the allocation functions
};
