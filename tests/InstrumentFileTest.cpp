// Reading .kvx files: valid and malformed files, shared embedded blocks, group
// activation, the missing-sample questions, cancellation, sample paths, and the
// authoring tool's own view of a file.

#include "BuiltInLayout.h"
#include "Fixtures.h"
#include "InstrumentInfo.h"
#include "KInstrument.h"
#include "SamplePaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

namespace
{
// Stands in for the host during a load. It records the questions and the progress calls, and
// steers the load through two settings: the fixed answer to missing-sample questions and the group
// at which to cancel.
struct Host : KVXDelegate
{
    std::vector<std::string> questions;
    std::string answer;                 // given to every missing-sample question
    int cancelAtGroup = -1;             // loadProgress answers false at this group's first zone
    std::vector<std::string> progressGroups;

    bool loadProgress(float, const char* group, const char*) override
    {
        // The group name is recorded before the cancel check, so the call that stops the load is
        // in the list too.
        progressGroups.push_back(group);
        // The comparison relies on the fixture naming its groups "Group 0", "Group 1" and so on.
        // The default of -1 fails the first test, so the load then never gets cancelled.
        return ! (cancelAtGroup >= 0 && std::string(group) == "Group " + std::to_string(cancelAtGroup));
    }
    void groupsChanged() override {}
    void locateMissingSample(const char* path, char* reply, size_t capacity) override
    {
        // The path arrives already resolved against the instrument's folder, not as the bare
        // reference stored in the file.
        questions.push_back(path);
        // strncpy fills the rest with zeros, so the default empty answer clears the first capacity
        // - 1 bytes and reads as "not found". The last byte is not written here.
        std::strncpy(reply, answer.c_str(), capacity - 1);
    }
    void settingsChanged() override {}
};

// Little-endian int32 at a byte offset.
void put32(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    // Copies the value in the machine's own byte order, which matches the file only on a
    // little-endian machine. The vector is not grown, so at + 4 must lie within it.
    std::memcpy(bytes.data() + at, &value, 4);
}

// Offsets in a file written from instrumentWith(): after magic, version and flag
// come the name "Fixture", the vendor "Tests" and the record.
constexpr size_t nameAt = 9;
// 9 + 8 + 6 = 23: "Fixture" and "Tests" take 7 and 5 letters plus a terminating zero each. Another
// name or vendor in instrumentWith() moves this and each offset built on it.
constexpr size_t recordAt = nameAt + 8 + 6;
constexpr size_t infoAt = recordAt + sizeof(InstrumentRecord);
// The info text is empty in these files, so it takes just its terminating zero.
constexpr size_t imageLengthAt = infoAt + 1;
// The image is empty as well, so the layout text follows its 4-byte length directly. A test that
// sets info or image can't use the offsets after them.
constexpr size_t layoutAt = imageLengthAt + 4;

// Common ground for the load tests: a folder, one WAV and an engine. The engine lives as long as
// the fixture, so a test that loads several files also checks what one load leaves behind for the
// next.
struct LoadedFixture
{
    LoadedFixture()
    {
        // In a counting WAV frame i holds i / 32768 on the left, so a value read back tells which
        // frame it came from. The 300 frames make 299 the last valid index.
        wav = writeCountingWav(scratch, "tone.wav", 300);
    }

    std::vector<uint8_t> bytesOf(const KvxDescription& d)
    {
        // Goes through a real file on disk, so the bytes are exactly what the tool writes. The
        // file is overwritten at each call, and the copy returned is free to be altered.
        return readFileBytes(writeInstrument(scratch, "base.kvx", d));
    }

    // Writes the bytes over the previous variant and loads them into the shared engine. The result
    // is that of loadFile, which is also true for a file that ends too early.
    bool load(const std::vector<uint8_t>& bytes)
    {
        const auto path = scratch.path("variant.kvx");
        writeFileBytes(path, bytes);
        return engine.loadFile(path);
    }

    ScratchFolder scratch;
    std::string wav;
    // Declared last, so it is destroyed first, while the folder object and the WAV path still
    // exist.
    KInstrument engine;
};
} // namespace

TEST(InstrumentFile, LoadsWhatTheToolWrote)
{
    // The same description is written twice, once pointing to the WAV and once carrying its
    // frames. The expectations below hold for both forms.
    for (const bool embedded : { false, true })
    {
        LoadedFixture f;
        auto d = instrumentWith({ { f.wav, f.wav }, { f.wav } }, embedded);
        d.info = "about";
        d.image = { 1, 2, 3, 4, 5 };
        d.layout = "<player/>";
        d.list = { "a", "b", "c" };
        d.record.gainDb = -3.0f;
        d.record.storedVoiceCount = 8;
        // Without disk streaming a zone holds its whole sample, which is what makes 300 frames in
        // memory the right count further down.
        d.record.storedDiskStreaming = 0;
        // Only the second group is flagged, so the active list must hold it alone, while the
        // current group index still starts at 0. Active and current are separate notions.
        d.groups[1].record.active = 1;
        d.groups[1].zones[0].record.lowKey = 40;
        ASSERT_TRUE(f.engine.loadFile(writeInstrument(f.scratch, "i.kvx", d))) << embedded;

        KInstrument& e = f.engine;
        EXPECT_EQ(e.name, "Fixture");
        EXPECT_EQ(e.vendor, "Tests");
        EXPECT_EQ(e.info, "about");
        EXPECT_EQ(e.image, (std::vector<uint8_t> { 1, 2, 3, 4, 5 }));
        EXPECT_EQ(e.layout, "<player/>");
        EXPECT_FLOAT_EQ(e.record.gainDb, -3.0f);
        EXPECT_EQ(e.record.voiceCount, 8);      // stored value copied over the active one
        EXPECT_EQ(e.record.diskStreaming, 0);
        ASSERT_EQ(e.groupCount(), 2);
        EXPECT_EQ(e.groupAt(0)->zoneCount(), 2);
        EXPECT_EQ(e.groupAt(1)->zoneCount(), 1);
        EXPECT_EQ(e.groupAt(1)->zoneAt(0)->record.lowKey, 40);
        // With 300 frames the last index is 299, so the end is inclusive.
        EXPECT_EQ(e.groupAt(0)->zoneAt(0)->record.sampleEnd, 299u); // clamped to the sample
        EXPECT_EQ(e.activeGroupList(), (std::vector<Group*> { e.groupAt(1) }));
        EXPECT_EQ(e.currentGroupIndex(), 0);

        // Every zone holds the sample, whether from disk or from the shared block.
        for (int g = 0; g < 2; ++g)
            for (int z = 0; z < e.groupAt(g)->zoneCount(); ++z)
            {
                // Frame 123 must read 123 / 32768 in each zone, which fails if a zone is bound to
                // the wrong place in the block.
                const Zone* zone = e.groupAt(g)->zoneAt(z);
                ASSERT_EQ(zone->framesInMemory(), 300u);
                float left = 0, right = 0;
                zone->fetchZoneFrame(123, left, right);
                EXPECT_FLOAT_EQ(left, 123.0f / 32768.0f);
            }
    }
}

