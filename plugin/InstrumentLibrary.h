#pragma once

// The instrument library: folder lists, the scan for .kvx files, and the
// bounded search for a missing sample file by name.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

// The files under a list of folders, walked once as findSampleInFolders walks
// them (breadth first, within the same bounds), by name without regard to
// case: a load whose zones miss many samples looks each one up here instead of
// walking the folders again per zone. find gives exactly what
// findSampleInFolders gives for the same folders and name.
class SampleFolderIndex
{
public:
    SampleFolderIndex(const juce::StringArray& folders, const BoundedSearch& bounds);
    juce::String find(const juce::String& fileName) const;

private:
    // Every entry that is not a folder, in the order the walk met them.
    std::unordered_map<std::string, std::vector<std::filesystem::path>> pathsByName;
};
