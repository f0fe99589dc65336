/*
 * Presents one block of a larger file as a complete KSoundFile. Format queries answer from the
 * header copied by open(), without touching the disk, while reads and seeks move the borrowed
 * handle, which must stay open as long as they are used.
 */
#pragma once

#include "KSoundFile.h"

// A sample block stored inside the instrument file, read through the instrument
// file's shared handle (which this source never closes).
class KEmbeddedSoundFile : public KSoundFile
{
public:
    bool open(const std::string& path, std::FILE* file, int64_t offset) override;
    void reopen() override {}
    void close() override {}

    uint64_t readInt16(int16_t* dest, uint64_t frames) override;
    uint64_t readFloat(float* dest, uint64_t frames) override;
    void seek(uint64_t frame) override;

    bool isOpen() const override { return opened; }
    int32_t sampleRate() const override { return header.sampleRate; }
    int32_t channels() const override { return header.channels; }
    uint64_t frameCount() const override { return (uint64_t) header.frameCount; }
    uint64_t dataSize() const override;
    int32_t bytesPerSample() const override { return header.bytesPerSample; }
    std::string path() const override { return {}; }

    bool hasSampleChunk() const override { return false; }
    bool hasLoop() const override { return false; }
    uint64_t loopStart() const override { return 0; }
    uint64_t loopEnd() const override { return 0; }
    int rootKey() const override { return 0; }

private:
    std::FILE* file = nullptr;
    int64_t blockOffset = 0;
    bool opened = false;
    SampleBlockHeader header;
    // Next frame to read, counted separately from the handle's own offset. It stays at or below
    // frameCount(), so the unsigned subtraction in the reads cannot wrap.
    uint64_t position = 0;
};
