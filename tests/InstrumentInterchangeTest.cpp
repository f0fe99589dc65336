// Instruments made from files and opened back into them: a folder of samples
// mapped by its names, and `kvxtool unpack` followed by `kvxtool build`
// giving back the instrument the engine read before.

#include "Fixtures.h"
#include "KvxWriter.h"
#include "SampleFolderMap.h"
#include "WavWriter.h"
#include "ZoneVoiceExtension.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <set>
#ifndef _WIN32
 #include <sys/stat.h>
#endif

namespace
{
// Prepends the tool's path to the arguments, so callers pass only the subcommand and its operands.
// The returned exit status is 0 when the tool did its work and 1 when it refused, and the tests
// search the printed text for warnings and reasons.
int kvxtool(const juce::StringArray& arguments, juce::String& output)
{
    juce::StringArray command { TOLVANE_KVXTOOL };
    command.addArray(arguments);
    return runProgram(command, output);
}

// What `kvxtool info --json` shows, with the first frames of every zone.
juce::String infoOf(const std::string& path)
{
    // The check is an EXPECT because the ASSERT macros return nothing and cannot be used in a
    // function that has a result. After a failed run the text still goes back to the caller, whose
    // own comparison then fails too.
    juce::String output;
    EXPECT_EQ(kvxtool({ "info", path, "--json", "--frames", "64" }, output), 0) << output;
    return output;
}

// Two groups sharing a sample; a 24-bit stereo sample stored as floats, with
// a loop and voice settings; a picture. On disk, or embedded.
KvxDescription variedInstrument(const ScratchFolder& scratch)
{
    // 3000 frames leave room for the loop from 1000 to 2000 set below.
    EXPECT_TRUE(writeWav(scratch.path("deep.wav"), countingWav(3000, 2, 24)));
    const auto plain = writeCountingWav(scratch, "plain.wav", 500);
    // Group 0 holds deep.wav and plain.wav, group 1 holds plain.wav twice, so one file is used by
    // three zones in two groups.
    auto described = instrumentWith({ { scratch.path("deep.wav"), plain }, { plain, plain } }, false);
    described.record.stream16Bit = described.record.storedStream16Bit = 0;
    // The eight bytes of the PNG signature and three arbitrary ones: enough to be carried along as
    // a picture, though no decoder would accept it.
    described.image = { 0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3 };
    described.info = "Two groups, one shared sample";
    // A reference into the description, so the settings below change the instrument that is
    // returned and not a copy of the zone.
    auto& looped = described.groups[0].zones[0].record;
    looped.loopMode = LoopMode::loop;
    looped.loopStart = 1000;
    looped.loopEnd = 2000;
    looped.gainDb = -3.5f;
    looped.pan = 0.25f;
    // More than a semitone on purpose. A round trip that moved 100 cents into the root key would
    // sound the same, but the SFZ test compares rootKey and fineTuneCents separately and would
    // notice.
    looped.fineTuneCents = -130.0f;
    described.groups[0].zones[1].record.lowKey = 70;
    described.groups[0].zones[1].record.highVelocity = 90;
    described.groups[1].record.playback = Playback::roundRobin;
    ZoneVoiceSettings voice;
    voice.filter = true;
    voice.filterCutoffCents = 7000.0f;
    voice.volumeHoldMs = 25.0f;
    // The voice settings travel inside the zone's record, so they have to be complete before this
    // call; later changes to `voice` would not reach the instrument.
    ZoneVoiceExtension::write(looped, voice);
    return described;
}
} // namespace

