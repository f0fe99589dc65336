/*
 * Reads integer PCM samples from WAV files and delivers them as interleaved 16-bit or float
 * values. Opening walks the chunk list once and records where the samples lie and how wide a frame
 * is; seeking and reading work from those values alone. The frame position and the file handle
 * move together, so each read continues where the last one ended. Closing keeps the parsed values,
 * while reopening parses the file again and starts at frame 0, so a caller that wants to continue
 * must seek afterwards.
 */
#include "KWaveFile.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <memory>

std::atomic<int> KWaveFile::openSources { 0 };

namespace
{
// One scratch buffer per thread that reads WAV data (the load thread of each
// plug-in instance and the streaming worker). A single process-wide buffer
// would be shared by one instance's load thread and the worker serving another
// instance at the same moment.
uint8_t* scratch()
{
    // Allocated on the thread's first call and freed when the thread ends. The contents last only
    // until the next read on the same thread.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (buffer == nullptr)
        buffer = std::make_unique<uint8_t[]>(KWaveFile::scratchBytes);
    return buffer.get();
}

// Putting the value together from single bytes gives the little-endian result on every host and
// needs no alignment of p.
uint32_t readU32(const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
uint16_t readU16(const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

bool readExactly(std::FILE* file, void* dest, size_t bytes)
{
    return std::fread(dest, 1, bytes, file) == bytes;
}

// The sample value at p as a signed 32-bit value with the sample in its top bits.
inline int32_t fullScaleValue(const uint8_t* p, int bytes)
{
    switch (bytes)
    {
        // 8-bit WAV samples are unsigned with silence at 128. Flipping the top bit makes them
        // signed: 0x80 becomes 0, 0xFF becomes 0x7F000000 and 0x00 the lowest value.
        case 1: return (int32_t) ((uint32_t) (p[0] ^ 0x80) << 24);
        case 2: return (int32_t) (((uint32_t) p[0] << 16) | ((uint32_t) p[1] << 24));
        case 3: return (int32_t) (((uint32_t) p[0] << 8) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 24));
        default: return (int32_t) readU32(p);
    }
}
} // namespace

KWaveFile::KWaveFile()
{
    // Touching the buffer here allocates it for the constructing thread already; another thread
    // gets its own at its first read.
    std::memset(scratch(), 0, scratchBytes);
}

KWaveFile::~KWaveFile()
{
    close();
}

int KWaveFile::openCount()
{
    return openSources.load();
}

// The file is opened by path alone; the handle and offset arguments are ignored. The path is
// stored before anything can fail, so reopen() can try again after a failed attempt.
bool KWaveFile::open(const std::string& path, std::FILE*, int64_t)
{
    close();
    filePath = path;
    handle = platform::openForReading(path);
    if (handle == nullptr)
        return false;

    if (! parse())
    {
        // The open count has not been raised yet, so only the handle needs undoing.
        std::fclose(handle);
        handle = nullptr;
        return false;
    }

    ++openSources;
    // Must be set before seek(), which does nothing on a source that is not open. The seek is
    // needed because parse() leaves the handle somewhere in the chunk list.
    opened = true;
    seek(0);
    return true;
}

void KWaveFile::reopen()
{
    if (! opened && ! filePath.empty())
        open(filePath, nullptr, 0);
}

void KWaveFile::close()
{
    if (handle != nullptr)
    {
        std::fclose(handle);
        handle = nullptr;
    }
    // Tested apart from the handle so that the count falls once per successful open, however often
    // close() is called.
    if (opened)
    {
        opened = false;
        --openSources;
    }
}

bool KWaveFile::parse()
{
    uint8_t header[12];
    if (! readExactly(handle, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0
        || std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    riffSize = readU32(header + 4);
    const int64_t bytesInFile = platform::fileSize(handle);

    bool formatSeen = false;
    // The object may have held another file before, whose loop must not carry over.
    samplerChunk = looped = false;
    frames = 0;
    uint64_t chunkOffset = 12;

    // riffSize stays the same throughout, so the loop ends through its breaks. Each pass moves at
    // least 8 bytes forward.
    while (riffSize >= 5)
    {
        if (! platform::seekTo(handle, (int64_t) chunkOffset))
            break;
        uint8_t chunkHeader[8];
        if (! readExactly(handle, chunkHeader, sizeof chunkHeader))
            break; // end of file
        // Held in 64 bits so that adding the pad byte and header cannot wrap, even for a size of
        // 0xFFFFFFFF.
        uint64_t size = readU32(chunkHeader + 4);
        const uint8_t* id = chunkHeader;

        if (std::memcmp(id, "fmt ", 4) == 0)
        {
            uint8_t format[16];
            if (size < 16 || ! readExactly(handle, format, sizeof format))
                return false;
            const uint16_t tag = readU16(format);
            const uint16_t channels = readU16(format + 2);
            const uint16_t bits = readU16(format + 14);
            if (tag != 1 || channels < 1 || channels > 2)
                return false;
            channelCount = channels;
            rate = (int32_t) readU32(format + 4);
            sampleBytes = bits / 8;
            blockAlign = readU16(format + 12);
            if (blockAlign == 0)
                blockAlign = (uint64_t) channels * bits / 8;
            // A frame narrower than its samples would make reads run past them.
            if (sampleBytes < 1 || blockAlign < (uint64_t) channels * (uint64_t) sampleBytes
                || blockAlign > scratchBytes)
                return false;
            formatSeen = true;
        }
        else if (std::memcmp(id, "data", 4) == 0)
        {
            // Without the format the frame size is unknown, and the frame count below divides by
            // it.
            if (! formatSeen)
                return false;
            dataOffset = (int64_t) chunkOffset + 8;
            // The sample data ends where the chunk ends or, in a cut-off file,
            // where the file ends.
            const uint64_t available = bytesInFile > dataOffset ? (uint64_t) (bytesInFile - dataOffset) : 0;
            // The division drops an incomplete last frame: 1003 bytes of 4-byte frames give 250.
            frames = std::min(size, available) / blockAlign;
        }
        else if (std::memcmp(id, "smpl", 4) == 0)
        {
            uint8_t sampler[36];
            if (size >= 36 && readExactly(handle, sampler, sizeof sampler))
            {
                samplerChunk = true;
                // A unity note outside the MIDI range is limited to it.
                root = std::min<int32_t>((int32_t) (readU32(sampler + 12) & 0xff), 127);
                const uint32_t loopCount = readU32(sampler + 28);
                uint8_t loop[24];
                // Only the first loop is read, whatever the count says.
                if (loopCount != 0 && size >= 36 + 24 && readExactly(handle, loop, sizeof loop))
                {
                    looped = true;
                    loopFirst = readU32(loop + 8);
                    loopLast = readU32(loop + 12);
                }
            }
        }
        // Every other chunk ("cue ", "inst", "LIST", ...) is skipped.

        // Chunks of odd size are followed by a pad byte.
        size += size & 1;
        // The RIFF size leaves out the file's first 8 bytes, and so does this sum. With a 16-byte
        // format chunk at 12 and 100 data bytes at 36, the file has 144 bytes, riffSize is 136 and
        // end is 36 + 100 = 136, so the walk stops.
        const uint64_t end = chunkOffset + size;
        chunkOffset += size + 8;
        if (end >= riffSize)
            break;
    }

    // A file without a data chunk still opens, with 0 frames.
    return true;
}

void KWaveFile::seek(uint64_t frame)
{
    if (! opened)
        return;
    position = std::min(frame, frames);
    platform::seekTo(handle, dataOffset + (int64_t) (position * blockAlign));
}

// dest needs room for count times channelCount values. The result is the number of frames
// delivered, and dest is left untouched beyond them.
template <typename Sample, typename Convert>
uint64_t KWaveFile::readConverted(Sample* dest, uint64_t count, Convert convert)
{
    if (! opened || sampleBytes < 1 || sampleBytes > 4 || blockAlign == 0)
        return 0;

    // Stops at the end of the sample data, so chunks behind it are not read as sound. The inner
    // minimum keeps the unsigned subtraction from wrapping.
    count = std::min(count, frames - std::min(position, frames));
    // At least 1, because parse() refuses frames larger than the buffer; with 0 the loop below
    // would never advance. Frames of 6 bytes give 44100.
    const uint64_t chunkFrames = scratchBytes / blockAlign;
    uint8_t* buffer = scratch();
    uint64_t total = 0;

    while (total < count)
    {
        const uint64_t want = std::min(chunkFrames, count - total);
        const uint64_t got = std::fread(buffer, 1, (size_t) (want * blockAlign), handle) / blockAlign;
        for (uint64_t f = 0; f < got; ++f)
        {
            const uint8_t* frame = buffer + f * blockAlign;
            for (int c = 0; c < channelCount; ++c)
                *dest++ = convert(frame + c * sampleBytes);
        }
        total += got;
        position += got;
        if (got < want)
            break;
    }
    return total;
}

uint64_t KWaveFile::readInt16(int16_t* dest, uint64_t count)
{
    switch (sampleBytes)
    {
        case 1: return readConverted(dest, count, [](const uint8_t* p) { return (int16_t) ((p[0] - 128) * 256); });
        case 2: return readConverted(dest, count, [](const uint8_t* p) { return (int16_t) readU16(p); });
        case 3:
        case 4:
        {
            const int bytes = sampleBytes;
            return readConverted(dest, count, [bytes](const uint8_t* p)
            {
                // The cast cuts towards zero, so 24-bit values from -255 to 255 all become 0.
                return (int16_t) ((double) fullScaleValue(p, bytes) / 2147483648.0 * 32768.0);
            });
        }
        default: return 0;
    }
}

uint64_t KWaveFile::readFloat(float* dest, uint64_t count)
{
    switch (sampleBytes)
    {
        case 1: return readConverted(dest, count, [](const uint8_t* p) { return (float) (p[0] - 128) / 128.0f; });
        case 2: return readConverted(dest, count, [](const uint8_t* p) { return (float) (int16_t) readU16(p) / 32768.0f; });
        case 3:
        case 4:
        {
            const int bytes = sampleBytes;
            return readConverted(dest, count, [bytes](const uint8_t* p)
            {
                return (float) ((double) fullScaleValue(p, bytes) / 2147483648.0);
            });
        }
        default: return 0;
    }
}