TEST(InstrumentFile, EmbeddedBlockIsStoredOnceAndShared)
{
    LoadedFixture f;
    const auto other = writeCountingWav(f.scratch, "other.wav", 50, 2);
    // "tone.wav" is used in both groups, so sharing has to work across groups and not just within
    // one.
    auto d = instrumentWith({ { f.wav }, { f.wav, other } }, true);
    d.record.storedDiskStreaming = 0;
    const auto path = writeInstrument(f.scratch, "e.kvx", d);
    // The yardstick for the size check: the same two groups and the same two blocks, but without
    // the repeated zone. The files then differ by 8 + 1 bytes of reference and one ZoneRecord.
    const auto separate = instrumentWith({ { f.wav }, { other } }, true);
    const auto separatePath = writeInstrument(f.scratch, "s.kvx", separate);

    // The second zone on "tone.wav" carries no block: same size as a file without it
    // plus one reference string and one zone record.
    EXPECT_EQ(readFileBytes(path).size(),
              readFileBytes(separatePath).size() + std::string("tone.wav").size() + 1 + sizeof(ZoneRecord));

    ASSERT_TRUE(f.engine.loadFile(path));
    const Zone* first = f.engine.groupAt(0)->zoneAt(0);
    const Zone* second = f.engine.groupAt(1)->zoneAt(0);
    const Zone* stereo = f.engine.groupAt(1)->zoneAt(1);
    ASSERT_EQ(second->framesInMemory(), 300u);
    // First, second, middle and last frame: a block read from a wrong offset or cut at either end
    // would show at one of them.
    for (int64_t i : { 0, 1, 150, 299 })
    {
        float a = 0, b = 0, c = 0, d2 = 0;
        first->fetchZoneFrame(i, a, b);
        second->fetchZoneFrame(i, c, d2);
        EXPECT_EQ(a, c);
    }
    // The second channel of a counting WAV carries the negated value, so swapped channels or a
    // mono reading of the block would fail here.
    float left = 0, right = 0;
    stereo->fetchZoneFrame(49, left, right);
    EXPECT_FLOAT_EQ(left, 49.0f / 32768.0f);
    EXPECT_FLOAT_EQ(right, -49.0f / 32768.0f);
}

