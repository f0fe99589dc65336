#pragma once

// Reads a SoundFont 2 bank (RIFF "sfbk"): its presets, instruments and sample
// headers with their zones and generators, and its 16-bit sample data. Every
// count, index and offset is checked against the bytes it points into, so a
// damaged bank gives an error message, never a read outside the file.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace juce { class MemoryMappedFile; }

namespace SoundFontGenerator
{
// The generators the importer reads (SoundFont 2.04, section 8.1.2).
enum : uint16_t
{
    startAddrsOffset = 0, endAddrsOffset = 1, startloopAddrsOffset = 2, endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4, endAddrsCoarseOffset = 12, pan = 17,
    delayVolEnv = 33, attackVolEnv = 34, holdVolEnv = 35, decayVolEnv = 36, sustainVolEnv = 37, releaseVolEnv = 38,
    instrument = 41, keyRange = 43, velRange = 44, startloopAddrsCoarseOffset = 45, keynum = 46, velocity = 47,
    initialAttenuation = 48, endloopAddrsCoarseOffset = 50, coarseTune = 51, fineTune = 52, sampleID = 53,
    sampleModes = 54, scaleTuning = 56, exclusiveClass = 57, overridingRootKey = 58,
    count = 61
};
// The generator's name as the standard spells it ("gen<n>" for unknown numbers).
std::string name(uint16_t generator);
} // namespace SoundFontGenerator

struct SoundFontModulator
{
    uint16_t source = 0;       // controller, curve, polarity and direction bits
    uint16_t destination = 0;  // a generator
    int16_t amount = 0;
    uint16_t amountSource = 0; // scales the amount; 0: no controller (1)
    uint16_t transform = 0;    // 0 linear, 2 absolute value
    // Two modulators are the same one (the later replaces the earlier) when
    // all but their amounts agree.
    bool sameAs(const SoundFontModulator& o) const
    {
        return source == o.source && destination == o.destination && amountSource == o.amountSource && transform == o.transform;
    }
};

struct SoundFontZone
{
    struct Generator
    {
        uint16_t type = 0;
        uint16_t amount = 0; // signed, or a low/high byte pair for ranges
    };
    std::vector<Generator> generators;
    std::vector<SoundFontModulator> modulators;
};

struct SoundFontPreset
{
    std::string name;
    int program = 0;
    int bank = 0;
    std::vector<SoundFontZone> zones;
};

struct SoundFontInstrument
{
    std::string name;
    std::vector<SoundFontZone> zones;
};

struct SoundFontSample
{
    std::string name;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0; // frames into the sample data
    uint32_t sampleRate = 0;
    int originalPitch = 60;
    int pitchCorrection = 0; // cents
    int link = 0;
    int type = 1; // 1 mono, 2 right, 4 left, 8 linked; 0x10 Ogg Vorbis; 0x8000 and up: ROM
    // An Ogg Vorbis sample (SoundFont 3): start and end are byte offsets of
    // its stream in the sample data, and the loop counts decoded frames from
    // the sample's first frame.
    bool compressed() const { return (type & 0x10) != 0; }
};

class SoundFontBank
{
public:
    // Reads a bank held in memory (which must outlive the bank); null with a
    // message when it is not a well-formed SoundFont 2 bank.
    static std::unique_ptr<SoundFontBank> read(const uint8_t* bytes, size_t size, std::string& error);
    // Maps the file and reads it.
    static std::unique_ptr<SoundFontBank> open(const std::string& path, std::string& error);
    ~SoundFontBank();

    std::string name; // INAM, or empty
    std::vector<SoundFontPreset> presets;
    std::vector<SoundFontInstrument> instruments;
    std::vector<SoundFontSample> samples;

    // What the bank's compressed samples may decode to in all: 64 frames per
    // byte of the bank, at most 2^29 (set when a file is opened).
    int64_t maximumDecodedFrames = int64_t { 1 } << 24;

    int versionMajor = 2; // ifil: 3 for banks of Ogg Vorbis samples

    // 16-bit sample data (an SF3 bank's Ogg streams), and the low bytes of
    // 24-bit samples (sm24) when the bank has them for every frame.
    const uint8_t* sampleData = nullptr;
    size_t sampleFrames = 0;
    size_t sampleBytes = 0; // may be odd in an SF3 bank
    const uint8_t* lowBytes = nullptr;
    int bitsPerSample() const { return lowBytes != nullptr ? 24 : 16; }
    // A frame as a signed 32-bit value with the sample in its top bits.
    int32_t frame(size_t index) const
    {
        const auto high = (uint32_t) (sampleData[index * 2] | (sampleData[index * 2 + 1] << 8)) << 16;
        return (int32_t) (high | (lowBytes != nullptr ? (uint32_t) lowBytes[index] << 8 : 0u));
    }

    // The 16-bit frames of compressed sample `index`, decoded once and kept.
    // Null with a message when the stream cannot be decoded, or the bank's
    // streams together decode to more than `maximumFrames`.
    const std::vector<int16_t>* decodedFrames(size_t index, int64_t maximumFrames, std::string& error) const;

private:
    std::unique_ptr<juce::MemoryMappedFile> mapping;
    mutable std::map<std::pair<uint32_t, uint32_t>, std::vector<int16_t>> decoded; // by byte range
    mutable int64_t decodedTotal = 0;
};
