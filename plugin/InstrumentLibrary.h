#pragma once

// The instrument library: folder lists, the scan for .kvx files, and the
// bounded search for a missing sample file by name.

#include <juce_core/juce_core.h>

#include <functional>

// "A;\"B;C\" ; ;D" -> A, B;C, D: split at ';' outside double quotes, entries
// trimmed and unquoted, empty entries dropped.
juce::StringArray splitFolderList(const juce::String& folders);

// Every "*.kvx" file (any case) under the folders, recursively, in natural
// order without regard to case ("Piano 2" before "Piano 10").
juce::StringArray scanInstrumentFiles(const juce::String& folders);

// The first regular file named `fileName` (letter case aside) under the
// folders, searched breadth first: at most `maximumDepth` folders deep and
// `maximumEntries` entries in all, without following links and without
// entering special file systems (/proc, /sys ...). `cancelled` is asked as
// the search goes; true ends it. Empty when nothing is found.
struct BoundedSearch
{
    int maximumDepth = 8;
    int maximumEntries = 100000;
    std::function<bool()> cancelled;
};
juce::String findSampleInFolders(const juce::StringArray& folders, const juce::String& fileName, const BoundedSearch& bounds);