TEST(InstrumentFile, MalformedAndBoundaryFiles)
{
    LoadedFixture f;
    // Not embedded, so the file stays short and no sample block lies between the fields whose
    // offsets are computed here.
    const auto base = f.bytesOf(instrumentWith({ { f.wav } }, false));
    const auto twoGroups = f.bytesOf(instrumentWith({ { f.wav }, { f.wav } }, false));

    // One file to load with the outcome expected: whether loadFile accepts it and how many groups
    // the engine holds afterwards.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;
        int groups;
    };
    std::vector<Case> cases;
    // Each variant starts from a fresh copy of the valid file, so changes don't pile up and a case
    // differs from "valid" only by its own change.
    auto variant = [&](const char* name, bool loads, int groups, auto change)
    {
        auto bytes = base;
        change(bytes);
        cases.push_back({ name, bytes, loads, groups });
    };

    variant("valid", true, 1, [](auto&) {});
    variant("magic with one wrong byte", false, 0, [](auto& b) { b[3] = '!'; });
    variant("magic right in one position only", false, 0, [](auto& b) { b[0] = 'X'; b[2] = 'Y'; b[3] = 'Z'; });
    // 199 is refused and 201 accepted, so a higher version number alone doesn't stop a load. The
    // version sits at byte 4, right after the magic.
    variant("version 199", false, 0, [](auto& b) { put32(b, 4, 199); });
    variant("version 201", true, 1, [](auto& b) { put32(b, 4, 201); });
    variant("negative image length", false, 0, [](auto& b) { put32(b, imageLengthAt, -1); });
    // The image starts well into the file, so a length equal to the whole file size must run past
    // the end. Unlike a group or zone count that is too large, this makes the load fail.
    variant("image longer than the file", false, 0, [](auto& b) { put32(b, imageLengthAt, (int32_t) b.size()); });
    // Inserting 1024 - 7 = 1017 letters before the 7 of "Fixture" gives a name of 1024 bytes, one
    // above the limit. The next case inserts 1016 and lands on 1023, which must still load.
    variant("name over 1023 bytes", false, 0, [](auto& b)
    {
        b.insert(b.begin() + nameAt, 1024 - 7, (uint8_t) 'n');
    });
    variant("name of exactly 1023 bytes", true, 1, [](auto& b) { b.insert(b.begin() + nameAt, 1023 - 7, (uint8_t) 'n'); });
    // Follows the layout text and its terminating zero. In the base file the list is empty, so its
    // count is directly followed by the group count at listCountAt + 4.
    const size_t listCountAt = layoutAt + std::string(builtInLayout()).size() + 1;
    variant("list of three strings", true, 1, [&](auto& b)
    {
        put32(b, listCountAt, 3);
        // Reads as "a", an empty string and "bc". The empty one matters: a reader that took it for
        // the end of the list would then read the group count from the wrong place.
        const uint8_t strings[] = { 'a', 0, 0, 'b', 'c', 0 };
        b.insert(b.begin() + (long) listCountAt + 4, std::begin(strings), std::end(strings));
    });
    variant("negative list count", false, 0, [&](auto& b) { put32(b, listCountAt, -2); });
    // The file is cut right after the group count, so nothing is left over. It counts as a valid
    // instrument without groups, and the current group index must then be -1.
    variant("zero groups", true, 0, [&](auto& b) { put32(b, listCountAt + 4, 0); b.resize(listCountAt + 8); });
    variant("negative group count", false, 0, [&](auto& b) { put32(b, listCountAt + 4, -1); });
    // A count larger than the file can hold is no error: reading ends with the data and the one
    // group present is kept. Reserving memory for the stated count would ask for over two billion
    // groups.
    variant("group count far beyond the file", true, 1, [&](auto& b) { put32(b, listCountAt + 4, 0x7fffffff); });
    // Behind the list count and the group count (8 bytes) come the group's name with its zero and
    // its record, and then the zone count.
    const size_t zoneCountAt = listCountAt + 8 + std::string("Group 0").size() + 1 + sizeof(GroupRecord);
    variant("negative zone count", false, 0, [&](auto& b) { put32(b, zoneCountAt, -5); });
    variant("zone count far beyond the file", true, 1, [&](auto& b) { put32(b, zoneCountAt, 1000000000); });
    // An unaltered file with two groups. The second group is only found if the reader ends the
    // first one at exactly the right byte.
    cases.push_back({ "second group's zone count", twoGroups, true, 2 });

    // The engine is reused, and that is part of the test: a refused file must leave no groups,
    // even when the case before it loaded one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.load(c.bytes), c.loads);
        EXPECT_EQ(f.engine.groupCount(), c.groups);
        // The first group becomes current whenever there is one, and -1 stands for none.
        EXPECT_EQ(f.engine.currentGroupIndex(), c.groups > 0 ? 0 : -1);
        if (c.groups > 0)
        {
            EXPECT_EQ(f.engine.groupAt(0)->zoneCount(), 1);
            // The file flags no group as active, so this holds because the engine falls back to
            // the first group.
            EXPECT_TRUE(f.engine.isGroupActive(f.engine.groupAt(0)));
        }
    }
}

TEST(InstrumentFile, FileCutShortAnywhereLoadsWhatItHas)
{
    LoadedFixture f;
    auto d = instrumentWith({ { f.wav } }, false);
    d.record.storedVoiceCount = 7;
    const auto whole = f.bytesOf(d);
    const size_t recordEnd = recordAt + sizeof(InstrumentRecord);

    // Each byte position is tried up to 8 bytes past the record, where the rules change from byte
    // to byte. After that a step of 97 keeps the number of loads low.
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < whole.size(); cut += (cut < recordEnd + 8 ? 1 : 97))
        cuts.push_back(cut);
    // The loop stops short of the full size, so the uncut file is added as the last case. The
    // checks after the loop depend on it being last.
    cuts.push_back(whole.size());
    for (const size_t cut : cuts)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // A marker that differs from the 7 in the file. It shows after the load whether the record
        // was replaced or left alone.
        f.engine.record.storedVoiceCount = 99;
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + (long) cut);
        // Magic and version take 4 + 4 bytes. From there on a short file still counts as loaded,
        // even when the flag byte after them is gone.
        EXPECT_EQ(f.load(bytes), cut >= 8);
        if (cut >= recordAt && cut < recordEnd)
            EXPECT_EQ(f.engine.record.storedVoiceCount, 99); // a cut record keeps every previous byte
        if (cut >= recordEnd)
            EXPECT_EQ(f.engine.record.storedVoiceCount, 7);
    }
    EXPECT_EQ(f.engine.groupCount(), 1);
    EXPECT_EQ(f.engine.groupAt(0)->zoneCount(), 1);
}

TEST(InstrumentFile, BadBlockHeaderDropsOnlyThatZone)
{
    LoadedFixture f;
    auto d = instrumentWith({ { f.wav, f.wav } }, true);
    // A reference of its own keeps this zone from counting as another use of "tone.wav", so the
    // bad block is tied to this zone alone.
    d.groups[0].zones[0].reference = "bad";
    SampleBlockHeader header;
    header.bytesPerSample = 3;
    header.channels = 1;
    header.frameCount = 4;
    header.sampleRate = 48000;
    // The data is 4 mono frames of 2 bytes, 8 in all, though the header claims 3 bytes per sample,
    // which would make 12. The zone behind it must still be read from the right position.
    d.groups[0].zones[0].rawBlock.resize(sizeof header + 4 * 2);
    std::memcpy(d.groups[0].zones[0].rawBlock.data(), &header, sizeof header);
    ASSERT_TRUE(f.engine.loadFile(writeInstrument(f.scratch, "b.kvx", d)));
    // The load succeeds and the surviving zone moves up to index 0, so zone indexes in the engine
    // need not match those in the file.
    ASSERT_EQ(f.engine.groupAt(0)->zoneCount(), 1);
    EXPECT_EQ(f.engine.groupAt(0)->zoneAt(0)->reference, "tone.wav");
}

