/*
 * Copies a sample source into an open file as header plus frames, using only the virtual read
 * interface, so it serves either kind of source. A source that was closed is opened for the copy
 * and closed again afterwards. Any short read or write ends the loop and yields false, leaving
 * what was already written in the file.
 */
#include "KSoundFile.h"

#include "platform/Platform.h"

#include <vector>

bool KSoundFile::writeEmbedded(std::FILE* file, int32_t storageKind)
{
    if (file == nullptr || (storageKind != 2 && storageKind != 4))
        return false;

    const bool wasOpen = isOpen();
    if (! wasOpen)
    {
        reopen();
        if (! isOpen())
            return false;
    }

    SampleBlockHeader header;
    header.bytesPerSample = storageKind;
    header.sampleRate = sampleRate();
    header.channels = channels();
    header.frameCount = (int64_t) frameCount();
    bool written = std::fwrite(&header, sizeof header, 1, file) == 1;

    // An already open source may stand anywhere, so rewind; its old position is not restored.
    seek(0);
    constexpr uint64_t chunkFrames = 16384;
    const uint64_t valuesPerChunk = chunkFrames * (uint64_t) channels();
    std::vector<int16_t> shorts(storageKind == 2 ? valuesPerChunk : 0);
    std::vector<float> floats(storageKind == 4 ? valuesPerChunk : 0);
    for (uint64_t done = 0; written && done < frameCount();)
    {
        // The last chunk takes the remainder: 40000 frames go as 16384, 16384 and 7232.
        const uint64_t want = std::min(chunkFrames, frameCount() - done);
        if (storageKind == 2)
        {
            const uint64_t got = readInt16(shorts.data(), want);
            written = got == want && std::fwrite(shorts.data(), sizeof(int16_t), got * (uint64_t) channels(), file) == got * (uint64_t) channels();
        }
        else
        {
            const uint64_t got = readFloat(floats.data(), want);
            written = got == want && std::fwrite(floats.data(), sizeof(float), got * (uint64_t) channels(), file) == got * (uint64_t) channels();
        }
        done += want;
    }

    if (! wasOpen)
        close();
    return written;
}

std::string KSoundFile::fileName()
{
    const std::string full = path();
    const auto separator = full.find_last_of(platform::pathSeparator);
    // Without a separator the whole path is the name; a path ending in one gives an empty name.
    name = separator == std::string::npos ? full : full.substr(separator + 1);
    return name;
}
