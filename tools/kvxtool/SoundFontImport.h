#pragma once

// Turns the presets of a SoundFont 2 bank into .kvx instruments: each
// instrument a preset uses becomes a layered group; each of its zones a zone
// with the generators of the preset and instrument levels combined as
// SoundFont 2.04 says (global zones are defaults, preset values add to
// instrument values, key and velocity ranges intersect).

#include "ImportOutput.h"
#include "KvxWriter.h"
#include "SoundFontBank.h"

#include <string>
#include <vector>

struct PresetChoice
{
    enum class Kind { onlyPreset, byName, byNumber, all } kind = Kind::onlyPreset;
    std::string name;
    int bank = 0;
    int program = 0;
};

// The indices of the chosen presets, in bank/program order; empty with a
// message when nothing matches.
std::vector<size_t> choosePresets(const SoundFontBank& bank, const PresetChoice& choice, std::string& error);

// One zone as the engine will play it, with where its frames come from.
struct SoundFontZoneImport
{
    ZoneRecord record {};
    int leftSample = -1;  // sample header index
    int rightSample = -1; // set for a stereo zone made from a linked pair
};

struct SoundFontGroupImport
{
    std::string name;
    std::vector<SoundFontZoneImport> zones;
};

// The groups and zones of one preset. Features the engine cannot play are
// counted in `ignored`.
std::vector<SoundFontGroupImport> resolvePreset(const SoundFontBank& bank, size_t preset, IgnoredFeatures& ignored);

// The frames of a zone's sample file: its sample header's frames, two
// channels interleaved for a stereo zone.
std::vector<int16_t> zoneFrames(const SoundFontBank& bank, const SoundFontZoneImport& zone);

struct ImportSummary
{
    std::vector<std::string> instruments; // files written
    int samples = 0;
    IgnoredFeatures ignored;
};

// Imports the chosen presets of the bank at `bankPath` into `outputFolder`
// (samples under Samples/, or embedded). False with a message on failure.
bool importSoundFont(const std::string& bankPath, const std::string& outputFolder, const PresetChoice& choice, bool embed,
                     ImportSummary& summary, std::string& error);
