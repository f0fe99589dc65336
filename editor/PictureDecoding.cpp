#include "PictureDecoding.h"

#include <png.h>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>
#include <memory>

#include <cstring>
#include <vector>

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

namespace
{
// The framework allocates an image's pixels without throwing: a failed
// allocation leaves an image without pixels, which must not be written.
bool hasPixels(juce::Image& image)
{
    if (! image.isValid())
        return false;
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::readOnly);
    return bitmap.data != nullptr;
}

// PNG through libpng's own simplified reader, which reports a damaged file as
// a failed call: the framework's PNG reader crashed on some damaged files
// (its error path jumps through state the system libpng does not keep).
juce::Image decodePng(const void* data, size_t size)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (! png_image_begin_read_from_memory(&png, data, size))
        return {};
    png.format = PNG_FORMAT_RGBA;
    const auto width = (int) png.width, height = (int) png.height;
    std::vector<png_byte> pixels((size_t) PNG_IMAGE_SIZE(png));
    if (pixels.empty() || ! png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr))
    {
        png_image_free(&png);
        return {};
    }
    juce::Image image(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    if (! hasPixels(image))
        return {};
    juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const png_byte* row = pixels.data() + (size_t) y * (size_t) width * 4;
        auto* line = reinterpret_cast<juce::PixelARGB*>(bitmap.getLinePointer(y));
        for (int x = 0; x < width; ++x, row += 4)
        {
            line[x].setARGB(row[3], row[0], row[1], row[2]);
            line[x].premultiply();
        }
    }
    return image;
}

// JPEG through libjpeg with an error handler that jumps out of the decoder:
// the framework's JPEG reader lets the decoder carry on after a fatal error,
// which crashed on damaged files.
struct JpegErrorJump
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOutOfJpeg(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

void ignoreJpegMessage(j_common_ptr) {}

// A progressive JPEG may bring any number of scans, each of which costs a
// pass over the whole picture: a small file can keep the decoder busy for
// minutes. Real pictures have about ten.
void limitJpegScans(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maximumJpegScans)
        std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}


juce::Image decodeJpeg(const void* data, size_t size)
{
    // Only the pointee changes after setjmp: nothing is lost when the decoder jumps back.
    const auto pixels = std::make_unique<std::vector<JSAMPLE>>();
    jpeg_decompress_struct info {};
    JpegErrorJump error {};
    jpeg_progress_mgr progress {};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOutOfJpeg;
    error.manager.output_message = ignoreJpegMessage;
    jpeg_create_decompress(&info);
    progress.progress_monitor = limitJpegScans;
    info.progress = &progress;
    if (setjmp(error.jump) != 0)
    {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_mem_src(&info, static_cast<const unsigned char*>(data), (unsigned long) size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
    {
        jpeg_destroy_decompress(&info);
        return {};
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const auto width = (size_t) info.output_width, height = (size_t) info.output_height;
    if (width == 0 || height == 0 || info.output_components != 3 || (juce::int64) (width * height) > maximumPixels)
    {
        jpeg_destroy_decompress(&info);
        return {};
    }
    pixels->resize(width * height * 3);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels->data() + (size_t) info.output_scanline * width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);

    juce::Image image(juce::Image::RGB, (int) width, (int) height, false, juce::SoftwareImageType());
    if (! hasPixels(image))
        return {};
    juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (size_t y = 0; y < height; ++y)
    {
        const JSAMPLE* source = pixels->data() + y * width * 3;
        for (size_t x = 0; x < width; ++x, source += 3)
            bitmap.setPixelColour((int) x, (int) y, juce::Colour(source[0], source[1], source[2]));
    }
    return image;
}
} // namespace

juce::Image decodePicture(const void* data, size_t size)
{
    int width = 0, height = 0;
    if (! readPictureSize(data, size, width, height) || width <= 0 || height <= 0 || width > maximumSide
        || height > maximumSide || (juce::int64) width * height > maximumPixels)
        return {};
    static const juce::uint8 pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (size >= sizeof pngSignature && std::memcmp(data, pngSignature, sizeof pngSignature) == 0)
        return decodePng(data, size);
    const auto* bytes = static_cast<const juce::uint8*>(data);
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        return decodeJpeg(data, size);
    // GIF is refused: the framework's GIF reader reads outside its tables on
    // damaged files, and an instrument's pictures come from anywhere.
    return {};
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
