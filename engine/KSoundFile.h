#pragma once

// A sample source: a WAV file on disk (KWaveFile) or a sample block inside the
// instrument file (KEmbeddedSoundFile). Frames are read interleaved by channel,
// as signed 16-bit integers (full scale 32768) or 32-bit floats (full scale 1).

#include <cstdint>
#include <cstdio>
#include <string>

class KSoundFile
{
public:
    virtual ~KSoundFile() = default;

    // Opens the source: a WAV path, or the shared instrument file at a block offset.
    virtual bool open(const std::string& path, std::FILE* file, int64_t offset) = 0;
    virtual void reopen() = 0;
    virtual void close() = 0;

    // Writes the source as an embedded sample block: the 24-byte header, then
    // every frame as 16-bit (storageKind 2) or float (storageKind 4) data.
    virtual bool writeEmbedded(std::FILE* file, int32_t storageKind);

    // Read from the current position; return the frames read (fewer at the end
    // of the sample data, never past it).
    virtual uint64_t readInt16(int16_t* dest, uint64_t frames) = 0;
    virtual uint64_t readFloat(float* dest, uint64_t frames) = 0;
    virtual void seek(uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual int32_t sampleRate() const = 0;
    virtual int32_t channels() const = 0;
    virtual uint64_t frameCount() const = 0;
    virtual uint64_t dataSize() const = 0;
    virtual int32_t bytesPerSample() const = 0;
    virtual std::string path() const = 0;

    // The part of path() after the last separator.
    virtual std::string fileName();

    virtual bool hasSampleChunk() const = 0;
    virtual bool hasLoop() const = 0;
    virtual uint64_t loopStart() const = 0;
    virtual uint64_t loopEnd() const = 0;
    virtual int rootKey() const = 0;

protected:
    std::string name;
};

// The 24-byte header in front of every embedded sample block.
struct SampleBlockHeader
{
    int32_t bytesPerSample = 0; // 2: int16, 4: float
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t reserved = 0;
    int64_t frameCount = 0;
};
static_assert(sizeof(SampleBlockHeader) == 24);
