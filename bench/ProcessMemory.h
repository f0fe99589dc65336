#pragma once

// The calling process's resident memory now, in MB (from /proc/self/statm; 0
// where it cannot be read).

#include <cstdio>

inline double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return (double) resident * 4096.0 / (1 << 20);
}
