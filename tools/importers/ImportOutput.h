#pragma once

// What the importers share: file names safe on every file system, sample files
// written for the instruments, and the list of source features an import could
// not carry over.

#include "ImportFiles.h"
#include "ImportedSample.h"
#include "KvxWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <string>
#include <vector>

// A file name (without extension) made from any text: characters Windows,
// macOS or Linux refuse or misread become "_", device names (CON, NUL, COM1 ...)
// get a "_" appended, trailing dots and spaces go, the length is limited.
juce::String safeFileName(const juce::String& text);

// Source features left out of an import, counted per feature and kind of
// place ("zones", "regions"), printed once per import.
class IgnoredFeatures
{
public:
    void add(const std::string& feature, const std::string& places = "zones", int count = 1);
    bool empty() const { return counts.empty(); }
    // One line per feature: "ignored: fil_type, 12 regions".
    std::vector<std::string> lines() const;

private:
    std::map<std::string, std::pair<std::string, int>> counts;
};

// Writes the samples of an import into one folder under unique safe names
// (never over a file already there); the instruments refer to them relative
// to their own folder.
class SampleFolder
{
public:
    SampleFolder(juce::File folder, ImportFiles& files);

    // A 16- or 24-bit WAV of the frames (interleaved when stereo, each sample a
    // signed 32-bit value with the sample in its top bits); an invalid File
    // when it cannot be written completely.
    juce::File write(const juce::String& name, int channels, int sampleRate, int bitsPerSample, const std::vector<int32_t>& frames);
    // A sample file as it really is, at its own bit depth (16 or 24 bits);
    // an invalid File with a message when it cannot be read or written.
    juce::File writeFrom(const juce::String& name, ImportedSample& sample, int64_t maximumFrames, std::string& error);

    const juce::File& folder() const { return root; }

private:
    juce::File root;
    ImportFiles& files;
};

// A zone of an imported instrument playing `sample`: embedded under its file
// name, or referred to from the instrument's folder as the Windows authoring
// tools store references (backslashes).
KvxZoneEntry importedZone(const ZoneRecord& record, const juce::File& sample, const juce::File& instrumentFile, bool embed);
