// The .kvx reader on arbitrary bytes, read from a real file as the plug-in reads
// it, once as written and once with the embedded flag flipped (both modes), then
// played briefly.

#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SilentDelegate delegate;
    static KInstrument& engine = []() -> KInstrument&
    {
        static KInstrument instance;
        instance.setDelegate(&delegate);
        instance.setSampleRate(48000.0f); // as a host does once, not per instrument
        return instance;
    }();

    std::vector<uint8_t> bytes(data, data + size);
    for (int mode = 0; mode < 2; ++mode)
    {
        if (mode == 1)
        {
            if (bytes.size() <= 8)
                break;
            bytes[8] = bytes[8] == 0 ? 1 : 0;
        }
        const std::string path = writeScratchFile(".kvx", bytes.data(), bytes.size());
        if (engine.loadFile(path))
            playBriefly(engine);
        std::string name;
        KInstrument::readFileHeader(path, mode == 1, name);
    }
    return 0;
}
