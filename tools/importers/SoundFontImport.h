#pragma once

#include "ImportFiles.h"

// Turns the presets of a SoundFont 2 bank into .kvx instruments: each
// instrument a preset uses becomes a layered group; each of its zones a zone
// with the generators of the preset and instrument levels combined as
// SoundFont 2.04 says (global zones are defaults, preset values add to
// instrument values, key and velocity ranges intersect).

#include "ImportOutput.h"
#include "KvxWriter.h"
#include "SoundFontBank.h"

#include <string>
#include <tuple>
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

// A sample's length and loop in frames counted from its first frame (an SF3
// sample's once decoded).
struct SampleShape
{
    int64_t length = 0, loopStart = 0, loopEnd = 0;
};

// One zone as the engine will play it, with where its frames come from.
struct SoundFontZoneImport
{
    ZoneRecord record {};
    int leftSample = -1;  // sample header index
    int rightSample = -1; // set for a stereo zone made from a linked pair

    // How the zone's file differs from the sample's frames: the volume
    // envelope's delay written as silence ahead of the frames played from
    // `firstFrame` on, and, for a loop that ends with the sample, the loop's
    // first frame once more after the last (the engine's loop end must lie
    // within the frames it plays).
    int64_t leadingSilence = 0;
    int64_t firstFrame = 0;
    bool loopFrameAppended = false;
    auto fileKey() const { return std::make_tuple(leftSample, rightSample, leadingSilence, firstFrame, loopFrameAppended); }
};

struct SoundFontGroupImport
{
    std::string name;
    std::vector<SoundFontZoneImport> zones;
};

// The groups and zones of one preset. Features the engine cannot play are
// counted in `ignored`.
// At most 16384 zones per preset are made, and `pairsLeft` (preset zone x
// instrument zone pairs an import may look at) is spent; what lies beyond is
// left out and counted in `ignored`.
std::vector<SoundFontGroupImport> resolvePreset(const SoundFontBank& bank, size_t preset, IgnoredFeatures& ignored);
std::vector<SoundFontGroupImport> resolvePreset(const SoundFontBank& bank, size_t preset, IgnoredFeatures& ignored, int64_t& pairsLeft);

// The frames of a zone's sample file: its sample header's frames, two
// channels interleaved for a stereo zone, each a signed 32-bit value with the
// sample in its top bits (16 bits, or 24 with the bank's sm24 bytes).
std::vector<int32_t> zoneFrames(const SoundFontBank& bank, const SoundFontZoneImport& zone);

struct ImportSummary
{
    std::vector<std::string> instruments; // files written
    int samples = 0;
    IgnoredFeatures ignored;
    std::vector<std::string> warnings; // what was imported other than the file says (a sample cut short)
    // Set before the import: what it may write in all.
    uint64_t outputBudget = ImportFiles::defaultOutputBudget;
};

// How imported instruments are named: by program in a folder per bank
// ("Bank 0/000 Grand Piano.kvx", "Drum kits/000 Standard.kvx"), as a musician
// looks for them; or by the preset's name alone, all in the output folder.
enum class PresetNaming { byProgram, plain };

// Imports the chosen presets of the bank at `bankPath` into `outputFolder`
// (samples under Samples/, or embedded). False with a message on failure.
bool importSoundFont(const std::string& bankPath, const std::string& outputFolder, const PresetChoice& choice, bool embed,
                     PresetNaming naming, ImportSummary& summary, std::string& error);
