#pragma once

// Writes a 16-, 24- or 32-bit PCM WAV file (one or two channels) as its frames
// arrive, under a temporary name: every write is checked, the header gets its
// sizes at the end, and only a complete file is renamed into place.

#include "ImportFiles.h"

#include <cstdint>
#include <cstdio>

class PcmWavStream
{
public:
    PcmWavStream(ImportFiles& files, juce::File target, int channels, int sampleRate, int bitsPerSample);
    ~PcmWavStream();

    // Interleaved frames, each sample a signed 32-bit value with the sample in
    // its top bits (the lower bits the file has no room for are dropped).
    bool append(const int32_t* interleaved, size_t frames);
    // Completes the header and renames the file into place.
    bool finish();

    uint64_t framesWritten() const { return frames; }

    // The largest data chunk a RIFF file can describe.
    static constexpr uint64_t maximumDataBytes = 0xFFFFFFFFull - 64;

private:
    ImportFiles& files;
    juce::File target, temporary;
    std::FILE* file = nullptr;
    int channels, sampleRate, bytesPerSample;
    uint64_t frames = 0;
    bool ok = true;
};