// Compares the JSON description of each instrument before unpacking and after building, including
// its first 64 frames per zone, instead of comparing the .kvx files themselves. The refusals come
// last because they need a folder the loop has filled and destroy a sample the loop still uses.
TEST(KvxTool, UnpackThenBuildGivesBackTheInstrument)
{
    ScratchFolder scratch;
    auto described = variedInstrument(scratch);
    const auto plain = scratch.path("plain.wav");
    const auto onDisk = writeInstrument(scratch, "disk.kvx", described);
    // Flipped only after disk.kvx is written, so that the two instruments differ in where their
    // samples live and in nothing else.
    described.samplesEmbedded = true;
    const auto embedded = writeInstrument(scratch, "embedded.kvx", described);

    struct Case { const char* what; std::string instrument; };
    // The labels are also folder names: `what` becomes part of the unpack path, and the checks
    // after the loop spell out two of those paths. Renaming a case means changing them too.
    for (const auto& c : { Case { "samples on disk, float storage", onDisk },
                           Case { "embedded, float storage", embedded },
                           Case { "the demo: embedded, 16-bit", juce::File(TOLVANE_DEMO_DIR).getChildFile("Tolvane Demo.kvx").getFullPathName().toStdString() } })
    {
        const auto folder = scratch.path(std::string("unpacked ") + c.what);
        juce::String output;
        ASSERT_EQ(kvxtool({ "unpack", c.instrument, folder }, output), 0) << c.what << ": " << output;
        // Looked for separately, because an exit status of 0 alone would not show that the tool
        // had something to complain about.
        EXPECT_FALSE(output.contains("warning")) << output;
        // Built beside the original, so that references on disk point where they did.
        const auto rebuilt = juce::File(c.instrument).getSiblingFile("rebuilt.kvx").getFullPathName().toStdString();
        ASSERT_EQ(kvxtool({ "build", folder + "/manifest.json", rebuilt }, output), 0) << c.what << ": " << output;
        // An EXPECT, so that a difference still lets the loop reach the deletion below and go on
        // to the next case.
        EXPECT_EQ(infoOf(rebuilt), infoOf(c.instrument)) << c.what;
        // The first two cases rebuild to the same path in the scratch folder, and the demo's
        // rebuilt file lands in the demo directory itself, so each round clears away its own file.
        juce::File(rebuilt).deleteFile();
    }

    // A sample on disk is copied as it was, byte for byte.
    EXPECT_EQ(readFileBytes(scratch.path("unpacked samples on disk, float storage/Samples/deep.wav")), readFileBytes(scratch.path("deep.wav")));

    // Refusals leave nothing behind: a folder in use, a sample that is missing.
    juce::String output;
    // The target is the folder the second case unpacked into, so it already holds a manifest.
    EXPECT_EQ(kvxtool({ "unpack", onDisk, scratch.path("unpacked embedded, float storage") }, output), 1);
    EXPECT_TRUE(output.contains("is not an empty folder")) << output;
    // From here on disk.kvx refers to a file that is gone. deep.wav is still there, so the refusal
    // is about one missing sample among others that can be found.
    ASSERT_TRUE(juce::File(plain).deleteFile());
    EXPECT_EQ(kvxtool({ "unpack", onDisk, scratch.path("incomplete") }, output), 1);
    EXPECT_TRUE(output.contains("sample not found: ") && output.contains("plain.wav")) << output;
    // Checks that the folder itself was not left behind, even though one of the instrument's two
    // samples could have been copied.
    EXPECT_FALSE(juce::File(scratch.path("incomplete")).exists());
}