TEST(InstrumentFile, ActiveFlagsDecideTheActiveGroups)
{
    LoadedFixture f;
    auto d = instrumentWith({ { f.wav }, { f.wav }, { f.wav } }, false);
    // No flag is set in this file, so the engine activates the first group by itself.
    ASSERT_TRUE(f.engine.loadFile(writeInstrument(f.scratch, "none.kvx", d)));
    EXPECT_EQ(f.engine.activeGroupList(), (std::vector<Group*> { f.engine.groupAt(0) }));

    d.groups[1].record.active = 1;
    d.groups[2].record.active = 1;
    ASSERT_TRUE(f.engine.loadFile(writeInstrument(f.scratch, "two.kvx", d)));
    EXPECT_EQ(f.engine.activeGroupList(), (std::vector<Group*> { f.engine.groupAt(1), f.engine.groupAt(2) }));
    // The fallback must not apply once a flag is set: the first group stays inactive even though
    // it is the current one after a load.
    EXPECT_EQ(f.engine.groupAt(0)->record.active, 0);
}

TEST(InstrumentFile, MissingSamplesAskTheHostAtMostThreeTimes)
{
    LoadedFixture f;
    auto d = instrumentWith({ { f.wav, f.wav }, { f.wav, f.wav, f.wav } }, false);
    for (auto& group : d.groups)
        for (auto& zone : group.zones)
            zone.reference = "gone.wav";
    // Marks the last of the five zones, so the check below can tell that a zone made from a host's
    // answer keeps its own record.
    d.groups[1].zones[2].record.lowKey = 21;
    const auto path = writeInstrument(f.scratch, "m.kvx", d);

    Host giveUp;
    f.engine.setDelegate(&giveUp);
    ASSERT_TRUE(f.engine.loadFile(path));
    // Five zones miss their sample, but after three questions without a usable answer the host is
    // left in peace. The load itself still succeeds, with no zones.
    EXPECT_EQ(giveUp.questions.size(), 3u);
    EXPECT_EQ(giveUp.questions[0], f.scratch.path("gone.wav"));
    EXPECT_EQ(f.engine.groupAt(0)->zoneCount() + f.engine.groupAt(1)->zoneCount(), 0);

    // A host that finds the file every time: every zone is made on it, with its own record.
    Host finder;
    finder.answer = f.wav;
    f.engine.setDelegate(&finder);
    ASSERT_TRUE(f.engine.loadFile(path));
    // Answers that lead to a file don't count towards the limit of three. The host is asked once
    // per zone, even though all five share one reference.
    EXPECT_EQ(finder.questions.size(), 5u);
    ASSERT_EQ(f.engine.groupAt(1)->zoneCount(), 3);
    EXPECT_EQ(f.engine.groupAt(1)->zoneAt(2)->record.lowKey, 21);
    EXPECT_EQ(f.engine.groupAt(1)->zoneAt(2)->source()->path(), f.wav);
    EXPECT_EQ(f.engine.groupAt(1)->zoneAt(2)->source()->frameCount(), 300u);

    // Without a host nothing is asked and the zones are dropped.
    f.engine.setDelegate(nullptr);
    ASSERT_TRUE(f.engine.loadFile(path));
    EXPECT_EQ(f.engine.groupAt(0)->zoneCount(), 0);
}

TEST(InstrumentFile, CancellingKeepsWhatWasReadSoFar)
{
    for (const bool embedded : { false, true })
    {
        LoadedFixture f;
        const auto path = writeInstrument(f.scratch, "c.kvx", instrumentWith({ { f.wav, f.wav }, { f.wav, f.wav } }, embedded));
        Host host;
        // Group 0 is read in full, and the load is stopped at the first zone of group 1.
        host.cancelAtGroup = 1;
        f.engine.setDelegate(&host);
        // False here doesn't mean an empty engine, as it does for a malformed file: the groups
        // read so far stay, including the one just begun without zones.
        EXPECT_FALSE(f.engine.loadFile(path));
        ASSERT_EQ(f.engine.groupCount(), 2);
        EXPECT_EQ(f.engine.groupAt(0)->zoneCount(), 2);
        EXPECT_EQ(f.engine.groupAt(1)->zoneCount(), 0);
        // The current index stays on the group that was being read, whereas a completed load ends
        // with 0.
        EXPECT_EQ(f.engine.currentGroupIndex(), 1);
        // The zones kept still read their sample (embedded: through the still-open file).
        float left = 0, right = 0;
        f.engine.groupAt(0)->zoneAt(1)->fetchZoneFrame(10, left, right);
        EXPECT_FLOAT_EQ(left, 10.0f / 32768.0f);
        // The host is declared after the fixture and so is destroyed before the engine. The engine
        // must not keep a pointer to it.
        f.engine.setDelegate(nullptr);
    }
}

TEST(InstrumentFile, HeaderGivesNameVendorAndColourWithoutLoading)
{
    LoadedFixture f;
    auto bytes = f.bytesOf(instrumentWith({ { f.wav } }, false));
    // loadFile refuses this version, so the results below can only come from reading the header on
    // its own.
    put32(bytes, 4, 199); // the version is not tested here
    const auto path = f.scratch.path("h.kvx");
    writeFileBytes(path, bytes);

    std::string text = "unchanged";
    // The flag picks the text: false gives the name, true the vendor. The colour is returned
    // either way.
    EXPECT_EQ(KInstrument::readFileHeader(path, false, text), 0xff102030u);
    EXPECT_EQ(text, "Fixture");
    EXPECT_EQ(KInstrument::readFileHeader(path, true, text), 0xff102030u);
    EXPECT_EQ(text, "Tests");

    bytes[1] = 'Q';
    writeFileBytes(path, bytes);
    text = "unchanged";
    // A return of 0 means that no header was read, and the caller's text is then left as it was.
    EXPECT_EQ(KInstrument::readFileHeader(path, false, text), 0u);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(KInstrument::readFileHeader(f.scratch.path("missing.kvx"), false, text), 0u);
    // A new engine already has one group before its first load, so 1 is the untouched state.
    EXPECT_EQ(f.engine.groupCount(), 1); // the engine was never touched
}

