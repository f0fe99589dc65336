// The SFZ reader on arbitrary text: comments, #define and #include lines,
// headers and opcodes. The text is written to a file of its own (includes are
// looked for beside it) and read into regions.

#include "SfzDocument.h"

#include <juce_core/juce_core.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const juce::File folder = juce::File::createTempFile("sfz-fuzz");
    static const bool made = folder.createDirectory().wasOk();
    if (! made)
        return 0;
    const auto file = folder.getChildFile("instrument.sfz");
    if (! file.replaceWithData(data, size))
        return 0;
    SfzDocument document;
    std::string error;
    if (readSfzDocument(file, document, error))
        for (const auto& region : document.regions)
            for (const auto& [name, value] : region.opcodes)
                if (name.empty())
                    __builtin_trap(); // an opcode always has a name
    return 0;
}
