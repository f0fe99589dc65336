#include "PictureDecoding.h"

namespace picture_decoding
{
namespace
{
int bigEndian16(const juce::uint8* p) { return (p[0] << 8) | p[1]; }
juce::int64 bigEndian32(const juce::uint8* p) { return ((juce::int64) p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

bool readJpegSize(const juce::uint8* bytes, size_t size, int& width, int& height)
{
    // Walk the marker segments up to the first start-of-frame.
    size_t at = 2;
    while (at + 4 <= size)
    {
        if (bytes[at] != 0xFF)
            return false;
        const int marker = bytes[at + 1];
        if (marker == 0xFF)
        {
            ++at; // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
        {
            at += 2; // markers without a length
            continue;
        }
        const size_t length = (size_t) bigEndian16(bytes + at + 2);
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame)
        {
            if (at + 9 > size)
                return false;
            height = bigEndian16(bytes + at + 5);
            width = bigEndian16(bytes + at + 7);
            return true;
        }
        if (length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}
} // namespace

bool readPictureSize(const void* data, size_t size, int& width, int& height)
{
    const auto* bytes = static_cast<const juce::uint8*>(data);
    if (bytes == nullptr)
        return false;
    static const juce::uint8 pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (size >= 24 && std::memcmp(bytes, pngSignature, sizeof pngSignature) == 0 && std::memcmp(bytes + 12, "IHDR", 4) == 0)
    {
        const auto w = bigEndian32(bytes + 16), h = bigEndian32(bytes + 20);
        if (w > maximumSide || h > maximumSide)
            return false;
        width = (int) w;
        height = (int) h;
        return true;
    }
    if (size >= 10 && std::memcmp(bytes, "GIF8", 4) == 0)
    {
        width = bytes[6] | (bytes[7] << 8);
        height = bytes[8] | (bytes[9] << 8);
        return true;
    }
    if (size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return readJpegSize(bytes, size, width, height);
    return false;
}

juce::Image decodePicture(const void* data, size_t size)
{
    int width = 0, height = 0;
    if (! readPictureSize(data, size, width, height) || width <= 0 || height <= 0 || width > maximumSide
        || height > maximumSide || (juce::int64) width * height > maximumPixels)
        return {};
    return juce::ImageFileFormat::loadFrom(data, size);
}

bool decodeMemoryBlockText(const juce::String& text, juce::MemoryBlock& bytes)
{
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        return false;
    const auto count = text.substring(0, dot).getLargeIntValue();
    // Every character after the dot carries at most six bits.
    const auto characters = (juce::int64) text.length() - dot - 1;
    if (count < 0 || count > (characters * 6) / 8 + 1)
        return false;
    return bytes.fromBase64Encoding(text);
}
} // namespace picture_decoding
