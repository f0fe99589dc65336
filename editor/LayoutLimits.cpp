#include "LayoutLimits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace layout_limits
{
juce::String checkMarkup(const juce::String& text)
{
    int depth = 0, elements = 0;
    auto p = text.getCharPointer();
    const auto startsWith = [](juce::String::CharPointerType at, const char* prefix, bool ignoreCase)
    {
        for (; *prefix != 0; ++prefix, ++at)
        {
            const auto c = *at;
            if (ignoreCase ? juce::CharacterFunctions::toUpperCase(c) != (juce::juce_wchar) *prefix : c != (juce::juce_wchar) *prefix)
                return false;
        }
        return true;
    };
    // Moves past `terminator`; false when the text ends first.
    const auto skipPast = [](juce::String::CharPointerType& at, const char* terminator)
    {
        const auto found = at.indexOf(juce::CharPointer_ASCII(terminator));
        if (found < 0)
            return false;
        at += found + (int) std::strlen(terminator);
        return true;
    };

    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith(p, "<!DOCTYPE", true) || startsWith(p, "<!ENTITY", true))
            return "the layout declares a document type, which layouts may not";
        if (startsWith(p, "<!--", false))
        {
            if (! skipPast(p, "-->"))
                break; // the parser reports the unterminated comment
            continue;
        }
        if (startsWith(p, "<![CDATA[", false))
        {
            if (! skipPast(p, "]]>"))
                break;
            continue;
        }
        if (p[1] == '/')
        {
            depth = std::max(0, depth - 1);
            ++p;
            continue;
        }
        // An opening tag: up to its '>' outside quoted attribute values.
        if (++elements > maximumElements)
            return "the layout has more than " + juce::String(maximumElements) + " elements";
        ++p;
        juce::juce_wchar quote = 0, previous = 0;
        int attributes = 0;
        while (! p.isEmpty())
        {
            const auto c = *p;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
            else if (c == '=' && ++attributes > maximumAttributes)
                return "an element of the layout has more than " + juce::String(maximumAttributes) + " attributes";
            previous = c;
            ++p;
        }
        if (p.isEmpty())
            break;
        ++p;
        if (previous != '/' && ++depth > maximumDepth)
            return "the layout nests elements more than " + juce::String(maximumDepth) + " deep";
    }
    return {};
}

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
