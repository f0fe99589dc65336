#pragma once

// Where the processor finds its settings and its instruments.

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <vector>

// The instrument folder beside a plug-in module: the module's folder, then its
// file name without the extension, plus ".instruments". An empty module path
// gives a separator followed by ".instruments".
juce::String defaultInstrumentFolderFor(const juce::String& modulePath);

// The instrument folder a processor starts with when the user has chosen none:
// the folder beside its module when that exists (a build tree, a portable
// copy), otherwise the installation's shared folder, the first of `installed`
// that exists (or, when none does, the first). Every format of one
// installation so finds the same instruments.
juce::String startingInstrumentFolder(const juce::String& modulePath, const std::vector<std::string>& installed);

// The options of the per-user settings file shared by every instance.
juce::PropertiesFile::Options pluginSettingsOptions();
