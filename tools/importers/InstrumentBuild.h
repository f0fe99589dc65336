#pragma once

// `kvxtool build`: an instrument from a manifest, or from a folder of samples
// mapped by their names. Samples in formats the engine does not play from
// (AIFF, FLAC) are converted to WAV into "Samples" beside the instrument (or,
// embedded, into a scratch folder removed afterwards). A failed build leaves
// neither the instrument nor converted samples behind.

#include "SampleFolderMap.h"

#include <string>

bool buildFromManifest(const std::string& manifestPath, const std::string& outputPath, bool embed, std::string& error);

// What a folder's instrument is given beyond its mapping.
struct FolderInstrumentOptions
{
    juce::String name;    // default: the folder's name
    juce::String vendor;  // default: the manifest's default
    juce::String picture; // a PNG or JPEG file
    juce::String layout;  // an XML player layout; default: the built-in panel
    int streaming = -1;   // 0 or 1; -1: stream when the samples are large
};

bool buildFromFolder(const juce::File& folder, const FolderMap& map, const FolderInstrumentOptions& options,
                     const std::string& outputPath, bool embed, std::string& error);

// The manifest of a folder's instrument, as `build` would use it.
juce::var folderManifest(const juce::File& folder, const FolderMap& map, const FolderInstrumentOptions& options, const juce::File& manifestFolder);
