#include "LayoutLimits.h"

#include <cstdint>

namespace layout_limits
{
GroupMask readGroupMask(const juce::String& text)
{
    GroupMask mask;
    const auto start = text.getCharPointer().findEndOfWhitespace();
    if (*start == '-')
        return mask;
    int digits = 0;
    for (auto p = start; ! p.isEmpty(); ++p)
        if (*p >= '0' && *p <= '9')
            ++digits;
    // A number of n decimal digits has fewer than 3.33 n + 1 bits: value =
    // value * 10 + digit, in 64-bit limbs, never overflows them.
    mask.bits.assign((size_t) ((juce::int64) digits * 10 / 3 + 64) / 64, 0);
    for (auto p = start; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            continue;
        unsigned __int128 carry = (unsigned) (c - '0');
        for (auto& limb : mask.bits)
        {
            const unsigned __int128 product = (unsigned __int128) limb * 10u + carry;
            limb = (uint64_t) product;
            carry = product >> 64;
        }
    }
    return mask;
}
} // namespace layout_limits
