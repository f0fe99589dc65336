/*
 * Builds a square RGBA PNG whose image data inflates to more than its picture needs. The rows and
 * then extraBytes zero bytes run through a single deflate state, so they form one stream, which is
 * framed by a header and an end chunk.
 */
#include "InflatingPng.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace
{
void appendChunk(juce::MemoryOutputStream& png, const char* type, const void* data, size_t size)
{
    // The length counts the data alone, while the checksum covers type and data, so those two are
    // joined in one block.
    png.writeIntBigEndian((int) size);
    juce::MemoryBlock body(type, 4);
    body.append(data, size);
    png.write(body.getData(), body.getSize());
    png.writeIntBigEndian((int) crc32(0, static_cast<const Bytef*>(body.getData()), (uInt) body.getSize()));
}
} // namespace

juce::MemoryBlock writeInflatingPng(int side, size_t extraBytes)
{
    // The rows (filter byte 0, then RGBA), then the zeros, as one stream.
    std::vector<unsigned char> rows;
    for (int y = 0; y < side; ++y)
    {
        rows.push_back(0);
        for (int x = 0; x < side; ++x)
            for (const int channel : { (x + y) * 16, x * 8, y * 8, 255 })
                rows.push_back((unsigned char) channel);
    }
    std::vector<unsigned char> compressed, out(1 << 20);
    const std::vector<unsigned char> zeros(1 << 20, 0);
    z_stream z {};
    deflateInit(&z, 9);
    const auto feed = [&](const unsigned char* data, size_t size, int flush)
    {
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = (uInt) size;
        // A full output buffer means deflate may hold more, so the loop runs until some space is
        // left over.
        do
        {
            z.next_out = out.data();
            z.avail_out = (uInt) out.size();
            deflate(&z, flush);
            compressed.insert(compressed.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(rows.data(), rows.size(), Z_NO_FLUSH);
    // The last piece is cut to fit: 2.5 MiB makes two full blocks and a half.
    for (size_t done = 0; done < extraBytes; done += zeros.size())
        feed(zeros.data(), std::min(zeros.size(), extraBytes - done), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);

    juce::MemoryOutputStream png;
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    png.write(signature, sizeof signature);
    // Just the low two bytes of each dimension are filled, so side must not exceed 65535.
    const unsigned char header[] = { 0, 0, (unsigned char) (side >> 8), (unsigned char) side, 0, 0, (unsigned char) (side >> 8),
                                     (unsigned char) side, 8, 6, 0, 0, 0 };
    appendChunk(png, "IHDR", header, sizeof header);
    appendChunk(png, "IDAT", compressed.data(), compressed.size());
    appendChunk(png, "IEND", nullptr, 0);
    return png.getMemoryBlock();
}