// The separator argument selects the platform's rules, so both sets are tested on any system.
// Absolute references, the Windows forms included, come back unchanged on both, and so does a
// reference when the instrument's own path is relative.
TEST(SamplePaths, ResolvedAgainstTheInstrumentFolder)
{
    // Each ".." climbs from the instrument's folder and stops at the root. In "Samples\..\x.wav"
    // it does not cancel "Samples": from /Lib/Piano the result is /Lib/x.wav, not
    // /Lib/Piano/x.wav.
    struct Case { const char* reference; const char* instrument; char separator; const char* expected; };
    for (const Case& c : {
             // Linux: Windows separators become '/'.
             Case { "..\\..\\Samples\\a.wav", "/Lib/Piano/piano.kvx", '/', "/Samples/a.wav" },
             Case { "Samples\\..\\x.wav", "/Lib/Piano/piano.kvx", '/', "/Lib/x.wav" },
             Case { "Samples/a.wav", "/Lib/Piano/piano.kvx", '/', "/Lib/Piano/Samples/a.wav" },
             Case { "a.wav", "/Lib/Piano/piano.kvx", '/', "/Lib/Piano/a.wav" },
             Case { "../../../../x.wav", "/Lib/p.kvx", '/', "/x.wav" },
             Case { "/abs/x.wav", "/Lib/p.kvx", '/', "/abs/x.wav" },
             Case { "\\x.wav", "/Lib/p.kvx", '/', "\\x.wav" },
             Case { "C:\\x.wav", "/Lib/p.kvx", '/', "C:\\x.wav" },
             Case { "", "/Lib/p.kvx", '/', "" },
             Case { "a\\b.wav", "./rel/p.kvx", '/', "a\\b.wav" },
             // Windows, exactly as the format was written.
             Case { "..\\..\\Samples\\a.wav", "C:\\Lib\\Piano\\piano.kvx", '\\', "C:\\Samples\\a.wav" },
             Case { "Samples\\..\\x.wav", "C:\\Lib\\Piano\\piano.kvx", '\\', "C:\\Lib\\x.wav" },
             Case { "Samples/a.wav", "C:\\Lib\\piano.kvx", '\\', "C:\\Lib\\Samples\\a.wav" },
             Case { "C:\\x.wav", "C:\\Lib\\piano.kvx", '\\', "C:\\x.wav" },
             Case { "\\x.wav", "C:\\Lib\\piano.kvx", '\\', "\\x.wav" },
             Case { "..\\..\\..\\x.wav", "C:\\Lib\\piano.kvx", '\\', "C:\\x.wav" },
         })
        EXPECT_EQ(resolveSamplePath(c.reference, c.instrument, c.separator), c.expected) << c.reference << " | " << c.instrument;
}

TEST(KvxTool, InfoReportsWhatTheEngineSees)
{
    LoadedFixture f;
    auto d = instrumentWith({ { f.wav }, { f.wav } }, true);
    d.groups[1].record.active = 1;
    // Copies the first zone and then spoils the copy, so the group has one good and one bad zone.
    // The report must show the good one only, along with one question for the other.
    d.groups[0].zones.push_back(d.groups[0].zones[0]);
    d.groups[0].zones[1].reference = "nowhere.wav";
    d.groups[0].zones[1].rawBlock.assign(24, 0); // bytes per sample 0: not a block
    const auto path = writeInstrument(f.scratch, "t.kvx", d);

    // The second argument sets how many frames per zone are reported, here frames 0 to 2.
    const auto info = describeInstrument(path, 3);
    for (const char* key : { "header", "loaded", "name", "vendor", "info", "colour", "imageLength", "layoutLength",
                             "samplesEmbedded", "instrument", "activeGroups", "currentGroup", "missingSampleQuestions", "groups" })
        EXPECT_TRUE(info.hasProperty(key)) << key;
    EXPECT_EQ(info["header"]["name"].toString(), "Fixture");
    // The opaque colour is above the largest signed 32-bit value, so reading it as an int would
    // turn it negative.
    EXPECT_EQ((juce::int64) info["header"]["colour"], 0xff102030);
    EXPECT_TRUE((bool) info["loaded"]);
    EXPECT_TRUE((bool) info["samplesEmbedded"]);
    EXPECT_EQ((int) info["missingSampleQuestions"], 1);
    EXPECT_EQ((int) info["activeGroups"][0], 1);
    EXPECT_EQ((int) info["currentGroup"], 0);
    EXPECT_EQ((int) info["instrument"]["voiceCount"], 32);
    // The file carries the built-in layout, so this number has to follow any change to that text.
    EXPECT_EQ((int) info["layoutLength"], 1036);
    const auto& zone = info["groups"][0]["zones"][0];
    EXPECT_EQ(zone["reference"].toString(), "tone.wav");
    // An embedded sample has no file behind it, so its path is empty while its reference is still
    // reported.
    EXPECT_EQ(zone["path"].toString(), "");
    EXPECT_EQ((int) zone["record"]["sampleEnd"], 299);
    EXPECT_EQ((int) zone["channels"], 1);
    EXPECT_EQ((int) zone["sampleRate"], 48000);
    EXPECT_EQ((int) zone["frameCount"], 300);
    ASSERT_EQ(zone["frames"].size(), 3);
    EXPECT_DOUBLE_EQ((double) zone["frames"][2][0], 2.0 / 32768.0);
    EXPECT_EQ(info["groups"][0]["zones"].size(), 1);
}

