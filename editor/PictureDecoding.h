#pragma once

// Pictures from an instrument file (backgrounds and layout images) come from
// someone else's machine: these decoders refuse what would exhaust the host
// before handing the bytes to the framework's PNG, JPEG and GIF readers.

#include <juce_graphics/juce_graphics.h>

namespace picture_decoding
{
// Largest picture side and pixel count a layout may bring (a panel at double
// density is a few mega-pixels; a long filmstrip is narrow).
inline constexpr int maximumSide = 32768;
inline constexpr juce::int64 maximumPixels = 16 * 1024 * 1024;
// Most scans a progressive JPEG may bring (each is a pass over the picture).
inline constexpr int maximumJpegScans = 64;

// The picture's size as its header states it; false when the header is not a
// PNG, JPEG or GIF header the size can be read from.
bool readPictureSize(const void* data, size_t size, int& width, int& height);

// Decodes PNG and JPEG bytes, or gives an invalid image when they are not such
// a picture, are damaged, or state a size above the limits. GIF is refused.
juce::Image decodePicture(const void* data, size_t size);

// The memory-block text form ("<bytes>.<6-bit characters>"): false when the
// stated byte count is more than the characters can hold (a short text must
// not make a huge block) or the text is malformed.
bool decodeMemoryBlockText(const juce::String& text, juce::MemoryBlock& bytes);
} // namespace picture_decoding
