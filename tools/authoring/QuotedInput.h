#pragma once

// Text from an imported file (a name, a path, an opcode) as a message quotes
// it: at most 200 bytes, cut at a character boundary and marked with "...",
// so a stranger's megabyte-long name is never echoed whole.

#include <string>

inline constexpr size_t maximumQuotedBytes = 200;

inline std::string quotedInput(const std::string& text)
{
    if (text.size() <= maximumQuotedBytes)
        return text;
    size_t cut = maximumQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return text.substr(0, cut) + "...";
}
