/*
 * Compresses a generated grey pattern in memory with libjpeg, using either the library's own
 * progression or a scan script built here. The script must be set after jpeg_set_defaults and
 * before jpeg_start_compress.
 */
#include "JpegWriter.h"

#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

juce::MemoryBlock writeProgressiveGreyJpeg(int side, int scans)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = info.image_height = (JDIMENSION) side;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);

    std::vector<jpeg_scan_info> script;
    if (scans <= 0)
    {
        jpeg_simple_progression(&info);
    }
    else
    {
        script.push_back({ 1, { 0 }, 0, 0, 0, 1 });
        script.push_back({ 1, { 0 }, 0, 0, 1, 0 });
        for (int refinement = 0; refinement < 2; ++refinement)
            for (int band = 1; band < 64; ++band)
                script.push_back({ 1, { 0 }, band, band, refinement, 1 - refinement });
        // Two DC scans and 2 * 63 band scans make 128. Cutting the script to 10 keeps both DC
        // scans and bands 1 to 8 at half precision.
        script.resize((size_t) juce::jlimit(2, (int) script.size(), scans));
        info.scan_info = script.data();
        info.num_scans = (int) script.size();
    }

    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row((size_t) side);
    while (info.next_scanline < info.image_height)
    {
        for (int x = 0; x < side; ++x)
            row[(size_t) x] = (JSAMPLE) ((x * 7 + (int) info.next_scanline * 13) & 0xff);
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The block copies the bytes, as the buffer libjpeg allocated has to be freed here with
    // free().
    juce::MemoryBlock block(bytes, size);
    std::free(bytes);
    return block;
}
