// An instrument opened back into files and built again: `kvxtool unpack`
// followed by `kvxtool build` gives the instrument the engine read before.

#include "Fixtures.h"
#include "KvxWriter.h"
#include "ZoneVoiceExtension.h"

#include <gtest/gtest.h>

namespace
{
int kvxtool(const juce::StringArray& arguments, juce::String& output)
{
    juce::StringArray command { TOLVANE_KVXTOOL };
    command.addArray(arguments);
    return runProgram(command, output);
}

// What `kvxtool info --json` shows, with the first frames of every zone.
juce::String infoOf(const std::string& path)
{
    juce::String output;
    EXPECT_EQ(kvxtool({ "info", path, "--json", "--frames", "64" }, output), 0) << output;
    return output;
}
} // namespace

TEST(KvxTool, UnpackThenBuildGivesBackTheInstrument)
{
    ScratchFolder scratch;
    // A 24-bit stereo sample, stored as floats in the instrument, with a
    // loop, voice settings and a picture; on disk and embedded.
    ASSERT_TRUE(writeWav(scratch.path("deep.wav"), countingWav(3000, 2, 24)));
    const auto plain = writeCountingWav(scratch, "plain.wav", 500);
    auto described = instrumentWith({ { scratch.path("deep.wav"), plain }, { plain } }, false);
    described.record.stream16Bit = described.record.storedStream16Bit = 0;
    described.image = { 0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3 };
    described.info = "Two groups, one shared sample";
    described.groups[0].zones[0].record.loopMode = LoopMode::loop;
    described.groups[0].zones[0].record.loopStart = 1000;
    described.groups[0].zones[0].record.loopEnd = 2000;
    described.groups[0].zones[1].record.lowKey = 70;
    ZoneVoiceSettings voice;
    voice.filter = true;
    voice.filterCutoffCents = 7000.0f;
    voice.volumeHoldMs = 25.0f;
    ZoneVoiceExtension::write(described.groups[0].zones[0].record, voice);
    const auto onDisk = writeInstrument(scratch, "disk.kvx", described);
    described.samplesEmbedded = true;
    const auto embedded = writeInstrument(scratch, "embedded.kvx", described);

    struct Case { const char* what; std::string instrument; };
    for (const auto& c : { Case { "samples on disk, float storage", onDisk },
                           Case { "embedded, float storage", embedded },
                           Case { "the demo: embedded, 16-bit", juce::File(TOLVANE_DEMO_DIR).getChildFile("Tolvane Demo.kvx").getFullPathName().toStdString() } })
    {
        const auto folder = scratch.path(std::string("unpacked ") + c.what);
        juce::String output;
        ASSERT_EQ(kvxtool({ "unpack", c.instrument, folder }, output), 0) << c.what << ": " << output;
        EXPECT_FALSE(output.contains("warning")) << output;
        // Built beside the original, so that references on disk point where they did.
        const auto rebuilt = juce::File(c.instrument).getSiblingFile("rebuilt.kvx").getFullPathName().toStdString();
        ASSERT_EQ(kvxtool({ "build", folder + "/manifest.json", rebuilt }, output), 0) << c.what << ": " << output;
        EXPECT_EQ(infoOf(rebuilt), infoOf(c.instrument)) << c.what;
        juce::File(rebuilt).deleteFile();
    }

    // A sample on disk is copied as it was, byte for byte.
    EXPECT_EQ(readFileBytes(scratch.path("unpacked samples on disk, float storage/Samples/deep.wav")), readFileBytes(scratch.path("deep.wav")));

    // Refusals leave nothing behind: a folder in use, a sample that is missing.
    juce::String output;
    EXPECT_EQ(kvxtool({ "unpack", onDisk, scratch.path("unpacked embedded, float storage") }, output), 1);
    EXPECT_TRUE(output.contains("is not an empty folder")) << output;
    ASSERT_TRUE(juce::File(plain).deleteFile());
    EXPECT_EQ(kvxtool({ "unpack", onDisk, scratch.path("incomplete") }, output), 1);
    EXPECT_TRUE(output.contains("sample not found: ") && output.contains("plain.wav")) << output;
    EXPECT_FALSE(juce::File(scratch.path("incomplete")).exists());
}