TEST(KvxTool, CommandLineBuildsInspectsAndFailsCleanly)
{
    ScratchFolder scratch;
    WavDescription wav = countingWav(400);
    // The manifest leaves out root key and loop, so the values checked later can only come from
    // this sampler data.
    wav.hasSampler = true;
    wav.unityNote = 64;
    wav.loops = { { 100, 300 } };
    ASSERT_TRUE(writeWav(scratch.path("a.wav"), wav));
    const auto manifest = scratch.folder().getChildFile("m.json");
    ASSERT_TRUE(manifest.replaceWithText(R"({
        "name": "Made", "vendor": "Tool", "colour": "ff112233",
        "instrument": { "diskStreaming": 0, "gainDb": -2.5 },
        "groups": [ { "name": "G", "playback": 1, "zones": [ { "sample": "a.wav", "lowKey": 50, "highKey": 70,
            "voice": { "filter": true, "filterCutoffCents": 7200, "filterResonanceCb": 60,
                       "modEnvelope": { "attackMs": 5, "decayMs": 300, "sustain": 0.25 }, "modEnvelopeToCutoffCents": 1200,
                       "vibrato": { "delayMs": 300, "hz": 5.5 }, "vibratoToPitchCents": 15, "volumeHoldMs": 40,
                       "velocityToCutoffCurve": [ -2400, -2200, -2000, -1800, -1600, -1400, -1200, -1000, -800, -600, -400, -300, -200, -150, -100, -50, 0 ] } } ] } ]
    })"));

    // Runs the real tool as a separate process. It returns the exit code and hands back the
    // printed text, so the tests see what a user of the command line sees.
    auto run = [](const juce::StringArray& arguments, juce::String& output)
    {
        juce::StringArray command { TOLVANE_KVXTOOL };
        command.addArray(arguments);
        return runProgram(command, output);
    };

    juce::String output;
    for (const bool embed : { false, true })
    {
        const auto kvx = scratch.path(embed ? "e.kvx" : "d.kvx");
        juce::StringArray arguments { "build", manifest.getFullPathName(), kvx };
        if (embed)
            arguments.add("--embed");
        ASSERT_EQ(run(arguments, output), 0) << output;
        ASSERT_EQ(run({ "info", kvx, "--json", "--frames", "2" }, output), 0) << output;
        const auto info = juce::JSON::parse(output);
        EXPECT_EQ(info["name"].toString(), "Made");
        EXPECT_EQ((bool) info["samplesEmbedded"], embed);
        EXPECT_EQ((juce::int64) info["colour"], 0xff112233);
        EXPECT_DOUBLE_EQ((double) info["instrument"]["gainDb"], -2.5);
        EXPECT_EQ((int) info["instrument"]["diskStreaming"], 0);
        const auto& group = info["groups"][0];
        EXPECT_EQ((int) group["record"]["playback"], 1);
        const auto& zone = group["zones"][0];
        EXPECT_EQ((int) zone["record"]["rootKey"], 64);   // from the sampler chunk
        EXPECT_EQ((int) zone["record"]["loopMode"], 2);
        EXPECT_EQ((int) zone["record"]["loopStart"], 100);
        // The manifest sets no end either, so it is the last of the 400 frames.
        EXPECT_EQ((int) zone["record"]["sampleEnd"], 399);
        EXPECT_EQ((int) zone["record"]["lowKey"], 50);
        EXPECT_EQ((int) zone["record"]["lowVelocity"], 0);
        EXPECT_EQ((int) zone["record"]["highVelocity"], 127);
        EXPECT_EQ(zone["reference"].toString(), "a.wav");
        // The voice settings as written, and those left out at their defaults.
        const auto& voice = zone["voice"];
        EXPECT_TRUE((bool) voice["filter"]);
        EXPECT_DOUBLE_EQ((double) voice["filterCutoffCents"], 7200.0);
        EXPECT_DOUBLE_EQ((double) voice["modEnvelope"]["sustain"], 0.25);
        EXPECT_DOUBLE_EQ((double) voice["modEnvelope"]["releaseMs"], 0.0);
        EXPECT_DOUBLE_EQ((double) voice["vibrato"]["hz"], 5.5);
        EXPECT_DOUBLE_EQ((double) voice["vibratoToPitchCents"], 15.0);
        EXPECT_DOUBLE_EQ((double) voice["volumeHoldMs"], 40.0);
        EXPECT_FALSE((bool) voice["exclusiveKeepsLayers"]);
        EXPECT_EQ(voice["velocityToCutoffCurve"].size(), 17);
        EXPECT_DOUBLE_EQ((double) voice["velocityToCutoffCurve"][1], -2200.0);
        // Both the manifest and the instrument lie in the scratch folder, so the reference "a.wav"
        // resolves to the original WAV. In the embedded file there is no path to give.
        EXPECT_EQ(zone["path"].toString().toStdString(), embed ? std::string() : scratch.path("a.wav"));
    }
    EXPECT_EQ(run({ "info", scratch.path("d.kvx") }, output), 0);
    EXPECT_TRUE(output.contains("Instrument: Made")) << output;

    // Errors: one line, non-zero exit, nothing written.
    ASSERT_TRUE(scratch.folder().getChildFile("typo.json").replaceWithText(R"({ "groups": [ { "zones": [ { "sample": "a.wav", "lowkey": 1 } ] } ] })"));
    ASSERT_TRUE(scratch.folder().getChildFile("nowav.json").replaceWithText(R"({ "groups": [ { "zones": [ { "sample": "none.wav" } ] } ] })"));
    ASSERT_TRUE(scratch.folder().getChildFile("voice.json").replaceWithText(
        R"({ "groups": [ { "zones": [ { "sample": "a.wav", "voice": { "vibrato": { "hz": "fast" } } } ] } ] })"));
    // The sample can be read, but the reference to be stored leads nowhere from the instrument's
    // folder. The raw string passes both backslashes to JSON, which reads them as one.
    ASSERT_TRUE(scratch.folder().getChildFile("astray.json").replaceWithText(R"({ "groups": [ { "zones": [ { "sample": "a.wav", "reference": "gone\\a.wav" } ] } ] })"));
    // The output name is checked for build commands only. In the two info cases it merely fills
    // the field.
    struct Failure { juce::StringArray arguments; const char* message; const char* output; };
    for (const auto& f : { Failure { { "build", scratch.path("missing.json"), scratch.path("x.kvx") }, "manifest not found", "x.kvx" },
                           Failure { { "build", scratch.path("typo.json"), scratch.path("y.kvx") }, "unknown field \"lowkey\"", "y.kvx" },
                           Failure { { "build", scratch.path("nowav.json"), scratch.path("z.kvx") }, "cannot read sample", "z.kvx" },
                           Failure { { "build", scratch.path("voice.json"), scratch.path("v.kvx") }, "voice vibrato: field \"hz\" must be a number", "v.kvx" },
                           Failure { { "build", scratch.path("a.wav"), scratch.path("w.kvx") }, "not a JSON object", "w.kvx" },
                           Failure { { "build", scratch.path("astray.json"), scratch.path("r.kvx") }, "the reference \"gone\\a.wav\" leads to no sample", "r.kvx" },
                           Failure { { "info", scratch.path("none.kvx") }, "no such file", "none.kvx" },
                           Failure { { "info", scratch.path("a.wav") }, "Loaded: no", "a.wav" } })
    {
        EXPECT_NE(run(f.arguments, output), 0) << f.message;
        EXPECT_TRUE(output.contains(f.message)) << output;
        if (f.arguments[0] == "build")
        {
            EXPECT_FALSE(juce::File(scratch.path(f.output)).exists()) << f.output;
            // Neither the finished file nor a ".part" file may remain after a failed build.
            EXPECT_FALSE(juce::File(scratch.path(std::string(f.output) + ".part")).exists()) << f.output;
        }
    }
}

