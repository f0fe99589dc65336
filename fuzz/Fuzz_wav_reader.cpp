// The WAV reader on arbitrary bytes, through a zone as a load uses it: attach,
// validate and preload, in both storage kinds (16-bit integers held whole,
// floats streamed), then the stream filled on from where it continues.

#include "FuzzSupport.h"

#include <cstring>
#include <vector>

namespace
{
// One engine per storage kind, destroyed at exit before the engine services.
struct StorageEngine
{
    explicit StorageEngine(bool int16)
    {
        engine.record.stream16Bit = int16 ? 1 : 0;
        engine.record.diskStreaming = int16 ? 0 : 1;
        engine.record.streamBufferFrames = 1024;
    }
    KInstrument engine;
};

KInstrument& engineFor(bool int16)
{
    static StorageEngine whole16(true), streamedFloat(false);
    return int16 ? whole16.engine : streamedFloat.engine;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = writeScratchFile(".wav", data, size);
    for (const bool int16 : { true, false })
    {
        Zone zone(&engineFor(int16));
        if (! zone.attachSource(path, nullptr, 0))
            continue;
        // A record as a file could leave it: loop points anywhere, crossfaded.
        zone.record.loopMode = LoopMode::loop;
        zone.record.sampleStart = size % 7;
        zone.record.loopStart = size % 5;
        zone.record.loopEnd = size * 3;
        zone.record.loopCrossfade = (int32_t) (size % 4);
        zone.validateAndPreload();
        if (! int16)
        {
            std::vector<float> buffer((size_t) zone.bufferFrames() * 2);
            uint64_t next = zone.streamContinuationFrame();
            for (int fill = 0; fill < 3; ++fill)
                next = zone.fillStream(next, buffer.data());
        }
    }
    return 0;
}
