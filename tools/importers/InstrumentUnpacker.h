#pragma once

// Opens an instrument back into the files `kvxtool build` makes it from: a
// manifest.json that states every record field, each zone's voice settings
// and stored reference; the samples (files on disk copied as they are, sample
// blocks inside the instrument written out as PCM WAV holding the same values);
// the layout XML and the picture. Building the manifest gives back an
// instrument the engine reads as the same (see `kvxtool info --json`), placed
// where the original was when its samples are referenced on disk.
//
// What the engine reads is what is written: the instrument is loaded by the
// engine itself, so its limits and repairs apply as they do when it plays.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

class ImportFiles;
class KInstrument;
class KSoundFile;

struct UnpackSummary
{
    int zones = 0;
    int samples = 0;
    std::vector<std::string> warnings; // one line each
};

// Writes into `folder`, which must not exist or be empty: manifest.json,
// layout.xml, the picture and Samples/. Each file is written under a temporary
// name and renamed when complete; on failure everything written is removed
// again and `error` says why.
bool unpackInstrument(const std::string& instrumentPath, const std::string& folder, UnpackSummary& summary, std::string& error);

// A sample block inside an instrument written out as a PCM WAV file holding
// exactly the values the engine plays: 16-bit blocks as 16-bit PCM, float
// blocks as 32-bit PCM (which holds every value a float block made from
// integer PCM can hold; any other value is rounded and counted in `inexact`).
bool writeSampleBlockAsWav(KSoundFile& block, ImportFiles& files, const juce::File& target, uint64_t& inexact);

// Loads an instrument as the tools that open it back need it: read by the
// engine itself, no question asked of anyone, every sample found. False with
// a message (naming the first sample missing).
bool loadWholeInstrument(KInstrument& engine, const juce::File& file, const std::string& shownPath, std::string& error);
