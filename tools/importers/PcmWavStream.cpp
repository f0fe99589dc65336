/*
 * Streams PCM frames to disk behind a 44-byte header that is written twice: with zero data bytes
 * on opening, so that the samples land at their final offset, and with the real size once the
 * frame count is known. One `ok` flag runs through all steps, so after a failed write append and
 * finish just return false. Call finish once, after the last append; destroying the stream without
 * it closes the handle and renames nothing.
 */
#include "PcmWavStream.h"

#include "platform/Platform.h"

#include <vector>

namespace
{
void put(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        out.push_back((uint8_t) (value >> (8 * b)));
}

std::vector<uint8_t> header(int channels, int sampleRate, int bytesPerSample, uint64_t dataBytes)
{
    std::vector<uint8_t> h { 'R', 'I', 'F', 'F' };
    // Counts what follows the first 8 bytes, padding included: 3 data bytes give 36 + 3 + 1 = 40.
    put(h, (uint32_t) (36 + dataBytes + (dataBytes & 1)), 4);
    h.insert(h.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    put(h, 16, 4);
    put(h, 1, 2); // integer PCM
    put(h, (uint32_t) channels, 2);
    put(h, (uint32_t) sampleRate, 4);
    put(h, (uint32_t) (sampleRate * channels * bytesPerSample), 4);
    put(h, (uint32_t) (channels * bytesPerSample), 2);
    put(h, (uint32_t) (8 * bytesPerSample), 2);
    h.insert(h.end(), { 'd', 'a', 't', 'a' });
    put(h, (uint32_t) dataBytes, 4);
    return h;
}
} // namespace

PcmWavStream::PcmWavStream(ImportFiles& f, juce::File t, int c, int rate, int bits)
    : files(f), target(std::move(t)), channels(c), sampleRate(rate), bytesPerSample(bits > 24 ? 4 : bits > 16 ? 3 : 2)
{
    temporary = files.temporaryFor(target);
    file = platform::openForWriting(temporary.getFullPathName().toStdString());
    ok = file != nullptr;
    if (ok)
    {
        const auto h = header(channels, sampleRate, bytesPerSample, 0);
        ok = std::fwrite(h.data(), 1, h.size(), file) == h.size();
    }
}

PcmWavStream::~PcmWavStream()
{
    if (file != nullptr)
        std::fclose(file);
}

bool PcmWavStream::append(const int32_t* interleaved, size_t count)
{
    if (! ok)
        return false;
    const uint64_t frameBytes = (uint64_t) channels * (uint64_t) bytesPerSample;
    if ((frames + count) * frameBytes > maximumDataBytes || ! files.spend(count * frameBytes))
        return ok = false;
    uint8_t buffer[8192];
    size_t used = 0;
    const size_t samples = count * (size_t) channels;
    for (size_t i = 0; i < samples; ++i)
    {
        const uint32_t value = (uint32_t) interleaved[i];
        // Starting at byte 4 - bytesPerSample drops the low bytes: at 24 bits 0x12345678 is
        // written as 56 34 12.
        for (int b = 4 - bytesPerSample; b < 4; ++b)
            buffer[used++] = (uint8_t) (value >> (8 * b));
        if (used + 4 > sizeof buffer || i + 1 == samples)
        {
            if (std::fwrite(buffer, 1, used, file) != used)
                return ok = false;
            used = 0;
        }
    }
    frames += count;
    return true;
}

bool PcmWavStream::finish()
{
    if (! ok || file == nullptr)
        return false;
    const uint64_t dataBytes = frames * (uint64_t) channels * (uint64_t) bytesPerSample;
    // Chunks must have even length; the pad byte is not counted in the data size.
    if ((dataBytes & 1) != 0)
        ok = std::fputc(0, file) != EOF;
    const auto h = header(channels, sampleRate, bytesPerSample, dataBytes);
    ok = ok && platform::seekTo(file, 0) && std::fwrite(h.data(), 1, h.size(), file) == h.size();
    // fclose stands first so that the handle is closed even when an earlier step failed.
    ok = std::fclose(file) == 0 && ok; // a full disk may only show here
    file = nullptr;
    return ok && files.finish(temporary, target);
}
