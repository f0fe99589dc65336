/*
 * Turns free text into usable file names, writes decoded samples as WAV files and builds the zone
 * entries that point to them. Both ways of writing a sample make the root folder, ask the shared
 * ImportFiles for an unused name and stream the frames through PcmWavStream; the file is returned
 * once finish() has succeeded, and a failure yields an empty File. The ImportFiles object is held
 * by reference, so it must outlive the SampleFolder. Skipped features are tallied separately and
 * turned into text lines on request.
 */
#include "ImportOutput.h"

#include <algorithm>

#include "PcmWavStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

juce::String safeFileName(const juce::String& text)
{
    juce::String name;
    for (auto c : text)
    {
        const bool refused = c < 32 || c == 127 || juce::String("<>:\"/\\|?*").containsChar(c);
        name += refused ? juce::String("_") : juce::String::charToString(c);
    }
    name = name.trim();
    // Trailing dots go before leading ones and the test for an empty name comes after both, so
    // "..." ends up as "Untitled".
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
    // The part before the first dot decides, in any case: "con.old" becomes "con.old_", while
    // "console" stays as it is.
    if (devices.contains(name.upToFirstOccurrenceOf(".", false, false).trim(), true))
        name += "_";
    // Well under every system's limit, leaving room for a suffix and extension.
    if (name.getNumBytesAsUTF8() > 100)
    {
        // Bytes are counted but whole characters dropped, so no multi-byte character is split: 40
        // characters of three bytes (120) shrink to 33 (99).
        while (name.getNumBytesAsUTF8() > 100)
            name = name.dropLastCharacters(1);
        name = name.trimEnd();
    }
    return name;
}

void IgnoredFeatures::add(const std::string& feature, const std::string& places, int count)
{
    auto& entry = counts[feature];
    // Counts add up over the calls, while the kind of place is that of the latest call.
    entry.first = places;
    entry.second += count;
}

std::vector<std::string> IgnoredFeatures::lines() const
{
    std::vector<std::string> result;
    // The map yields the features in sorted order. A count of 1 drops the last letter of the
    // place: "1 region" from "regions".
    for (const auto& [feature, entry] : counts)
        result.push_back("ignored: " + feature + ", " + std::to_string(entry.second) + " "
                         + (entry.second == 1 && entry.first.size() > 1 ? entry.first.substr(0, entry.first.size() - 1) : entry.first));
    return result;
}

SampleFolder::SampleFolder(juce::File folder, ImportFiles& f) : root(std::move(folder)), files(f) {}

juce::File SampleFolder::write(const juce::String& name, int channels, int sampleRate, int bitsPerSample, const std::vector<int32_t>& frames)
{
    if (! files.makeFolder(root))
        return {};
    const auto file = files.uniqueFile(root, name, ".wav");
    PcmWavStream out(files, file, channels, sampleRate, bitsPerSample);
    // `channels` is a divisor and must not be 0; values left over after the last full frame are
    // not written.
    return out.append(frames.data(), frames.size() / (size_t) channels) && out.finish() ? file : juce::File();
}

juce::File SampleFolder::writeFrom(const juce::String& name, ImportedSample& sample, int64_t maximumFrames, std::string& error)
{
    if (! files.makeFolder(root))
    {
        error = "cannot make the folder " + root.getFullPathName().toStdString();
        return {};
    }
    // A sample declares its length: one that cannot fit is refused unwritten.
    const auto declared = (uint64_t) std::clamp<int64_t>(sample.declaredFrames(), 0, maximumFrames);
    // The clamp keeps a negative length from becoming huge as an unsigned number. 1000 stereo
    // frames at 24 bits ask for 1000 * 2 * 3 = 6000 bytes. A refusal here leaves `error`
    // untouched, so the caller has to supply the message.
    if (! files.fits(declared * (uint64_t) sample.channels() * (uint64_t) (sample.bitsPerSample() / 8)))
        return {};
    const auto file = files.uniqueFile(root, name, ".wav");
    PcmWavStream out(files, file, sample.channels(), sample.sampleRate(), sample.bitsPerSample());
    bool writeFailed = false;
    // The flag is needed because a sink that stops the reading looks different per format: the
    // FLAC path can still return true, the JUCE path returns false without a message.
    const bool read = sample.read([&](const int32_t* frames, size_t count) { return ! (writeFailed = ! out.append(frames, count)); },
                                  maximumFrames, error);
    if (read && ! writeFailed && out.finish())
        return file;
    if (error.empty() || writeFailed)
        error = "cannot write " + file.getFullPathName().toStdString();
    return {};
}

KvxZoneEntry importedZone(const ZoneRecord& record, const juce::File& sample, const juce::File& instrumentFile, bool embed)
{
    KvxZoneEntry zone;
    zone.record = record;
    zone.wavPath = sample.getFullPathName().toStdString();
    // With the instrument in /lib and the sample at /lib/Samples/C4.wav, the reference is "C4.wav"
    // when embedded and "Samples\C4.wav" otherwise.
    zone.reference = embed ? sample.getFileName().toStdString()
                           : sample.getRelativePathFrom(instrumentFile.getParentDirectory()).replaceCharacter('/', '\\').toStdString();
    return zone;
}
