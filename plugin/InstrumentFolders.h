#pragma once

// Where the processor finds its settings and its instruments.

#include <juce_data_structures/juce_data_structures.h>

// The instrument folder beside a plug-in module: the module's folder, then its
// file name without the extension, plus ".instruments". An empty module path
// gives a separator followed by ".instruments".
juce::String defaultInstrumentFolderFor(const juce::String& modulePath);

// The options of the per-user settings file shared by every instance.
juce::PropertiesFile::Options pluginSettingsOptions();
