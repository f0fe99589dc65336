#pragma once

// What the importers share: file names safe on every file system, sample files
// written for the instruments, and the list of source features an import could
// not carry over.

#include "KvxWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <set>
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

// Writes the samples of an import into one folder, each file once, under
// unique safe names; the instruments refer to them relative to their own folder.
class SampleFolder
{
public:
    explicit SampleFolder(juce::File folder);

    // A WAV of 16-bit frames (interleaved when stereo); returns its file, or an
    // invalid File when it cannot be written.
    juce::File writePcm16(const juce::String& name, int channels, int sampleRate, const std::vector<int16_t>& frames);
    // Any audio JUCE can read, written as a WAV of the same bit depth.
    juce::File writeFrom(const juce::String& name, juce::AudioFormatReader& reader);

    const juce::File& folder() const { return root; }

private:
    juce::File uniqueFile(const juce::String& name);
    juce::File root;
    std::set<juce::String> used;
};

// The name given to an instrument file in a folder, unique among those given
// before in the same import.
juce::File uniqueInstrumentFile(const juce::File& folder, const juce::String& name, std::set<juce::String>& used);

// A zone of an imported instrument playing `sample`: embedded under its file
// name, or referred to from the instrument's folder as the Windows authoring
// tools store references (backslashes).
KvxZoneEntry importedZone(const ZoneRecord& record, const juce::File& sample, const juce::File& instrumentFile, bool embed);
