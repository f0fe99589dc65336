#pragma once

#include "KSoundFile.h"

#include <atomic>
#include <cstdio>

// A RIFF/WAVE file on disk: integer PCM, 8/16/24/32 bits, mono or stereo, with
// the loop and root key of a sampler ("smpl") chunk. The file is opened for each
// batch of reads and closed again in between, so thousands of sources can exist
// without holding thousands of handles.
class KWaveFile : public KSoundFile
{
public:
    // Bytes of the scratch buffer every WAV read goes through: one second of
    // 24-bit stereo at 44.1 kHz.
    static constexpr size_t scratchBytes = 264600;

    KWaveFile();
    ~KWaveFile() override;

    bool open(const std::string& path, std::FILE* file, int64_t offset) override;
    void reopen() override;
    void close() override;

    uint64_t readInt16(int16_t* dest, uint64_t frames) override;
    uint64_t readFloat(float* dest, uint64_t frames) override;
    void seek(uint64_t frame) override;

    bool isOpen() const override { return opened; }
    int32_t sampleRate() const override { return rate; }
    int32_t channels() const override { return channelCount; }
    uint64_t frameCount() const override { return frames; }
    uint64_t dataSize() const override { return riffSize; }
    int32_t bytesPerSample() const override { return sampleBytes; }
    std::string path() const override { return filePath; }

    bool hasSampleChunk() const override { return samplerChunk; }
    bool hasLoop() const override { return looped; }
    uint64_t loopStart() const override { return loopFirst; }
    uint64_t loopEnd() const override { return loopLast; }
    int rootKey() const override { return root; }

    // Number of WAV sources holding an open file handle, process-wide.
    static int openCount();

private:
    bool parse();
    template <typename Sample, typename Convert>
    uint64_t readConverted(Sample* dest, uint64_t frames, Convert convert);

    std::FILE* handle = nullptr;
    int64_t dataOffset = 0;
    int32_t rate = 44100;
    int32_t channelCount = 2;
    bool opened = false;
    bool samplerChunk = false;
    bool looped = false;
    int32_t sampleBytes = 0;
    uint64_t loopFirst = 0, loopLast = 0;
    uint64_t blockAlign = 0;
    uint64_t riffSize = 0;
    uint64_t frames = 0;
    int32_t root = 0;
    std::string filePath;
    uint64_t position = 0; // frame the next read starts at

    static std::atomic<int> openSources;
};