namespace
{
// A recorded note: a tone with two overtones at `midiNote` (fractions are
// cents off the key), fading in and out, in the project's own WAV writer.
void writeNote(const juce::File& file, double midiNote, double seconds = 0.6, int rate = 48000)
{
    WavDescription wav;
    wav.sampleRate = rate;
    // Equal temperament with key 69 at 440 Hz: 60 gives about 261.6 Hz, and 57.3, which is 30
    // cents above key 57, about 223.8 Hz.
    const double hz = 440.0 * std::pow(2.0, (midiNote - 69.0) / 12.0);
    // The default 0.6 seconds at 48000 Hz makes 28800 frames, the count the folder test expects to
    // read back from the converted AIFF.
    const int frames = (int) (seconds * rate);
    for (int i = 0; i < frames; ++i)
    {
        // Rises over the first 10 ms and falls over the last 50 ms, held at 1 between. At 5 ms it
        // is 0.5, and 25 ms before the end it is 0.5 again, so the note starts and stops without a
        // click.
        const double t = (double) i / rate, fade = std::min(1.0, std::min(t / 0.01, (seconds - t) / 0.05));
        // The three partials add up to at most 1.75, and times 0.3 that is 0.525, so the tone
        // cannot clip in either format.
        wav.samples.push_back(fade * 0.3 * (std::sin(2 * M_PI * hz * t) + 0.5 * std::sin(4 * M_PI * hz * t) + 0.25 * std::sin(6 * M_PI * hz * t)));
    }
    // Lets callers name files in folders that do not exist yet, down to the deeply nested one in
    // the clash test.
    file.getParentDirectory().createDirectory();
    if (! file.hasFileExtension("aif"))
    {
        ASSERT_TRUE(writeWav(file.getFullPathName().toStdString(), wav)) << file.getFullPathName();
        return;
    }
    juce::AudioBuffer<float> tone(1, frames);
    for (int i = 0; i < frames; ++i)
        tone.setSample(0, i, (float) wav.samples[(size_t) i]);
    juce::AiffAudioFormat aiff;
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // JUCE's writer takes over the stream only if it is created, so the pointer is lent here and
    // given up after the null check. Released earlier, the stream would leak on failure; not
    // released at all, it would be deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer(aiff.createWriterFor(stream.get(), rate, 1, 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    // The AIFF header gets its final sizes when the writer is destroyed, so the file is complete
    // only once this function has returned.
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, frames));
}

// Finds a sample by its exact file name, case included, and returns null if the folder map has
// none. The pointer leads into map.samples and holds only as long as that list is left alone.
const MappedSample* mapped(const FolderMap& map, const juce::String& name)
{
    for (const auto& s : map.samples)
        if (s.name == name)
            return &s;
    return nullptr;
}
} // namespace

