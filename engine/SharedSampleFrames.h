#pragma once

// Sample frames read into memory, shared by every zone in the process that
// holds the same frames of the same unchanged file: zones of one instrument on
// one WAV, and every instance of the plug-in that loads the same instrument
// (sixteen tracks of one piano hold it once). A file is the same when its
// path and its state stamp (size, modification time and what tools that keep
// times cannot set) are; the key also names what was read (the whole sample
// of so many frames, or a stream's first buffer with the loop it unrolls) and
// how it is stored. Frames are never written once offered. Used from load
// threads only; the audio thread reads frames through its zones.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SampleFrames
{
    std::vector<int16_t> shorts;
    std::vector<float> floats;
};

namespace SharedSampleFrames
{
// "path|stamp" of the file at the UTF-8 path, or empty when it cannot be
// examined (then nothing is shared).
std::string fileIdentity(const std::string& utf8Path);

// The frames held under `key`, or null.
std::shared_ptr<SampleFrames> find(const std::string& key);

// Offers frames under `key` to later loads; they stay shared as long as a
// zone holds them.
void offer(const std::string& key, const std::shared_ptr<SampleFrames>& frames);

// How many keys have live frames (for tests).
size_t liveCount();
} // namespace SharedSampleFrames