TEST(InstrumentFile, ASampleRateSetDuringALoadIsAppliedWhenTheLoadEnds)
{
    // The host changes the rate (prepareToPlay on its own thread) while the load
    // waits on a missing-sample question between two groups.
    ScratchFolder scratch;
    const auto wav = writeCountingWav(scratch, "tone.wav", 300);
    // The middle group's sample doesn't exist, so the question comes after group 0 has been made
    // at the old rate and before group 2 is read.
    auto d = instrumentWith({ { wav }, { "missing.wav" }, { wav } }, false);
    for (auto& group : d.groups)
        for (auto& zone : group.zones)
            zone.record.attackMs = zone.record.releaseMs = 10.0f;
    const auto path = writeInstrument(scratch, "rate.kvx", d);

    // Changes the sample rate from a second thread while the loading thread is held inside the
    // question. It leaves the reply alone, so the middle zone is dropped.
    struct RateChangingHost : KVXDelegate
    {
        KInstrument* engine = nullptr;
        bool changeReturnedAtOnce = false;
        bool loadProgress(float, const char*, const char*) override { return true; }
        void groupsChanged() override {}
        void settingsChanged() override {}
        void locateMissingSample(const char*, char*, size_t) override
        {
            auto change = std::async(std::launch::async, [this] { engine->setSampleRate(96000.0f); });
            // A setSampleRate that waited for the load could not finish here, since the load
            // itself waits for this callback. Two seconds leave ample time for a call that only
            // has to note the new rate.
            changeReturnedAtOnce = change.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
            change.wait();
        }
    } host;

    // Declared after the host and so destroyed before it, which keeps the delegate pointer valid
    // for the engine's whole life.
    KInstrument engine;
    engine.setSampleRate(48000.0f);
    host.engine = &engine;
    engine.setDelegate(&host);
    ASSERT_TRUE(engine.loadFile(path));
    EXPECT_TRUE(host.changeReturnedAtOnce);
    EXPECT_EQ(engine.sampleRate(), 96000.0f);
    // Group 1 has no zone left to look at. Group 0 was read before the change and group 2 after
    // it, and both must end up at the new rate.
    for (int g : { 0, 2 })
    {
        Zone& zone = *engine.groupAt(g)->zoneAt(0);
        // The values left by the load are kept, then computed again at the current rate. Exact
        // equality is right, as the same inputs go through the same calculation; a zone still at
        // 48000 would differ.
        const float attack = zone.attackCoefficient, release = zone.releaseCoefficient;
        zone.updateEnvelopeAndGains(); // at the engine's rate now
        EXPECT_EQ(zone.attackCoefficient, attack) << "group " << g;
        EXPECT_EQ(zone.releaseCoefficient, release) << "group " << g;
    }
}

TEST(InstrumentFile, WholeSamplesAreHeldOncePerSource)
{
    // Two hundred zones on one WAV (or one embedded block) hold its frames once;
    // a zone on another file holds its own.
    for (const bool embedded : { false, true })
    {
        LoadedFixture f;
        const auto other = writeCountingWav(f.scratch, "other.wav", 50, 2);
        auto d = instrumentWith({ std::vector<std::string>(200, f.wav), { other } }, embedded);
        // Turns streaming off, so the pointers compared below belong to whole samples.
        d.record.storedDiskStreaming = 0;
        ASSERT_TRUE(f.engine.loadFile(writeInstrument(f.scratch, "many.kvx", d)));
        ASSERT_EQ(f.engine.groupAt(0)->zoneCount(), 200);
        // A zone offers its frames either as 16-bit or as float. Taking whichever exists as a
        // plain address lets zones be compared by where their frames lie, not by their values.
        const auto frames = [&](int group, int zone) -> const void*
        {
            const Zone* z = f.engine.groupAt(group)->zoneAt(zone);
            return z->int16Frames() != nullptr ? (const void*) z->int16Frames() : (const void*) z->floatFrames();
        };
        const void* shared = frames(0, 0);
        ASSERT_NE(shared, nullptr);
        for (int z = 1; z < 200; ++z)
            ASSERT_EQ(frames(0, z), shared) << (embedded ? "embedded" : "file") << " zone " << z;
        // Guards against sharing too much: another sample must not be given the same frames.
        EXPECT_NE(frames(1, 0), shared);
    }
}

