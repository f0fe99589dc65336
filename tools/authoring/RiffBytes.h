#pragma once

// Little-endian fields and RIFF chunks, for the tool's file writers.

#include <cstdint>
#include <string>
#include <vector>

inline void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back((uint8_t) v);
    out.push_back((uint8_t) (v >> 8));
}

inline void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// Appends a chunk: its 4-character id, size and data, padded to an even size
// as RIFF requires.
inline void putChunk(std::vector<uint8_t>& out, const std::string& id, const std::vector<uint8_t>& data)
{
    out.insert(out.end(), id.begin(), id.begin() + 4);
    put32(out, (uint32_t) data.size());
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
}
