#include "PictureDecoding.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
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

// PNG through libpng's row reader, with every limit inside the decoder: the
// picture's size (png_set_user_limits), what any one chunk may allocate
// (png_set_chunk_malloc_max), and no text, profile or unknown chunk ever
// inflated. Once the last row is being read, only a little more compressed
// data is handed to libpng: image data past what the header's size needs (a
// picture that claims 16 x 16 pixels and inflates to a gigabyte) is never
// inflated, so the work is bounded by the picture's pixels and its bytes.
// (The framework's PNG reader crashed on some damaged files; libpng's own
// readers inflate whatever follows the last row.)
constexpr png_alloc_size_t maximumPngChunkBytes = 1 << 20;
constexpr png_uint_32 maximumPngAncillaryChunks = 32;
constexpr size_t pngBytesAfterTheRows = 16384; // the stream's end, its checksum and a chunk or two

// Everything that must survive a jump out of libpng lives here, not in locals.
struct PngDecode
{
    const png_byte* bytes = nullptr;
    size_t size = 0, at = 0;
    size_t budget = SIZE_MAX;  // bytes libpng may still read
    bool rowsDone = false;     // the budget ran out after every row was read
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int passes = 1;
    std::vector<png_byte> pixels;
    ~PngDecode() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

void readPngBytes(png_structp png, png_bytep out, size_t count)
{
    auto& d = *static_cast<PngDecode*>(png_get_io_ptr(png));
    if (count > d.size - d.at)
        png_error(png, "the picture ends early");
    if (count > d.budget)
    {
        d.rowsDone = true;
        png_error(png, "more image data than the picture's size needs");
    }
    if (d.budget != SIZE_MAX)
        d.budget -= count;
    std::memcpy(out, d.bytes + d.at, count);
    d.at += count;
}

[[noreturn]] void pngFailed(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Reads every row into d.pixels as 8-bit RGBA; false when the picture is
// damaged or over the limits.
bool readPngRows(PngDecode& d)
{
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarning);
    if (d.png == nullptr)
        return false;
    d.info = png_create_info_struct(d.png);
    if (d.info == nullptr)
        return false;
    if (setjmp(png_jmpbuf(d.png)) != 0)
        return d.rowsDone; // the last row is in place when the budget ends the read

    png_set_user_limits(d.png, (png_uint_32) maximumSide, (png_uint_32) maximumSide);
    png_set_chunk_malloc_max(d.png, maximumPngChunkBytes);
    png_set_chunk_cache_max(d.png, maximumPngAncillaryChunks);
    static const png_byte skippedChunks[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0";
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, skippedChunks, 6);
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_read_fn(d.png, &d, readPngBytes);
    png_read_info(d.png, d.info);

    d.width = png_get_image_width(d.png, d.info);
    d.height = png_get_image_height(d.png, d.info);
    if (d.width == 0 || d.height == 0 || (juce::int64) d.width * d.height > maximumPixels)
        return false;
    const size_t storedRowBytes = png_get_rowbytes(d.png, d.info);
    // Every kind of PNG as 8-bit RGBA in the sRGB space.
    png_set_gamma(d.png, PNG_DEFAULT_sRGB, PNG_DEFAULT_sRGB);
    png_set_expand(d.png);
    png_set_scale_16(d.png);
    png_set_gray_to_rgb(d.png);
    png_set_add_alpha(d.png, 0xff, PNG_FILLER_AFTER);
    d.passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    if (png_get_rowbytes(d.png, d.info) != (size_t) d.width * 4)
        return false;
    d.pixels.resize((size_t) d.width * d.height * 4);
    for (int pass = 0; pass < d.passes; ++pass)
        for (png_uint_32 y = 0; y < d.height; ++y)
        {
            if (pass == d.passes - 1 && y == d.height - 1)
                d.budget = 2 * (storedRowBytes + 1) + pngBytesAfterTheRows;
            png_read_row(d.png, d.pixels.data() + (size_t) y * d.width * 4, nullptr);
        }
    return true;
}

juce::Image decodePng(const void* data, size_t size)
{
    const auto decode = std::make_unique<PngDecode>();
    decode->bytes = static_cast<const png_byte*>(data);
    decode->size = size;
    if (! readPngRows(*decode))
        return {};
    const auto width = decode->width, height = decode->height;
    juce::Image image(juce::Image::ARGB, (int) width, (int) height, false, juce::SoftwareImageType());
    if (! hasPixels(image))
        return {};
    juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (png_uint_32 y = 0; y < height; ++y)
    {
        const png_byte* row = decode->pixels.data() + (size_t) y * width * 4;
        auto* line = reinterpret_cast<juce::PixelARGB*>(bitmap.getLinePointer((int) y));
        for (png_uint_32 x = 0; x < width; ++x, row += 4)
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
