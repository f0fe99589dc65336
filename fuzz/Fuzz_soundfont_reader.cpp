// The SoundFont 2 reader on arbitrary bytes, and what an import does with what
// it read: every preset resolved into groups and zones, and every zone's
// sample frames taken out of the sample data.

#include "SoundFontImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto bank = SoundFontBank::read(data, size, error);
    if (bank == nullptr)
        return 0;
    long sum = 0;
    IgnoredFeatures ignored;
    for (size_t p = 0; p < bank->presets.size(); ++p)
        for (const auto& group : resolvePreset(*bank, p, ignored))
            for (const auto& zone : group.zones)
            {
                // The zone's points lie inside the frames it will be written with.
                const auto frames = zoneFrames(*bank, zone);
                const size_t count = frames.size() / (zone.rightSample >= 0 ? 2 : 1);
                if (zone.record.sampleEnd >= count || zone.record.sampleStart > zone.record.sampleEnd
                    || zone.record.loopEnd > count || zone.record.loopStart > zone.record.loopEnd)
                    __builtin_trap();
                for (const auto v : frames)
                    sum += v;
            }
    return sum == 42 ? 0 : 0;
}
