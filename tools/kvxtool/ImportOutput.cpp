#include "ImportOutput.h"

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
        while (name.getNumBytesAsUTF8() > 100)
            name = name.dropLastCharacters(1);
        name = name.trimEnd();
    }
    return name;
}

void IgnoredFeatures::add(const std::string& feature, const std::string& places, int count)
{
    auto& entry = counts[feature];
    entry.first = places;
    entry.second += count;
}

std::vector<std::string> IgnoredFeatures::lines() const
{
    std::vector<std::string> result;
    for (const auto& [feature, entry] : counts)
        result.push_back("ignored: " + feature + ", " + std::to_string(entry.second) + " "
                         + (entry.second == 1 && entry.first.size() > 1 ? entry.first.substr(0, entry.first.size() - 1) : entry.first));
    return result;
}

SampleFolder::SampleFolder(juce::File folder) : root(std::move(folder)) {}

juce::File SampleFolder::uniqueFile(const juce::String& name)
{
    const auto base = safeFileName(name);
    auto candidate = base;
    for (int n = 2; used.count(candidate.toLowerCase()) != 0; ++n)
        candidate = base + " " + juce::String(n);
    used.insert(candidate.toLowerCase());
    return root.getChildFile(candidate + ".wav");
}

juce::File SampleFolder::writePcm16(const juce::String& name, int channels, int sampleRate, const std::vector<int16_t>& frames)
{
    if (! root.createDirectory())
        return {};
    const auto file = uniqueFile(name);
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) (frames.size() * 2);
    out.write("RIFF", 4);
    out.writeInt((int) (36 + dataBytes));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1); // integer PCM
    out.writeShort((short) channels);
    out.writeInt(sampleRate);
    out.writeInt(sampleRate * channels * 2);
    out.writeShort((short) (channels * 2));
    out.writeShort(16);
    out.write("data", 4);
    out.writeInt((int) dataBytes);
    for (const auto value : frames)
        out.writeShort(value);
    return file.replaceWithData(out.getData(), out.getDataSize()) ? file : juce::File();
}

juce::File SampleFolder::writeFrom(const juce::String& name, juce::AudioFormatReader& reader)
{
    if (! root.createDirectory())
        return {};
    const auto file = uniqueFile(name);
    file.deleteFile();
    const int bits = reader.bitsPerSample <= 16 ? 16 : 24;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    if (! static_cast<juce::FileOutputStream&>(*stream).openedOk())
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), reader.sampleRate, juce::jmin(2u, reader.numChannels), bits, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer owns it now
    const bool written = writer->writeFromAudioReader(reader, 0, -1);
    writer.reset();
    return written ? file : juce::File();
}

juce::File uniqueInstrumentFile(const juce::File& folder, const juce::String& name, std::set<juce::String>& used)
{
    const auto base = safeFileName(name);
    auto candidate = base;
    for (int n = 2; used.count(candidate.toLowerCase()) != 0; ++n)
        candidate = base + " " + juce::String(n);
    used.insert(candidate.toLowerCase());
    return folder.getChildFile(candidate + ".kvx");
}

std::string referenceFrom(const juce::File& instrumentFile, const juce::File& sample)
{
    return sample.getRelativePathFrom(instrumentFile.getParentDirectory()).replaceCharacter('/', '\\').toStdString();
}