TEST(SampleFolders, NamesMapToKeysLayersRoundRobinsAndReleases)
{
    ScratchFolder scratch;
    // Key and velocity ranges include both ends, and roundRobin counts from 0, so rr1 is 0. `root`
    // does double duty: it is the expected key and also the pitch of the tone written for the
    // file.
    struct Expected { const char* name; int root, lowKey, highKey, lowVelocity, highVelocity, roundRobin; bool release; };
    // The octave number given to middle C decides what a note name means: C3 is key 60 in the
    // first case but would be 48 under the other two.
    struct Case { const char* folder; int middleCOctave; std::vector<Expected> expected; };
    // Neighbouring roots split at their midpoint, with the midpoint going to the lower one: 60 and
    // 64 meet at 62, 64 and 70 at 67, 0 and 66 at 33. The outermost zones reach 0 and 127. Two
    // dynamics split the velocities into 0 to 63 and 64 to 127, three v-layers end at 42, 84 and
    // 127. The lone release sample covers all keys and velocities, so it takes no part in
    // splitting the attack samples.
    const std::vector<Case> cases {
        // Note names in mixed case with middle C called C3, dynamics, round robins and a release sample.
        { "Upright", 3, { { "Upright_C3_pp_rr1.wav", 60, 0, 62, 0, 63, 0, false }, { "Upright_C3_FF_RR2.wav", 60, 0, 62, 64, 127, 1, false },
                          { "upright_e3_pp_rr2.wav", 64, 63, 67, 0, 63, 1, false }, { "Upright_Bb3_ff_rr1.wav", 70, 68, 127, 64, 127, 0, false },
                          { "Upright_C3_rel.aif", 60, 0, 127, 0, 127, 0, true } } },
        // MIDI numbers and the velocity each layer reaches.
        { "Kawai", 4, { { "Kawai 048 vel64.wav", 48, 0, 54, 0, 64, 0, false }, { "Kawai 060 vel127.wav", 60, 55, 127, 65, 127, 0, false } } },
        // v-layers split evenly, C-1 and sharps.
        { "Layers", 4, { { "Tine-C-1-v1.wav", 0, 0, 33, 0, 42, 0, false }, { "Tine-F#4-v3.wav", 66, 34, 127, 85, 127, 0, false } } },
    };
    // The rest of each folder, not checked one by one but needed for the expected ranges: without
    // Tine-C-1-v2.wav, for example, its key would have two layers and v1 would not end at 42.
    const std::vector<std::string> alsoWritten { "Upright/Upright_C3_pp_rr2.wav", "Upright/Upright_C3_FF_rr1.wav", "Upright/upright_e3_pp_rr1.wav",
                                                 "Upright/Upright_E3_ff_rr1.wav", "Upright/Upright_E3_ff_rr2.wav", "Upright/Upright_Bb3_pp_rr1.wav",
                                                 "Upright/Upright_Bb3_pp_rr2.wav", "Upright/Upright_Bb3_ff_rr2.wav",
                                                 "Kawai/Kawai 048 vel127.wav", "Kawai/Kawai 060 vel64.wav", "Layers/Tine-C-1-v2.wav",
                                                 "Layers/Tine-F#4-v1.wav", "Layers/Tine-C-1-v3.wav" };
    for (const auto& c : cases)
        for (const auto& e : c.expected)
            writeNote(scratch.folder().getChildFile(c.folder).getChildFile(e.name), e.root);
    // Each of these sounds key 60 whatever its name says. The expected splits hold only if the
    // name outranks the pitch heard in the file.
    for (const auto& name : alsoWritten)
        writeNote(scratch.folder().getChildFile(name), 60);

    for (const auto& c : cases)
    {
        FolderMapOptions options;
        options.middleCOctave = c.middleCOctave;
        FolderMap map;
        std::string error;
        ASSERT_TRUE(mapSampleFolder(scratch.folder().getChildFile(c.folder), options, map, error)) << error;
        // The message is evaluated only when the check fails, and then at least one of the two
        // lists has a first line to show. Taking element 0 outside the message would read from an
        // empty list.
        EXPECT_TRUE(map.problems.empty() && map.skipped.empty()) << c.folder << ": " << (map.problems.empty() ? map.skipped : map.problems)[0];
        for (const auto& e : c.expected)
        {
            const auto* s = mapped(map, e.name);
            // Stops the test here, since the checks that follow read through the pointer.
            ASSERT_NE(s, nullptr) << e.name;
            EXPECT_EQ(s->rootKey, e.root) << e.name;
            EXPECT_EQ(std::make_pair(s->lowKey, s->highKey), std::make_pair(e.lowKey, e.highKey)) << e.name;
            EXPECT_EQ(std::make_pair(s->lowVelocity, s->highVelocity), std::make_pair(e.lowVelocity, e.highVelocity)) << e.name;
            EXPECT_EQ(s->roundRobin, e.roundRobin) << e.name;
            EXPECT_EQ(s->release, e.release) << e.name;
        }
    }

    // Built by the tool: round robins in one group the engine cycles through,
    // the last round first so that a key's first note plays round robin 1;
    // releases in a group of their own.
    juce::String output;
    const auto built = scratch.path("Upright.kvx");
    // The command line takes the name of middle C where the mapper takes an octave number; C3 here
    // stands for the 3 used above, so both runs read the names alike.
    ASSERT_EQ(kvxtool({ "build", scratch.path("Upright"), built, "--middle-c", "C3", "--name", "Upright Piano" }, output), 0) << output;
    const auto info = juce::JSON::parse(infoOf(built));
    EXPECT_EQ(info["name"].toString(), "Upright Piano");
    ASSERT_EQ(info["groups"].size(), 2);
    EXPECT_EQ((int) info["groups"][0]["record"]["playback"], 1);
    EXPECT_EQ((int) info["groups"][0]["zones"][0]["record"]["lowVelocity"], 0);
    // Three roots, two dynamics and two rounds make twelve zones in this group. The six of rr2
    // take places 0 to 5, so place 6 is the first of rr1.
    EXPECT_TRUE(info["groups"][0]["zones"][0]["reference"].toString().contains("rr2")) << info["groups"][0]["zones"][0]["reference"].toString();
    EXPECT_TRUE(info["groups"][0]["zones"][6]["reference"].toString().contains("rr1"));
    EXPECT_EQ((int) info["groups"][1]["record"]["releaseTrigger"], 1);
    EXPECT_EQ(info["activeGroups"].size(), 2);
    // The AIFF sample was converted beside the instrument.
    EXPECT_EQ(info["groups"][1]["zones"][0]["reference"].toString(), "Samples\\Upright_C3_rel.wav");
    // 0.6 seconds at 48000 Hz, so the conversion kept the length and the rate of the AIFF.
    EXPECT_EQ((int) info["groups"][1]["zones"][0]["frameCount"], 28800);
}

