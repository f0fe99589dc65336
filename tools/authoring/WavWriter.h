#pragma once

// Writes RIFF/WAVE files with exactly the chunks asked for: integer PCM of 8, 16,
// 24 or 32 bits, format chunks of 16, 18 or 20 bytes, sampler loops, cue points
// and any extra chunk (odd sizes are padded as the standard requires).

#include <cstdint>
#include <string>
#include <vector>

struct WavLoop
{
    uint32_t start = 0;
    uint32_t end = 0;
};

struct WavChunk
{
    std::string id;            // 4 characters
    std::vector<uint8_t> data; // padded to even size when written
};

struct WavDescription
{
    int channels = 1;
    int sampleRate = 48000;
    int bitsPerSample = 16;
    int formatTag = 1;          // 1 = integer PCM
    int formatChunkSize = 16;   // 16, 18 or 20
    std::vector<double> samples; // interleaved, full scale -1 ... 1

    bool hasSampler = false;
    uint32_t unityNote = 60;
    std::vector<WavLoop> loops;
    int cuePoints = -1;                 // >= 0: write a "cue " chunk with that many points
    std::vector<WavChunk> chunksBeforeData;
    std::vector<WavChunk> chunksAfterData;
};

// The sample value as stored: 8-bit unsigned, the others signed, rounded and limited.
int64_t wavSampleValue(double sample, int bitsPerSample);

std::vector<uint8_t> makeWav(const WavDescription& description);

// False when the file cannot be written.
bool writeWav(const std::string& path, const WavDescription& description);
