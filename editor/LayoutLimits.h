#pragma once

// How much a player layout may ask for. Layouts come inside instruments that
// strangers share: the layout reader enforces the structural limits while it
// builds the element tree (LayoutDocument.h), the panel checks the rest before
// anything is decoded or drawn, and a layout over any of them is refused like
// a malformed one. Each limit lies far above any real
// panel (a few hundred controls, a few dozen pictures, a window of about
// 1000 × 600 pixels at double density).

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace layout_limits
{
inline constexpr int maximumDepth = 32;              // nested elements (a layout uses three levels)
inline constexpr int maximumElements = 4096;         // elements of one layout (controls, pictures, sections)
inline constexpr int maximumAttributes = 256;        // attributes of one element (a control has a few dozen at most)
inline constexpr int maximumPanelSide = 4096;        // panel width and height in pixels
inline constexpr juce::int64 maximumPanelPixels = 4 * 1024 * 1024; // panel width x height (2048 x 2048, 4096 x 1024 ...)
// What one repaint may draw: the controls' areas (each clipped to the panel)
// add up to at most this many times the panel's area, or this many pixels on
// a small panel. A real panel's controls cover less than the panel once.
inline constexpr int maximumControlAreaMultiple = 2;
inline constexpr juce::int64 minimumControlAreaBudget = 1024 * 1024;
inline constexpr int maximumControls = 2000;         // controls of one panel
inline constexpr int maximumPictures = 256;          // entries of the layout's picture sections
inline constexpr juce::int64 maximumPicturePixels = 32 * 1024 * 1024; // decoded pixels of the pictures controls use
inline constexpr int maximumTextLength = 4096;       // a label's or button's text, in characters
inline constexpr int maximumGroupMaskLength = 1024;  // a group mask's characters (a decimal number of ~3400 bits)

// A group mask: a decimal number of any size whose bit i selects group i.
struct GroupMask
{
    std::vector<uint64_t> bits; // little-endian limbs

    bool selects(int group) const
    {
        return group >= 0 && (size_t) group / 64 < bits.size() && ((bits[(size_t) group / 64] >> (group % 64)) & 1u) != 0;
    }
    int bitCount() const { return (int) bits.size() * 64; }
};

// Reads a mask's text: digits anywhere in it count, other characters are
// skipped, and a leading '-' (after white space) selects nothing.
GroupMask readGroupMask(const juce::String& text);
} // namespace layout_limits