TEST(SampleFolders, UnnamedNotesClashesAndStrangeEntries)
{
    ScratchFolder scratch;
    const auto folder = scratch.folder().getChildFile("Flute");
    // Pitches are fractional MIDI keys. A lone letter, as in "sustain A", has no octave and must
    // not be taken for a note name, so these files can be placed only by listening to them.
    struct Unnamed { const char* name; double pitch; };
    const Unnamed unnamed[] = { { "Flute sustain A.wav", 57.3 }, { "Flute sustain B.wav", 69.62 }, { "Flute sustain high.wav", 95.85 } };
    for (const auto& u : unnamed)
        writeNote(folder.getChildFile(u.name), u.pitch, 1.0);
    writeNote(folder.getChildFile("Flute_C4.wav"), 60);
    // Names the same key as Flute_C4.wav in another style, with default options where C4 is 60.
    // Nothing in either name tells the two apart by layer or round, which makes the clash.
    writeNote(folder.getChildFile("Flute 060.wav"), 60);
    WavDescription silence;
    // Readable audio with nothing to hear: the file gets past the format check and fails only when
    // a pitch is looked for.
    silence.samples.assign(48000, 0.0);
    ASSERT_TRUE(writeWav(folder.getChildFile("Breath.wav").getFullPathName().toStdString(), silence));
    // A .wav by name only, so the content has to be looked at before the file counts as a sample.
    ASSERT_TRUE(folder.getChildFile("readme.wav").replaceWithText("not a sample"));
#ifndef _WIN32 // FIFOs and links
    // Opening a FIFO for reading waits until somebody writes to it, so a mapper that opened files
    // before checking their kind would hang here.
    ASSERT_EQ(::mkfifo(folder.getChildFile("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    writeNote(juce::File(scratch.path("outside.wav")), 64);
    // The target is a proper recording of key 64 outside the folder, so being a link is the only
    // reason to skip it.
    ASSERT_TRUE(juce::File(scratch.path("outside.wav")).createSymbolicLink(folder.getChildFile("elsewhere.wav"), true));
#endif
    auto deep = folder;
    // Four names of 255 characters with their separators make 1023 bytes, and "/Flute_D4.wav"
    // brings the relative path to 1036, over the limit of 1024 although no single name is too long
    // for common file systems.
    for (int level = 0; level < 4; ++level)
        deep = deep.getChildFile(juce::String::repeatedString("x", 255));
    writeNote(deep.getChildFile("Flute_D4.wav"), 62);

    FolderMap map;
    std::string error;
    ASSERT_TRUE(mapSampleFolder(folder, {}, map, error)) << error;
    for (const auto& u : unnamed)
    {
        const auto* s = mapped(map, u.name);
        ASSERT_NE(s, nullptr) << u.name;
        // Makes sure the root was heard and not read out of the name by accident.
        EXPECT_EQ(s->rootFrom, MappedSample::RootFrom::pitch);
        // The zone's key and fine tune play the recording's pitch within 10 cents.
        EXPECT_NEAR(s->rootKey - s->fineTuneCents / 100.0, u.pitch, 0.10) << u.name;
        EXPECT_GT(s->confidence, 0.9);
    }
    // Gathered into a JUCE list so the lines can be joined and searched as one text; the order in
    // which entries were skipped does not matter.
    const juce::StringArray skipped = [&] { juce::StringArray a; for (const auto& l : map.skipped) a.add(l); return a; }();
    std::vector<std::string> expectedLines { "Breath.wav: names no note and no pitch could be found", "readme.wav: not audio", "a name longer than 1024 bytes" };
#ifndef _WIN32
    expectedLines.insert(expectedLines.end(), { "pipe.wav: not a regular file", "elsewhere.wav: a link" });
#endif
    for (const auto& expected : expectedLines)
        EXPECT_TRUE(skipped.joinIntoString("\n").contains(expected)) << expected << "\n" << skipped.joinIntoString("\n");
    // A clash is listed as a problem while mapSampleFolder still returns true. It is then up to
    // the caller to refuse, as the tool does below.
    ASSERT_EQ(map.problems.size(), 1u);
    EXPECT_TRUE(juce::String(map.problems[0]).contains("clash: Flute 060.wav, Flute_C4.wav all map to key 60")) << map.problems[0];

    // The tool refuses the clash in one line and writes nothing; told to take
    // the first, it builds.
    juce::String output;
    EXPECT_EQ(kvxtool({ "build", folder.getFullPathName(), scratch.path("Flute.kvx") }, output), 1);
    EXPECT_TRUE(output.contains("clash: ")) << output;
    EXPECT_FALSE(juce::File(scratch.path("Flute.kvx")).exists());
    EXPECT_EQ(kvxtool({ "build", folder.getFullPathName(), scratch.path("Flute.kvx"), "--take-first" }, output), 0) << output;
    // Three samples placed by pitch plus one of the two that clashed. The skipped entries do not
    // stop the build and add no zones.
    EXPECT_EQ(juce::JSON::parse(infoOf(scratch.path("Flute.kvx")))["groups"][0]["zones"].size(), 4);

    // Bounded: a folder of more samples than allowed is refused whole.
    FolderMapOptions few;
    // The folder holds five samples that can be mapped, so a limit of 3 is exceeded without
    // writing more files.
    few.maximumFiles = 3;
    EXPECT_FALSE(mapSampleFolder(folder, few, map, error));
    EXPECT_TRUE(juce::String(error).contains("more than 3 samples")) << error;
}

// Goes from .kvx to SFZ text and back, then compares zone by zone. Unlike the unpack test it
// cannot ask for identical descriptions, because SFZ keeps some values in another place or as
// rounded decimals.
TEST(KvxTool, ExportedSfzImportsBackToTheSameZones)
{
    ScratchFolder scratch;
    auto described = variedInstrument(scratch);
    described.samplesEmbedded = true;
    const auto varied = writeInstrument(scratch, "varied.kvx", described);
    const auto demo = juce::File(TOLVANE_DEMO_DIR).getChildFile("Tolvane Demo.kvx").getFullPathName().toStdString();

    // The opcodes written, all of the SFZ 1 and 2 lists.
    const std::set<juce::String> known { "sw_lokey", "sw_hikey", "sw_default", "sw_last", "group_label", "trigger", "lochan", "hichan", "loprog", "hiprog",
                                         "lokey", "hikey", "lovel", "hivel", "pitch_keycenter", "pitch_keytrack", "transpose", "tune", "volume", "pan",
                                         "amp_veltrack", "offset", "end", "loop_mode", "loop_start", "loop_end", "ampeg_attack", "ampeg_hold",
                                         "ampeg_decay", "ampeg_sustain", "ampeg_release", "group", "off_by", "seq_length", "seq_position", "lorand",
                                         "hirand", "fil_type", "cutoff", "resonance", "sample" };
    for (const auto& instrument : { varied, demo })
    {
        // Both exports share one folder and are told apart by the instrument's own file name.
        const auto sfz = scratch.path("export/" + juce::File(instrument).getFileNameWithoutExtension().toStdString() + ".sfz");
        juce::String output;
        ASSERT_EQ(kvxtool({ "export-sfz", instrument, sfz }, output), 0) << output;
        // Reads what follows the header's closing bracket and stops at "sample=", because a
        // sample's file name may contain spaces and would fall apart into tokens that are no
        // opcodes.
        for (const auto& line : juce::StringArray::fromLines(juce::File(sfz).loadFileAsString()))
            for (const auto& token : juce::StringArray::fromTokens(line.fromFirstOccurrenceOf(">", false, false).upToFirstOccurrenceOf("sample=", false, false), " ", ""))
                if (token.containsChar('='))
                    EXPECT_EQ(known.count(token.upToFirstOccurrenceOf("=", false, false)), 1u) << token;

        const auto back = sfz + ".kvx";
        ASSERT_EQ(kvxtool({ "import", sfz, back }, output), 0) << output;
        const auto before = juce::JSON::parse(infoOf(instrument)), after = juce::JSON::parse(infoOf(back));
        // An ASSERT, as the loops below use the same group index on both sides.
        ASSERT_EQ(after["groups"].size(), before["groups"].size()) << instrument;
        for (int g = 0; g < before["groups"].size(); ++g)
        {
            const auto& zonesBefore = before["groups"][g]["zones"];
            const auto& zonesAfter = after["groups"][g]["zones"];
            ASSERT_EQ(zonesAfter.size(), zonesBefore.size()) << instrument << " group " << g;
            EXPECT_EQ((int) after["groups"][g]["record"]["playback"], (int) before["groups"][g]["record"]["playback"]);
            for (int z = 0; z < zonesBefore.size(); ++z)
            {
                // The group's gain is the zones' in SFZ.
                const auto level = [&](const juce::var& info, const juce::var& zone)
                { return (double) zone["record"]["gainDb"] + (double) info["groups"][g]["record"]["groupGainDb"]; };
                EXPECT_NEAR(level(after, zonesAfter[z]), level(before, zonesBefore[z]), 1e-3) << instrument << " group " << g << " zone " << z;
                // Numbers pass through decimal text on the way, hence the small tolerance; for
                // keys, velocities and frame positions it still means equality.
                for (const char* field : { "lowKey", "highKey", "lowVelocity", "highVelocity", "rootKey", "loopMode", "loopStart", "loopEnd",
                                           "sampleEnd", "pan", "fineTuneCents" })
                    EXPECT_NEAR((double) zonesAfter[z]["record"][field], (double) zonesBefore[z]["record"][field], 1e-3)
                        << instrument << " group " << g << " zone " << z << " " << field;
                // The first 64 frames have to match exactly, so the export may not change the
                // sample data it writes out.
                EXPECT_EQ(zonesAfter[z]["frames"], zonesBefore[z]["frames"]) << instrument << " group " << g << " zone " << z;
            }
        }
    }
}

namespace
{
// Checks `value` against the parts of JSON Schema the manifest's schema uses
// (types, properties, additionalProperties, items, required); the first
// mismatch, or empty.
juce::String mismatch(const juce::var& value, const juce::var& schema, const juce::String& where)
{
    // The type may be one name or a list of names. With neither, the list stays empty and any kind
    // of value passes the type check.
    juce::StringArray types;
    if (auto* list = schema["type"].getArray())
        for (const auto& t : *list)
            types.add(t.toString());
    else if (schema.hasProperty("type"))
        types.add(schema["type"].toString());
    const juce::String kind = value.isBool() ? "boolean" : value.isString() ? "string" : value.isArray() ? "array"
                            : value.getDynamicObject() != nullptr ? "object" : (value.isInt() || value.isInt64()) ? "integer" : "number";
    // A whole number also satisfies "number", but not the other way round: 3 passes where a number
    // is asked for, 3.5 fails where an integer is.
    if (! types.isEmpty() && ! types.contains(kind) && ! (kind == "integer" && types.contains("number")))
        return where + " is " + kind;
    if (auto* object = value.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
        {
            const auto key = property.name.toString();
            // Unknown keys always count as a mismatch, whatever the schema says about
            // additionalProperties. That is what catches misspelled settings.
            if (! schema["properties"].hasProperty(key))
                return where + "." + key + " is not in the schema";
            if (auto found = mismatch(property.value, schema["properties"][key.toRawUTF8()], where + "." + key); found.isNotEmpty())
                return found;
        }
        // Runs after the properties, so a misspelled required key is reported as unknown before it
        // is reported as missing.
        if (auto* required = schema["required"].getArray())
            for (const auto& key : *required)
                if (! object->hasProperty(key.toString()))
                    return where + " lacks " + key.toString();
    }
    // One `items` schema applies to every element, and the index goes into the path so that the
    // failing zone can be found.
    if (auto* items = value.getArray())
        for (int i = 0; i < items->size(); ++i)
            if (auto found = mismatch(items->getReference(i), schema["items"], where + "[" + juce::String(i) + "]"); found.isNotEmpty())
                return found;
    return {};
}
} // namespace

TEST(KvxTool, TheSchemaInTheDocsIsTheOneBuildsReadAndWrittenManifestsFollowIt)
{
    juce::String output;
    ASSERT_EQ(kvxtool({ "schema" }, output), 0);
    const auto documented = juce::File(TOLVANE_TEST_SOURCE_DIR).getSiblingFile("docs").getChildFile("manifest.schema.json");
    // Both sides are parsed and printed again, so indentation and line ends do not count, while
    // the order of the keys still does.
    EXPECT_EQ(juce::JSON::toString(juce::JSON::parse(output)), juce::JSON::toString(juce::JSON::parse(documented.loadFileAsString())))
        << "docs/manifest.schema.json is out of date: write it with kvxtool schema";
    const auto schema = juce::JSON::parse(output);

    ScratchFolder scratch;
    ASSERT_EQ(kvxtool({ "unpack", juce::File(TOLVANE_DEMO_DIR).getChildFile("Tolvane Demo.kvx").getFullPathName(), scratch.path("demo") }, output), 0);
    writeNote(scratch.folder().getChildFile("notes/Lead_A3_rr1.wav"), 57);
    writeNote(scratch.folder().getChildFile("notes/Lead_A3_rr2.wav"), 57);
    // Leaves manifest.json inside the mapped folder, where the loop below picks it up. The two
    // manifests thus come from different commands, unpack and map.
    ASSERT_EQ(kvxtool({ "map", scratch.path("notes") }, output), 0) << output;
    for (const char* manifest : { "demo/manifest.json", "notes/manifest.json" })
        EXPECT_EQ(mismatch(juce::JSON::parse(juce::File(scratch.path(manifest))), schema, "manifest"), "") << manifest;
    // The counter-check: a `mismatch` that found nothing wrong with anything would pass the loop
    // above but fail here, on "lowkey" in lower case.
    EXPECT_NE(mismatch(juce::JSON::parse(R"({ "groups": [ { "zones": [ { "sample": "a.wav", "lowkey": 3 } ] } ] })"), schema, "manifest"), "");
}
