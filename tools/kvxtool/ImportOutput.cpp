/*
 * Gives imported samples and instruments file names that the file system accepts and that do not
 * collide, and writes the samples as WAV files. Every name passes through safeFileName and then a
 * set of names already given, kept by the sample folder or by the caller. importedZone then ties a
 * written sample to the instrument file that will refer to it. A separate tally gathers what an
 * import left out and turns it into lines of text.
 */
#include "ImportOutput.h"

#include "WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// The safe form of a name, numbered (" 2", " 3" ...) when the same name, in
// any case, was given before.
juce::String uniqueName(const juce::String& name, std::set<juce::String>& used)
{
    // Names are compared in lower case because some file systems ignore case: after "Piano",
    // "piano" becomes "piano 2". The number is added after the name was shortened, so it is never
    // cut off.
    const auto base = safeFileName(name);
    auto candidate = base;
    for (int n = 2; used.count(candidate.toLowerCase()) != 0; ++n)
        candidate = base + " " + juce::String(n);
    used.insert(candidate.toLowerCase());
    return candidate;
}
} // namespace

juce::String safeFileName(const juce::String& text)
{
    juce::String name;
    for (auto c : text)
    {
        const bool refused = c < 32 || c == 127 || juce::String("<>:\"/\\|?*").containsChar(c);
        name += refused ? juce::String("_") : juce::String::charToString(c);
    }
    name = name.trim();
    // A loop, as dots and spaces may alternate at the end. A name of dots alone is used up here
    // and becomes "Untitled" below.
    while (name.endsWithChar('.') || name.endsWithChar(' '))
        name = name.dropLastCharacters(1);
    while (name.startsWithChar('.'))
        name = name.substring(1); // no hidden files
    if (name.isEmpty())
        name = "Untitled";
    // Windows' device names, with or without an extension after them.
    static const juce::StringArray devices { "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                             "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
                                             "LPT7", "LPT8", "LPT9" };
    if (devices.contains(name.upToFirstOccurrenceOf(".", false, false).trim(), true))
        name += "_";
    // Well under every system's limit, leaving room for a suffix and extension.
    if (name.getNumBytesAsUTF8() > 100)
    {
        // Drops whole characters while counting bytes, so no UTF-8 sequence is split: 60 two-byte
        // characters, 120 bytes, are cut to 50.
        while (name.getNumBytesAsUTF8() > 100)
            name = name.dropLastCharacters(1);
        name = name.trimEnd();
    }
    return name;
}

// Counts for the same feature add up, while `places` is simply the latest one given, so callers
// should use one plural noun per feature.
void IgnoredFeatures::add(const std::string& feature, const std::string& places, int count)
{
    auto& entry = counts[feature];
    entry.first = places;
    entry.second += count;
}

std::vector<std::string> IgnoredFeatures::lines() const
{
    std::vector<std::string> result;
    // A count of one drops the last letter of the noun: "zones" gives "1 zone". This suits only
    // plurals formed with a plain s.
    for (const auto& [feature, entry] : counts)
        result.push_back("ignored: " + feature + ", " + std::to_string(entry.second) + " "
                         + (entry.second == 1 && entry.first.size() > 1 ? entry.first.substr(0, entry.first.size() - 1) : entry.first));
    return result;
}

SampleFolder::SampleFolder(juce::File folder) : root(std::move(folder)) {}

// Checks only names handed out through `used`, not the disk; a file already there under that name
// is replaced by the write methods.
juce::File SampleFolder::uniqueFile(const juce::String& name)
{
    return root.getChildFile(uniqueName(name, used) + ".wav");
}

// `frames` holds the channels interleaved. An empty File tells the caller that the folder or the
// file could not be written.
juce::File SampleFolder::writePcm16(const juce::String& name, int channels, int sampleRate, const std::vector<int16_t>& frames)
{
    if (! root.createDirectory())
        return {};
    const auto file = uniqueFile(name);
    WavDescription wav;
    wav.channels = channels;
    wav.sampleRate = sampleRate;
    wav.samples.reserve(frames.size());
    for (const auto value : frames)
        wav.samples.push_back(value / 32768.0); // written back as the same 16-bit value
    const auto bytes = makeWav(wav);
    return file.replaceWithData(bytes.data(), bytes.size()) ? file : juce::File();
}

juce::File SampleFolder::writeFrom(const juce::String& name, juce::AudioFormatReader& reader)
{
    if (! root.createDirectory())
        return {};
    const auto file = uniqueFile(name);
    // FileOutputStream opens an existing file at its end, so an old one has to go first or the new
    // WAV would be appended to it.
    file.deleteFile();
    // Sources above 16 bits, 32-bit ones included, are written with 24.
    const int bits = reader.bitsPerSample <= 16 ? 16 : 24;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    if (! static_cast<juce::FileOutputStream&>(*stream).openedOk())
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), reader.sampleRate, juce::jmin(2u, reader.numChannels), bits, {}, 0));
    if (writer == nullptr)
        return {};
    // Released only once a writer exists: on the failed path above, `stream` still owns the file
    // stream and frees it.
    stream.release(); // the writer owns it now
    // The length -1 means up to the reader's end.
    const bool written = writer->writeFromAudioReader(reader, 0, -1);
    // Destroying the writer completes the WAV header and closes the file, which must happen before
    // the caller opens it.
    writer.reset();
    return written ? file : juce::File();
}

juce::File uniqueInstrumentFile(const juce::File& folder, const juce::String& name, std::set<juce::String>& used)
{
    return folder.getChildFile(uniqueName(name, used) + ".kvx");
}

KvxZoneEntry importedZone(const ZoneRecord& record, const juce::File& sample, const juce::File& instrumentFile, bool embed)
{
    KvxZoneEntry zone;
    zone.record = record;
    zone.wavPath = sample.getFullPathName().toStdString();
    // An embedded sample is known by its bare file name, otherwise by its path from the
    // instrument's folder with backslashes: Samples/A.wav beside the instrument becomes
    // Samples\A.wav. `wavPath` stays absolute in both cases, so the frames can be found whatever
    // the reference says.
    zone.reference = embed ? sample.getFileName().toStdString()
                           : sample.getRelativePathFrom(instrumentFile.getParentDirectory()).replaceCharacter('/', '\\').toStdString();
    return zone;
}
