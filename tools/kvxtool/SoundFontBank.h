#pragma once

// Reads a SoundFont 2 bank (RIFF "sfbk"): its presets, instruments and sample
// headers with their zones and generators, and its 16-bit sample data. Every
// count, index and offset is checked against the bytes it points into, so a
// damaged bank gives an error message, never a read outside the file.

#include <cstddef>
#include <cstdint>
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

struct SoundFontZone
{
    struct Generator
    {
        uint16_t type = 0;
        uint16_t amount = 0; // signed, or a low/high byte pair for ranges
    };
    std::vector<Generator> generators;
    bool hasModulators = false;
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
    int type = 1; // 1 mono, 2 right, 4 left, 8 linked; 0x8000 and up: ROM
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

    // 16-bit sample data; frames [start, end) of a sample lie within it.
    const uint8_t* sampleData = nullptr;
    size_t sampleFrames = 0;
    int16_t frame(size_t index) const
    {
        return (int16_t) (uint16_t) (sampleData[index * 2] | (sampleData[index * 2 + 1] << 8));
    }

private:
    std::unique_ptr<juce::MemoryMappedFile> mapping;
};
