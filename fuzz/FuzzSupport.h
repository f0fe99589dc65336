#pragma once

// What the fuzz targets share: a scratch file the input is written to (the
// readers read real files), a delegate that answers every question empty, and
// a short performance through an engine, so values that only hurt while
// playing (rates, depths, tunings) are played too.

#include "KInstrument.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A file of this process's own in the temporary folder, rewritten with the bytes.
std::string writeScratchFile(const char* suffix, const uint8_t* data, size_t size);

struct SilentDelegate : KVXDelegate
{
    bool loadProgress(float, const char*, const char*) override { return true; }
    void groupsChanged() override {}
    void locateMissingSample(const char*, char*, size_t) override {}
    void settingsChanged() override {}
};

// A chord, a pitch bend, the mod wheel and a release through every group, in a
// few blocks of 32 channels.
void playBriefly(KInstrument& engine);