TEST(InstrumentFile, AFileCutShortPlaysWhatItHoldsAndSaysSo)
{
    LoadedFixture f;
    // The third zone repeats a sample already embedded, so it brings no block and the file ends
    // with its zone record. Cutting 10 bytes therefore hits that record.
    const auto whole = f.bytesOf(instrumentWith({ { f.wav, f.wav }, { f.wav } }, true));
    struct Case
    {
        const char* what;
        size_t size;
        bool truncated;
    };
    const Case cases[] = {
        { "whole", whole.size(), false },
        { "cut in the last zone record", whole.size() - 10, true },
        { "cut at half", whole.size() / 2, true },
    };
    for (const auto& c : cases)
    {
        const auto path = f.scratch.path("cut.kvx");
        ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + (long) c.size)));
        EXPECT_TRUE(f.engine.loadFile(path)) << c.what; // what was read plays
        // loadFile returns true in all three cases, so this is the only way to tell a complete
        // load from one that ran out of data.
        EXPECT_EQ(f.engine.loadEndedEarly(), c.truncated) << c.what;
        juce::String output;
        // The tool is stricter than the engine: it still describes a cut file, but exits with 1,
        // so a script can notice it.
        EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "info", path }, output), c.truncated ? 1 : 0) << c.what << ": " << output;
        EXPECT_EQ(output.contains("Truncated: yes"), c.truncated) << c.what << ": " << output;
    }
}

TEST(InstrumentFile, InstancesLoadingOneInstrumentShareItsFrames)
{
    // Two engines (two plug-in instances) load the same instrument: each has
    // its own zones, the frames in memory (whole samples or the streams'
    // first buffers) are held once. A file changed on disk is read afresh.
    for (const bool embedded : { false, true })
        for (const bool streaming : { false, true })
        {
            const std::string what = std::string(embedded ? "embedded" : "file") + (streaming ? ", streamed" : ", in memory");
            LoadedFixture f;
            auto d = instrumentWith({ { f.wav, f.wav } }, embedded);
            d.record.storedDiskStreaming = streaming ? 1 : 0;
            const auto path = writeInstrument(f.scratch, "shared.kvx", d);
            // Both engines stay alive to the end of the pass. The frames of the first are thus
            // still held when the others load.
            KInstrument first, second;
            ASSERT_TRUE(first.loadFile(path)) << what;
            ASSERT_TRUE(second.loadFile(path)) << what;
            const auto frames = [](const KInstrument& engine)
            {
                const Zone* z = engine.groupAt(0)->zoneAt(0);
                return z->int16Frames() != nullptr ? (const void*) z->int16Frames() : (const void*) z->floatFrames();
            };
            ASSERT_NE(frames(first), nullptr) << what;
            EXPECT_EQ(frames(first), frames(second)) << what;
            // Sharing stops at the frames: each engine has zones of its own, so a change to one
            // doesn't reach the other.
            EXPECT_NE(first.groupAt(0)->zoneAt(0), second.groupAt(0)->zoneAt(0)) << what;

            // The file changes (another size and time): a new load reads it.
            const auto changed = embedded ? path : f.wav;
            // The embedded case alters only the instrument's modification time, not its bytes,
            // while the WAV is also rewritten with 400 frames in place of 300. Either change must
            // be enough for a new read.
            juce::File(changed).setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(1));
            if (! embedded)
                writeWav(f.wav, countingWav(400));
            else
                juce::File(path).setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::hours(1));
            KInstrument third;
            ASSERT_TRUE(third.loadFile(path)) << what;
            // The first engine still holds its frames, so their address can't have been reused. A
            // different address therefore proves a separate read.
            EXPECT_NE(frames(third), frames(first)) << what;

#if ! JUCE_WINDOWS
            // Another file of the same size takes its place and gets the old
            // modification time back (as tools that keep times do): it is
            // read afresh, never taken for the frames held.
            if (! embedded)
            {
                const juce::File sample(f.wav);
                // Rounds down to a full second and goes back one minute: 12345678 ms becomes
                // 12345000 and then 12285000. Whole seconds can be set a second time and read back
                // the same even where fractions are not stored.
                const juce::Time time(juce::Time::getCurrentTime().toMilliseconds() / 1000 * 1000 - 60000);
                ASSERT_TRUE(sample.setLastModificationTime(time)) << what;
                // Holds the frames of the present file under the chosen time, so there is
                // something a later load could wrongly reuse.
                KInstrument before;
                ASSERT_TRUE(before.loadFile(path)) << what;
                const auto size = sample.getSize();
                // Again 400 frames, so the size stays the same, but with the sign turned so that
                // the content can be told apart.
                auto other = countingWav(400);
                for (auto& value : other.samples)
                    value = -value;
                // Deleting first makes the replacement a new file instead of new content in the
                // old one. With size and time equal, that is what remains to tell the two apart.
                ASSERT_TRUE(sample.deleteFile());
                writeWav(f.wav, other);
                ASSERT_EQ(sample.getSize(), size) << what;
                ASSERT_TRUE(sample.setLastModificationTime(time)) << what;
                KInstrument fourth;
                ASSERT_TRUE(fourth.loadFile(path)) << what;
                EXPECT_NE(frames(fourth), frames(before)) << what;
                const Zone* z = fourth.groupAt(0)->zoneAt(0);
                // Frame 0 is zero with either sign, so frame 1 is the first that shows the new
                // content. The sign is checked only when the frames are held as 16-bit.
                if (z->int16Frames() != nullptr)
                    EXPECT_LT(z->int16Frames()[1], 0) << what << ": the new file's frames";
            }
#endif
        }
}
