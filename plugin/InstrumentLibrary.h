#pragma once

// The instrument library: folder lists, the scan for .kvx files, and the search
// for a missing sample file by name.

#include <juce_core/juce_core.h>

// "A;\"B;C\" ; ;D" -> A, B;C, D: split at ';' outside double quotes, entries
// trimmed and unquoted, empty entries dropped.
juce::StringArray splitFolderList(const juce::String& folders);

// Every "*.kvx" file (any case) under the folders, recursively, in natural
// order without regard to case ("Piano 2" before "Piano 10").
juce::StringArray scanInstrumentFiles(const juce::String& folders);

// The first file under the folders (in list order, recursively) whose name
// matches `fileName` as a wildcard pattern; empty when there is none.
juce::String findFileInFolders(const juce::String& folders, const juce::String& fileName);
