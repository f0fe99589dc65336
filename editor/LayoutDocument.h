#pragma once

// The one reader of player layouts. A layout comes inside an instrument that
// anyone may share, so the reader that builds the element tree is the one that
// enforces the layout's structural limits while it builds: no document type
// (its entities could expand without end), at most layout_limits::maximumDepth
// levels, maximumElements elements and maximumAttributes attributes per
// element. Nothing else ever parses a layout's text.
//
// It reads the part of XML 1.0 that layouts use, as the authoring tools write
// it: elements and attributes (names may begin with a digit, which layouts
// rely on: "<5>", 2="101"), single- or double-quoted values, text, CDATA
// sections, comments, processing instructions (skipped), the five predefined
// entities (in any letter case) and numeric character references. Line ends
// in text read as one line feed; text of white space alone is dropped.
// Whatever follows the root element is not read.

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

namespace layout_document
{
struct Result
{
    std::unique_ptr<juce::XmlElement> root; // null when the text is refused
    juce::String error;                     // why it was refused
};

// `text` must be UTF-8 without NUL bytes (the caller checks, to give its own message).
Result parse(std::string_view text);
} // namespace layout_document
