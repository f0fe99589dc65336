/*
 * Rewrites one scratch file per suffix and process, and drives an engine through a fixed sequence
 * of MIDI events over six short render calls into buffers allocated once and reused.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

std::string writeScratchFile(const char* suffix, const uint8_t* data, size_t size)
{
    static const std::string folder = []
    {
        const char* temp = std::getenv("TMPDIR");
        return std::string(temp != nullptr && *temp != 0 ? temp : "/tmp");
    }();
    // The process id keeps fuzzers running side by side from overwriting each other's input.
    const std::string path = folder + "/tolvane-fuzz-" + std::to_string(getpid()) + suffix;
    if (std::FILE* file = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    return path;
}

void playBriefly(KInstrument& engine)
{
    constexpr int channels = 32, frames = 256;
    // One block of channels * frames floats; channel c starts at c * 256, so the pointers below
    // hold as long as this vector is never resized.
    static std::vector<float> memory((size_t) channels * frames);
    static std::vector<float*> outputs = []
    {
        std::vector<float*> p;
        for (int c = 0; c < channels; ++c)
            p.push_back(memory.data() + (size_t) c * frames);
        return p;
    }();

    for (int note : { 24, 60, 67, 100 })
        engine.queueEvent(0x90, 0, (uint8_t) note, 100, 0);
    engine.queueEvent(0xE0, 0, 0x7f, 0x7f, 10);
    engine.queueEvent(0xB0, 0, 1, 127, 20);
    for (int block = 0; block < 6; ++block)
    {
        // Blocks 0 to 3 sound the held notes; the last two render their release.
        if (block == 4)
            for (int note : { 24, 60, 67, 100 })
                engine.queueEvent(0x80, 0, (uint8_t) note, 0, 0);
        engine.render(outputs.data(), channels, frames);
    }
    engine.releaseAllVoices(false, true);
}
