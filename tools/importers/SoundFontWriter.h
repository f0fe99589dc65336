#pragma once

// Writes small SoundFont 2 (and 3) banks: the test fixtures and fuzz seeds of the
// importer. Zones are given as generator lists; the writer adds the closing
// records every list needs and the sampleID / instrument generator last.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SoundFontWriterZone
{
    std::vector<std::pair<uint16_t, int>> generators; // type, amount (ranges: low | high << 8)
    int target = -1; // sample (instrument zone) or instrument (preset zone); -1: a global zone
    std::vector<std::array<int, 5>> modulators; // source, destination, amount, amount source, transform
};

struct SoundFontWriterSample
{
    std::string name;
    std::vector<int16_t> frames;
    uint32_t loopStart = 0, loopEnd = 0; // within frames
    uint32_t sampleRate = 44100;
    int originalPitch = 60;
    int pitchCorrection = 0;
    int link = 0;
    int type = 1; // 1 mono, 2 right, 4 left
    std::vector<uint8_t> lowBytes; // 24-bit samples: one low byte per frame (sm24)
};

struct SoundFontWriterEntry
{
    std::string name;
    int bank = 0, program = 0; // presets only
    std::vector<SoundFontWriterZone> zones;
};

struct SoundFontWriterBank
{
    std::string name = "Test bank";
    std::vector<SoundFontWriterSample> samples;
    std::vector<SoundFontWriterEntry> instruments;
    std::vector<SoundFontWriterEntry> presets;
    // A SoundFont 3 bank: every sample stored as an Ogg Vorbis stream.
    bool compressed = false;
};

std::vector<uint8_t> makeSoundFont(const SoundFontWriterBank& bank);

// A small bank that uses what the importer reads: a preset with a global zone
// over an instrument with a global zone and a stereo pair, and a looped, tuned
// instrument with an exclusive class; a drum preset with a fixed-pitch zone
// whose address offsets trim its sample.
SoundFontWriterBank exampleSoundFont();
