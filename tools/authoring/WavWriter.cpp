/*
 * Builds a WAV file in memory from a description and writes it out in one go. makeWav collects the
 * chunks into a body, with the sample data after the format, sampler and cue chunks, and puts the
 * RIFF header in front at the end, once the body's size is known.
 */
#include "WavWriter.h"

#include "RiffBytes.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

int64_t wavSampleValue(double sample, int bits)
{
    // At 16 bits the scale is 32768: 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 is limited to
    // 32767, the largest value that fits.
    const double scale = std::ldexp(1.0, bits - 1);
    const double limited = std::clamp(std::round(sample * scale), -scale, scale - 1.0);
    // Eight-bit samples are stored unsigned, so silence is 128 and the range 0 to 255.
    return bits == 8 ? (int64_t) limited + 128 : (int64_t) limited;
}

std::vector<uint8_t> makeWav(const WavDescription& d)
{
    std::vector<uint8_t> body;
    body.insert(body.end(), { 'W', 'A', 'V', 'E' });

    std::vector<uint8_t> format;
    const int bytes = d.bitsPerSample / 8;
    put16(format, (uint32_t) d.formatTag);
    put16(format, (uint32_t) d.channels);
    put32(format, (uint32_t) d.sampleRate);
    put32(format, (uint32_t) (d.sampleRate * d.channels * bytes));
    put16(format, (uint32_t) (d.channels * bytes));
    put16(format, (uint32_t) d.bitsPerSample);
    // Pads with zeros: 18 adds two bytes and 20 adds four to the sixteen already there.
    while ((int) format.size() < d.formatChunkSize)
        format.push_back(0);
    putChunk(body, "fmt ", format);

    for (const auto& chunk : d.chunksBeforeData)
        putChunk(body, chunk.id, chunk.data);

    if (d.hasSampler)
    {
        std::vector<uint8_t> sampler;
        put32(sampler, 0);
        put32(sampler, 0);
        // The sample period in nanoseconds, cut to a whole number: 20833 at 48000 Hz.
        put32(sampler, (uint32_t) (1000000000.0 / d.sampleRate));
        put32(sampler, d.unityNote);
        put32(sampler, 0);
        put32(sampler, 0);
        put32(sampler, 0);
        put32(sampler, (uint32_t) d.loops.size());
        put32(sampler, 0);
        for (size_t i = 0; i < d.loops.size(); ++i)
        {
            put32(sampler, (uint32_t) i);
            put32(sampler, 0);
            put32(sampler, d.loops[i].start);
            put32(sampler, d.loops[i].end);
            put32(sampler, 0);
            put32(sampler, 0);
        }
        putChunk(body, "smpl", sampler);
    }

    // Zero still writes the chunk, with a count of 0; only a negative number leaves it out.
    if (d.cuePoints >= 0)
    {
        std::vector<uint8_t> cue;
        put32(cue, (uint32_t) d.cuePoints);
        for (int i = 0; i < d.cuePoints; ++i)
            for (int word = 0; word < 6; ++word)
                put32(cue, word == 0 ? (uint32_t) i : 0);
        putChunk(body, "cue ", cue);
    }

    std::vector<uint8_t> data;
    for (double sample : d.samples)
    {
        // The unsigned conversion keeps the two's complement bits, so -1 at 16 bits is written as
        // FF FF.
        const uint64_t v = (uint64_t) wavSampleValue(sample, d.bitsPerSample);
        for (int b = 0; b < bytes; ++b)
            data.push_back((uint8_t) (v >> (8 * b)));
    }
    putChunk(body, "data", data);

    for (const auto& chunk : d.chunksAfterData)
        putChunk(body, chunk.id, chunk.data);

    std::vector<uint8_t> file { 'R', 'I', 'F', 'F' };
    // Counts "WAVE" and all the chunks, but not the eight bytes of "RIFF" and the size itself.
    put32(file, (uint32_t) body.size());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

bool writeWav(const std::string& path, const WavDescription& description)
{
    const auto bytes = makeWav(description);
    std::FILE* file = platform::openForWriting(path);
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed even after a short write.
    return std::fclose(file) == 0 && written;
}
