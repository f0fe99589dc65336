/*
 * Checks a sample block's header at an offset in the instrument file, then serves its frames as
 * 16-bit or float values. Until open() succeeds, seeks do nothing and reads return 0. Reads start
 * wherever the shared handle stands, so seek() must come first if anything else has moved it.
 */
#include "KEmbeddedSoundFile.h"

#include "platform/Platform.h"

#include <algorithm>
#include <vector>

bool KEmbeddedSoundFile::open(const std::string&, std::FILE* instrumentFile, int64_t offset)
{
    opened = false;
    if (instrumentFile == nullptr || ! platform::seekTo(instrumentFile, offset))
        return false;

    SampleBlockHeader read;
    if (std::fread(&read, sizeof read, 1, instrumentFile) != 1)
        return false;
    if (read.bytesPerSample != 2 && read.bytesPerSample != 4)
        return false;

    // A header that claims more frames than the file holds, or a channel count
    // other than 1 or 2, is not a sample block.
    const int64_t size = platform::fileSize(instrumentFile);
    const int64_t available = size - (offset + (int64_t) sizeof read);
    // Dividing the space left, rather than multiplying the claimed count, avoids overflow on a
    // huge frameCount; testing channels first rules out a zero divisor. With 1000 bytes left,
    // 16-bit stereo allows 250 frames.
    if (read.channels < 1 || read.channels > 2 || read.frameCount < 0
        || read.frameCount > available / (read.channels * read.bytesPerSample))
        return false;

    file = instrumentFile;
    blockOffset = offset;
    header = read;
    opened = true;
    position = 0;
    return true;
}

uint64_t KEmbeddedSoundFile::dataSize() const
{
    return 24 + (uint64_t) header.frameCount * (uint64_t) header.channels * (uint64_t) header.bytesPerSample;
}

void KEmbeddedSoundFile::seek(uint64_t frame)
{
    if (! opened)
        return;
    // A target past the end is clamped, so the next read returns 0 frames. In 16-bit stereo, frame
    // 10 lies 40 bytes into the sample data.
    position = std::min(frame, frameCount());
    platform::seekTo(file, blockOffset + 24 + (int64_t) (position * (uint64_t) header.channels * (uint64_t) header.bytesPerSample));
}

uint64_t KEmbeddedSoundFile::readInt16(int16_t* dest, uint64_t frames)
{
    if (! opened || header.bytesPerSample != 2)
        return 0;
    frames = std::min(frames, frameCount() - position);
    const size_t values = (size_t) (frames * (uint64_t) header.channels);
    // fread counts single values; dividing by the channels reports whole frames, fewer than asked
    // on a short read.
    const uint64_t got = std::fread(dest, sizeof(int16_t), values, file) / (size_t) header.channels;
    position += got;
    return got;
}

uint64_t KEmbeddedSoundFile::readFloat(float* dest, uint64_t frames)
{
    if (! opened)
        return 0;
    frames = std::min(frames, frameCount() - position);
    const size_t values = (size_t) (frames * (uint64_t) header.channels);
    uint64_t got = 0;
    if (header.bytesPerSample == 4)
    {
        got = std::fread(dest, sizeof(float), values, file) / (size_t) header.channels;
    }
    else
    {
        // 16-bit block into float memory: through a temporary buffer.
        std::vector<int16_t> shorts(values);
        got = std::fread(shorts.data(), sizeof(int16_t), values, file) / (size_t) header.channels;
        // Only values actually read are converted: -32768 becomes -1.0, 16384 becomes 0.5.
        for (size_t i = 0; i < got * (size_t) header.channels; ++i)
            dest[i] = (float) shorts[i] / 32768.0f;
    }
    position += got;
    return got;
}
