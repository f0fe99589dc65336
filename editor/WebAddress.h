#pragma once

// Web addresses come from instrument layouts, which strangers write: only
// plain absolute http and https addresses are ever opened, and never through
// a shell.

#include <juce_core/juce_core.h>

namespace web_address
{
// True for an absolute "http://" or "https://" address with a host, made only
// of the characters RFC 3986 allows, less the ones a shell or a quoted
// command line would read as syntax: no spaces, quotes, backticks, '$', ';',
// backslashes or control characters, and at most maximumLength characters.
inline constexpr int maximumLength = 2048;
bool isOpenable(const juce::String& address);

// Opens an openable address in the desktop's browser. Any other address does
// nothing and is written to the log, once per address. False when nothing opened.
bool open(const juce::String& address);
} // namespace web_address
