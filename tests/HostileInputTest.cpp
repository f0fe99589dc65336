// Instrument files, sample files and saved states made to break the engine:
// setup values out of range, absurd and non-finite record values, broken
// embedded blocks, sample references that are not files, relative paths, and
// files far larger than memory. Every case must load (or fail) cleanly and
// leave an engine that plays.

#include "CKLV.h"
#include "Fixtures.h"
#include "PlayingEngine.h"
#include "PluginState.h"
#include "RecordLimits.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
// Feeds the engine bad input by two routes: instrument files built from a description and then
// altered, and saved states patched in place. It then checks which values the engine holds
// afterwards. Fixtures write the file into a scratch folder, the engine or the plug-in processor
// loads it, and assertions read back records, zones and frames. The first two tests also render
// audio through a shared helper, because a value can look corrected in the record and still spoil
// the sound. Loads through the processor must be waited for before their result is read.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Stands in for the host and keeps the paths the engine asks about, so a test can tell a zone that
// was reported missing from one dropped in silence.
struct QuestionCounter : KVXDelegate
{
    std::vector<std::string> questions;
    bool loadProgress(float, const char*, const char*) override { return true; }
    void groupsChanged() override {}
    // The output buffer is left unwritten, so the engine is offered no replacement path and the
    // sample stays missing.
    void locateMissingSample(const char* path, char*, size_t) override { questions.push_back(path); }
    void settingsChanged() override {}
};

// Plays a chord through every group for a second and a half of blocks, with pitch
// bend, controllers and the LFO moving, and checks that every sample is finite.
void expectPlaysFinite(PlayingEngine& p, const char* what)
{
    p.engine.setTempo(97.0f, 8);
    // The keys lie far apart as well as side by side (60 and 61), so several voices sound at
    // different pitches at once.
    for (int note : { 36, 60, 61, 84 })
        p.noteOn(note, 100);
    // Two data bytes of 0x7f make the 14-bit value 16383, the top of the bend range, so any pitch
    // error from a spoilt record is pushed further.
    p.queue(0xE0, 0x7f, 0x7f);
    p.controller(1, 127);
    // 140 blocks of 512 frames are 71680 frames, about 1.49 seconds at 48 kHz.
    for (int block = 0; block < 140; ++block)
    {
        const auto& out = p.render(512, 32);
        // A fatal assertion in a helper returns from the helper only. One bad sample ends this
        // check without printing thousands more, and the calling test goes on to its next case.
        for (const auto& channel : out)
            for (float sample : channel)
                ASSERT_TRUE(std::isfinite(sample)) << what << ", block " << block;
        // The notes are let go halfway, after 71 rendered blocks, so the remaining 69 cover the
        // release as well as the held sound.
        if (block == 70)
            for (int note : { 36, 60, 61, 84 })
                p.noteOff(note);
    }
}

// An embedded block header followed by `payloadBytes` bytes.
std::vector<uint8_t> rawBlock(int32_t bytesPerSample, int32_t channels, int64_t frames, size_t payloadBytes,
                              int32_t sampleRate = 48000)
{
    SampleBlockHeader header;
    header.bytesPerSample = bytesPerSample;
    header.sampleRate = sampleRate;
    header.channels = channels;
    // The declared frame count is not compared with payloadBytes. That freedom is what lets a case
    // claim 2 GiB of frames and carry 600 bytes.
    header.frameCount = frames;
    // The whole block is filled with 0x11 first and the header copied over its start, so the
    // payload is non-zero and the same on every run.
    std::vector<uint8_t> block(sizeof header + payloadBytes, 0x11);
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

// Runs fn on another thread; false when it has not finished after `seconds`.
bool finishesWithin(double seconds, std::function<void()> fn, std::future<void>& running)
{
    // The future goes into the caller's variable because the destructor of a future from
    // std::async waits for its thread. A local one would block this function on return, and the
    // time limit would have no effect.
    running = std::async(std::launch::async, std::move(fn));
    return running.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}
} // namespace

// The values are written to the stored fields only, then looked for wherever they take effect: the
// record's live and stored fields, the engine's own voice count, and the stream and zone buffers.
TEST(HostileInput, SetupValuesAreBroughtIntoRangeAtLoad)
{
    struct Case
    {
        int32_t bufferFrames, voices, streaming, int16;
        int32_t expectedFrames, expectedVoices;
    };
    // Buffers of 0, -1 and 100 frames become 1024, and the int32 maximum becomes 262144. The voice
    // limit also depends on memory: 512 MiB shared by 128 voices is 4 MiB a voice, or 16 bytes for
    // each of 262144 frames, so 1000 voices come down to 128. With 44100 frames the count stops at
    // 1024 instead, and zero or negative counts become 1.
    const Case cases[] = {
        { 0, 32, 1, 1, 1024, 32 },
        { -1, 32, 1, 1, 1024, 32 },
        { 100, 32, 1, 1, 1024, 32 },
        { std::numeric_limits<int32_t>::max(), 32, 1, 1, 262144, 32 },
        { 300000000, 1000, 1, 0, 262144, 128 }, // 512 MiB of float stream buffers
        { 44100, 100000000, 1, 1, 44100, 1024 },
        { 44100, 100000000, 0, 1, 44100, 1024 },
        { 44100, 0, 1, 1, 44100, 1 },
        { 44100, std::numeric_limits<int32_t>::min(), 0, 1, 44100, 1 },
    };
    for (const auto& c : cases)
    {
        const std::string what = "buffer " + std::to_string(c.bufferFrames) + ", voices " + std::to_string(c.voices)
                               + (c.streaming ? ", streaming" : ", in memory");
        PlayingEngine p;
        auto d = p.describe({ { p.constantWav(0.25, 5000) } });
        d.record.storedStreamBufferFrames = c.bufferFrames;
        d.record.storedVoiceCount = c.voices;
        d.record.storedDiskStreaming = c.streaming;
        d.record.storedStream16Bit = c.int16;
        p.load(d);

        EXPECT_EQ(p.engine.record.streamBufferFrames, c.expectedFrames) << what;
        // The stored field must be corrected too, not just the live one derived from it.
        EXPECT_EQ(p.engine.record.storedStreamBufferFrames, c.expectedFrames) << what;
        EXPECT_EQ(p.engine.record.voiceCount, c.expectedVoices) << what;
        EXPECT_EQ(p.engine.voiceCount(), c.expectedVoices) << what;
        if (c.streaming != 0)
        {
            // A fatal check, because the next line dereferences the pointer. It ends the whole
            // test, so later cases do not run.
            ASSERT_NE(p.engine.voiceStream(0), nullptr) << what;
            EXPECT_EQ(p.engine.voiceStream(0)->bufferFrames(), c.expectedFrames) << what;
            EXPECT_EQ(p.engine.groupAt(0)->zoneAt(0)->bufferFrames(), c.expectedFrames) << what;
        }
        expectPlaysFinite(p, what.c_str());
    }
}

// Each case runs three times on fresh engines: loaded from a file in memory, loaded from a file
// with streaming, and patched into the state of an engine that loaded clean values.
TEST(HostileInput, AbsurdAndNonFiniteRecordValuesLeaveAPlayableEngine)
{
    // Each case spoils the instrument's or the first group's record, as a file
    // and as a saved state would, and names a field that must come back in range.
    struct Case
    {
        const char* what;
        // Works on plain records, so the same function can spoil a description before it is
        // written and copies taken out of a saved state.
        std::function<void(InstrumentRecord&, GroupRecord&, ZoneRecord&)> spoil;
        // Reads the value back from the engine. Comparisons with NaN are false, so a NaN that
        // survived fails a test such as "<= 20" as well as an equality.
        std::function<bool(const KInstrument&)> inRange;
    };
    auto group0 = [](const KInstrument& e) -> const GroupRecord& { return e.groupAt(0)->record; };
    // Two rules show in the expected values. A finite value beyond its range goes to the nearest
    // limit: an LFO rate of 1e30 becomes 20. A non-finite one goes to the field's default, even
    // when it is an infinity: a NaN LFO rate becomes 3, and an infinite chorus frequency becomes
    // 0.5 rather than the upper limit.
    const Case cases[] = {
        { "chorus frequency 1e30",
          [](auto& r, auto&, auto&) { r.chorusOn = 1; r.chorusFrequency = 1e30f; },
          [](const KInstrument& e) { return e.record.chorusFrequency <= 20.0f; } },
        { "chorus frequency infinite",
          [](auto& r, auto&, auto&) { r.chorusOn = 1; r.chorusFrequency = inf; },
          [](const KInstrument& e) { return e.record.chorusFrequency == 0.5f; } },
        { "chorus depth NaN",
          [](auto& r, auto&, auto&) { r.chorusOn = 1; r.chorusMod = notANumber; },
          [](const KInstrument& e) { return e.record.chorusMod == 0.5f; } },
        { "LFO rate NaN",
          [](auto& r, auto&, auto&) { r.lfoRateHz = notANumber; r.lfoDepth = 1.0f; },
          [](const KInstrument& e) { return e.record.lfoRateHz == 3.0f; } },
        { "LFO rate 1e30",
          [](auto& r, auto&, auto&) { r.lfoRateHz = 1e30f; r.lfoDepth = 1.0f; },
          [](const KInstrument& e) { return e.record.lfoRateHz == 20.0f; } },
        { "LFO depth NaN on pitch",
          [](auto& r, auto&, auto&) { r.lfoTarget = LfoTarget::pitch; r.lfoDepthSource = 0; r.lfoDepth = notANumber; },
          [](const KInstrument& e) { return e.record.lfoDepth == 0.0f; } },
        { "velocity floor and offset at the int32 minimum",
          [](auto& r, auto&, auto&) { r.velocityFloorDb = r.velocityOffsetDb = std::numeric_limits<int32_t>::min(); },
          [](const KInstrument& e) { return e.record.velocityFloorDb == -60 && e.record.velocityOffsetDb == -30; } },
        { "gain NaN, pan infinite, delay time NaN",
          [](auto& r, auto&, auto&) { r.gainDb = notANumber; r.pan = -inf; r.delayOn = 1; r.delayTimeSec = notANumber; },
          [](const KInstrument& e) { return e.record.gainDb == 0.0f && e.record.pan == 0.0f && e.record.delayTimeSec == 0.25f; } },
        { "group tune NaN",
          [](auto&, auto& g, auto&) { g.tuneSemitones = notANumber; },
          [group0](const KInstrument& e) { return group0(e).tuneSemitones == 0.0f; } },
        { "group tune 1e30",
          [](auto&, auto& g, auto&) { g.tuneSemitones = 1e30f; },
          [group0](const KInstrument& e) { return group0(e).tuneSemitones == 48.0f; } },
        { "output bus 1073741825",
          [](auto&, auto& g, auto&) { g.outputBus = 1073741825; },
          [group0](const KInstrument& e) { return group0(e).outputBus == 15; } },
        { "switch channel at the int32 maximum",
          [](auto&, auto& g, auto&) { g.switchMode = SwitchMode::channel; g.switchChannel = std::numeric_limits<int32_t>::max(); },
          [group0](const KInstrument& e) { return group0(e).switchChannel == 15; } },
        { "group gain 1e30 and scales NaN",
          [](auto&, auto& g, auto&) { g.groupGainDb = 1e30f; g.attackScale = g.releaseScale = notANumber; },
          [group0](const KInstrument& e) { return group0(e).groupGainDb == 24.0f && group0(e).attackScale == 1.0f; } },
        { "zone tuning, gain and envelope non-finite",
          [](auto&, auto&, auto& z) { z.fineTuneCents = inf; z.gainDb = notANumber; z.attackMs = notANumber; z.releaseMs = -inf; z.rootKey = -2000000000; },
          [](const KInstrument& e)
          {
              // The defaults differ by field: the attack falls back to 0 ms but the release to 100
              // ms. The root key is an integer, so -2000000000 is simply held to the lowest key,
              // 0.
              const ZoneRecord& z = e.groupAt(0)->zoneAt(0)->record;
              return z.fineTuneCents == 0.0f && z.gainDb == 0.0f && z.attackMs == 0.0f && z.releaseMs == 100.0f && z.rootKey == 0;
          } },
    };

    for (const auto& c : cases)
    {
        for (const bool streaming : { false, true })
        {
            const std::string what = std::string(c.what) + (streaming ? ", file, streaming" : ", file");
            PlayingEngine p;
            auto d = p.describe({ { p.constantWav(0.25, 20000) } });
            d.record.storedDiskStreaming = streaming ? 1 : 0;
            d.record.storedStreamBufferFrames = 4096;
            c.spoil(d.record, d.groups[0].record, d.groups[0].zones[0].record);
            p.load(d);
            EXPECT_TRUE(c.inRange(p.engine)) << what;
            expectPlaysFinite(p, what.c_str());
        }

        // The same values in a saved state, applied to a playing instrument.
        PlayingEngine p;
        // This load uses clean values, so whatever inRange finds later is the work of
        // applyStateSettings and not of the file loader.
        p.load(p.describe({ { p.constantWav(0.25, 20000) } }));
        juce::MemoryBlock state = makeStateBlock("/x.kvx", p.engine);
        StateBlock block;
        ASSERT_TRUE(readStateBlock(state.getData(), (int) state.getSize(), block));
        auto* settings = static_cast<uint8_t*>(block.settings.getData());
        InstrumentRecord r;
        GroupRecord g;
        // Value-initialised so that the comparison with a blank record below can tell whether the
        // case touched a zone at all.
        ZoneRecord unusedZone {};
        std::memcpy(&r, settings, sizeof r);
        // The first group's record starts 8 bytes after the end of the instrument's record. The
        // copy back further down uses the same offset, so a change to the state's layout has to be
        // made in both places.
        std::memcpy(&g, settings + sizeof r + 8, sizeof g);
        c.spoil(r, g, unusedZone);
        std::memcpy(settings, &r, sizeof r);
        std::memcpy(settings + sizeof r + 8, &g, sizeof g);
        applyStateSettings(p.engine, block.settings);
        const std::string what = std::string(c.what) + ", state";
        const ZoneRecord blank {};
        // A case that spoils just the zone leaves r and g as they were, so there is nothing to
        // find in range; such a case still has to play finite sound.
        if (std::memcmp(&unusedZone, &blank, sizeof blank) == 0) // zone records are not in a state
            EXPECT_TRUE(c.inRange(p.engine)) << what;
        expectPlaysFinite(p, what.c_str());
    }
}

// A block is either skipped by its declared length, so the next zone is read from the right place,
// or it claims an impossible length and reading stops there.
TEST(HostileInput, BrokenEmbeddedBlocksKeepTheReadingInStep)
{
    // Zone "bad" carries a broken block; zone "good" follows with a valid one and
    // must load with its own record, whatever the broken block declared.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
        bool readingEnds; // the block claims to end past the end of the file
    };
    // For three channels, 100 frames x 3 x 2 bytes are the 600 bytes supplied, so skipping the
    // declared length lands exactly on the zone's record. In the overflow case, 2^62 - 1 frames x
    // 2 channels x 2 bytes give 2^64 - 4, more than a signed 64-bit length holds.
    const Case cases[] = {
        { "three channels", rawBlock(2, 3, 100, 600), false },
        { "zero channels", rawBlock(2, 0, 100, 0), false },
        { "float samples in a 16-bit instrument", rawBlock(4, 1, 150, 600), false },
        { "3 bytes per sample", rawBlock(3, 1, 100, 200), false },
        { "negative sample rate", rawBlock(2, 1, 100, 200, -48000), false },
        { "frames past the end of the file", rawBlock(2, 1, 1 << 30, 600), true },
        { "negative frame count", rawBlock(2, 1, -5, 0), true },
        { "frame count that overflows the block length", rawBlock(2, 2, std::numeric_limits<int64_t>::max() / 2, 0), true },
    };

    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        const auto wav = writeCountingWav(scratch, "good.wav", 3000);
        auto d = instrumentWith({ { wav, wav } }, true);
        // With streaming off the whole sample is held, which the checks of 3000 frames in memory
        // and of frame 1234 depend on.
        d.record.storedDiskStreaming = 0;
        d.groups[0].zones[0].reference = "bad";
        d.groups[0].zones[0].rawBlock = c.block;
        d.groups[0].zones[1].reference = "good";
        // The range 40 to 50 is a marker: a reader even a few bytes out of step would not find
        // these two values in the good zone's record.
        d.groups[0].zones[1].record.lowKey = 40;
        d.groups[0].zones[1].record.highKey = 50;
        // Copied after the zones are edited, so the second group carries the same bad and good
        // references and the same key range.
        d.groups.push_back(d.groups[0]); // a second group whose zones share both blocks
        d.groups[1].name = "Again";
        const auto path = writeInstrument(scratch, "broken.kvx", d);

        KInstrument engine;
        QuestionCounter host;
        engine.setDelegate(&host);
        ASSERT_TRUE(engine.loadFile(path)) << c.what;
        if (c.readingEnds)
        {
            // The first group survives without zones and the second is never reached, because
            // nothing after the broken block can be located.
            EXPECT_EQ(engine.groupCount(), 1) << c.what;
            EXPECT_EQ(engine.groupAt(0)->zoneCount(), 0) << c.what;
            continue;
        }
        ASSERT_EQ(engine.groupCount(), 2) << c.what;
        for (int g = 0; g < 2; ++g)
        {
            const Group& group = *engine.groupAt(g);
            // The bad zone is dropped rather than kept empty, so the good one, written second, is
            // now at index 0.
            ASSERT_EQ(group.zoneCount(), 1) << c.what << ", group " << g;
            const Zone& good = *group.zoneAt(0);
            EXPECT_EQ(good.reference, "good") << c.what;
            EXPECT_EQ(good.record.lowKey, 40) << c.what;
            EXPECT_EQ(good.record.highKey, 50) << c.what;
            EXPECT_EQ(good.framesInMemory(), 3000u) << c.what;
            // The counting file stores each frame's number as its value here, so a start shifted
            // by a single frame would show.
            EXPECT_EQ(good.int16Frames()[1234], (int16_t) 1234) << c.what;
        }
        // One question per zone on the broken block, and none about anything else.
        ASSERT_EQ(host.questions.size(), 2u) << c.what;
        EXPECT_EQ(host.questions[0], host.questions[1]) << c.what;
    }
}

// Sharing is proved by comparing pointers. The 200 zones all play one sample of 100000 16-bit
// frames, about 200 kB; separate copies would take about 40 MB.
TEST(HostileInput, ZonesPlayingOneEmbeddedBlockShareItsFrames)
{
    ScratchFolder scratch;
    const auto wav = writeCountingWav(scratch, "shared.wav", 100000);
    std::vector<std::vector<std::string>> groups(4, std::vector<std::string>(50, wav));
    for (const bool streaming : { false, true })
    {
        auto d = instrumentWith(groups, true);
        d.record.storedDiskStreaming = streaming ? 1 : 0;
        const auto path = writeInstrument(scratch, streaming ? "s.kvx" : "m.kvx", d);
        KInstrument engine;
        ASSERT_TRUE(engine.loadFile(path));
        const Zone& first = *engine.groupAt(0)->zoneAt(0);
        for (int g = 0; g < 4; ++g)
            for (int z = 0; z < 50; ++z)
            {
                const Zone& zone = *engine.groupAt(g)->zoneAt(z);
                ASSERT_TRUE(zone.isLoaded());
                // Whole samples are shared, and so are the preloads of
                // streaming zones that start and loop alike.
                EXPECT_EQ(zone.int16Frames(), first.int16Frames()) << g << ":" << z;
                // Equal pointers alone would also hold if they were all null, so the content is
                // read too. With streaming on, this needs a preload of at least 778 frames.
                EXPECT_EQ(zone.int16Frames()[777], (int16_t) 777);
            }
    }
}

TEST(HostileInput, GroupsCostMemoryInProportionToTheirZones)
{
    // No table has been built for this group: a lookup must still work, returning no zones and
    // costing no memory.
    Group empty;
    EXPECT_EQ(empty.zoneTableBytes(), 0u);
    EXPECT_TRUE(empty.zonesFor(60, 100).empty());

    // Two zones over the whole keyboard: one key class, two velocity classes.
    Group two;
    for (auto [low, high] : { std::pair { 0, 63 }, std::pair { 64, 127 } })
    {
        auto zone = std::make_unique<Zone>();
        zone->record.lowKey = 0;
        zone->record.highKey = 127;
        zone->record.lowVelocity = low;
        zone->record.highVelocity = high;
        two.addZone(std::move(zone), false);
    }
    // Called once after the last zone is added and before any lookup, since the lookups are
    // answered from this table.
    two.rebuildZoneTable();
    // A flat table with a cell for every key and velocity would have 128 x 128 = 16384 cells, so
    // staying under 64 bytes shows that equal keys and velocities are merged.
    EXPECT_LT(two.zoneTableBytes(), 64u);
    // Velocities 63 and 64 are the two sides of the split, so these lookups check that both range
    // ends are inclusive and that the ranges do not overlap.
    EXPECT_EQ(two.zonesFor(0, 63).size(), 1u);
    EXPECT_EQ(two.zonesFor(127, 64)[0], two.zoneAt(1));

    // The worst case, one zone per note and velocity, still answers every pair.
    Group dense;
    // The zones lie on a diagonal: note 0 answers velocity 127 only, note 60 velocity 67 only. No
    // two share a key or a velocity, so no classes can be merged.
    for (int n = 0; n < 128; n += 1)
    {
        auto zone = std::make_unique<Zone>();
        zone->record.lowKey = zone->record.highKey = n;
        zone->record.lowVelocity = zone->record.highVelocity = 127 - n;
        dense.addZone(std::move(zone), false);
    }
    dense.rebuildZoneTable();
    for (int n = 0; n < 128; ++n)
        for (int v = 0; v < 128; ++v)
            ASSERT_EQ(dense.zonesFor(n, v).size(), v == 127 - n ? 1u : 0u) << n << ":" << v;
}

TEST(HostileInput, SampleReferencesThatAreNotRegularFilesAreNotOpened)
{
    ScratchFolder scratch;
    // The folder is named like a sample, so its extension does not give away that it is not a
    // file.
    const auto folder = scratch.path("folder.wav");
    ASSERT_TRUE(juce::File(folder).createDirectory());
   #if JUCE_WINDOWS
    // Device names: the console would wait for a key, NUL reads nothing forever.
    const std::string fifo;
    for (const std::string& target : { folder, std::string("CON"), std::string("\\\\.\\NUL"), std::string("C:\\NUL") })
   #else
    const auto fifo = scratch.path("pipe.wav");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. That is why the load below runs under a time limit.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : { fifo, folder, std::string("/dev/zero") })
   #endif
    {
        // The description starts from a real sample, not embedded, and only its reference is
        // replaced, so the odd target is the one thing wrong with the instrument.
        auto d = instrumentWith({ { writeCountingWav(scratch, "fine.wav", 100) } }, false);
        d.groups[0].zones[0].reference = target;
        const auto path = writeInstrument(scratch, "odd.kvx", d);

        KInstrument engine;
        QuestionCounter host;
        engine.setDelegate(&host);
        // Declared after engine, host and path so that it is destroyed first: its destructor waits
        // for the loading thread, which still uses them.
        std::future<void> load;
        const bool finished = finishesWithin(10.0, [&] { EXPECT_TRUE(engine.loadFile(path)); }, load);
        if (! finished)
        {
            // Unblock a reader stuck on the FIFO before failing.
           #if ! JUCE_WINDOWS
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            load.wait();
            if (writer >= 0)
                ::close(writer);
           #endif
        }
        ASSERT_TRUE(finished) << target << " blocked the load";
        // An unusable reference costs the zone, not the instrument: the load succeeds and the
        // group remains, empty.
        EXPECT_EQ(engine.groupAt(0)->zoneCount(), 0) << target;
        ASSERT_EQ(host.questions.size(), 1u) << target;
        // Asked for by the path the reference resolves to (a device name is
        // taken in the instrument's folder on Windows).
        EXPECT_TRUE(juce::String(host.questions[0]).endsWith(target)) << host.questions[0] << " for " << target;
    }
}

TEST(HostileInput, RelativeInstrumentPathsAreTakenAgainstTheCurrentFolder)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.folder().getChildFile("Lib/Samples").createDirectory());
    writeCountingWav(scratch, "Lib/Samples/a.wav", 500);
    auto d = instrumentWith({ { scratch.path("Lib/Samples/a.wav") } }, false);
    d.record.storedDiskStreaming = 0;
    // The sample's reference is relative to the instrument's folder, Lib, while the instrument's
    // own path is relative to the current folder. There is no Samples folder directly under the
    // scratch folder, so mixing up the two bases loses the zone.
    d.groups[0].zones[0].reference = "Samples/a.wav";
    writeInstrument(scratch, "Lib/rel.kvx", d);

    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(scratch.folder().setAsCurrentWorkingDirectory());
    // The current folder belongs to the whole process. Restoring it in a destructor covers the
    // early returns of failed assertions too, and happens before scratch, declared earlier, is
    // destroyed.
    struct RestoreFolder
    {
        juce::File folder;
        ~RestoreFolder() { folder.setAsCurrentWorkingDirectory(); }
    } restore { previous };

    KInstrument engine;
    ASSERT_TRUE(engine.loadFile("Lib/rel.kvx"));
    ASSERT_EQ(engine.groupAt(0)->zoneCount(), 1);
    EXPECT_EQ(engine.groupAt(0)->zoneAt(0)->framesInMemory(), 500u);

    // A state block naming the instrument relatively loads it and saves it absolutely.
    std::unique_ptr<CKLV> processor(static_cast<CKLV*>(createPluginFilter()));
    // The processor must be idle before the state is set, or the later wait could be answered by
    // an earlier load.
    ASSERT_TRUE(waitForLoad(*processor));
    const char relative[] = "./Lib/../Lib/rel.kvx";
    // sizeof includes the terminating zero, so the state is a bare path with no settings after it.
    processor->setStateInformation(relative, sizeof relative);
    ASSERT_TRUE(waitForLoad(*processor));
    ASSERT_TRUE(processor->lastLoadSucceeded);
    EXPECT_EQ(processor->engine.groupAt(0)->zoneCount(), 1);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    // A saved state begins with the path as zero-terminated UTF-8, so converting from its start
    // yields the path alone. The "." and ".." parts must be gone from it.
    EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(saved.getData())), juce::String(scratch.path("Lib/rel.kvx")));
}

TEST(HostileInput, ASampleLargerThanMemoryFailsTheLoad)
{
    // An embedded 16-bit block really that long: the file is sparse, so it costs
    // no disk, but holding the sample would take more memory than the machine
    // has (whatever the system would promise).
    ScratchFolder scratch;
    // At 2 bytes a frame, half the memory size in frames fills the memory exactly, and the extra
    // 2^20 frames go 2 MiB beyond. With 16 GiB that is 2^33 + 2^20 frames.
    const int64_t frames = (int64_t) (platform::physicalMemoryBytes() / 2) + (int64_t { 1 } << 20);
    // If the memory size comes back as 0, frames is exactly 2^20 and this stops the test before it
    // builds a file that would fit in memory.
    ASSERT_GT(frames, int64_t { 1 } << 20) << "the machine's memory is unknown";
    auto d = instrumentWith({ { "unused.wav" } }, true);
    // Streaming would not need the whole sample in memory, so it is turned off to force the
    // allocation.
    d.record.storedDiskStreaming = 0;
    d.groups[0].zones[0].rawBlock = rawBlock(2, 1, frames, 0);
    const auto written = readFileBytes(writeInstrument(scratch, "plain.kvx", d));
    // With one zone and an empty payload, the zone's record is the last thing in the small file,
    // directly after the block header. The huge file is this one split at that point, with the
    // declared frames in between.
    const size_t recordAt = written.size() - sizeof(ZoneRecord);
    const auto path = scratch.path("huge.kvx");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(written.data(), 1, recordAt, file), recordAt);
        // Seeking past the end leaves a hole of frames x 2 bytes, so the record written next sits
        // exactly where the header says the block ends. The file is therefore well formed, and its
        // size is the only reason to fail.
        ASSERT_TRUE(platform::seekTo(file, (int64_t) recordAt + frames * 2));
        ASSERT_EQ(std::fwrite(written.data() + recordAt, 1, sizeof(ZoneRecord), file), sizeof(ZoneRecord));
        // Buffered bytes may reach the disk only on closing, so a write error can first appear
        // here.
        ASSERT_EQ(std::fclose(file), 0);
    }

    KInstrument engine;
    EXPECT_FALSE(engine.loadFile(path));
    // A failed load must not leave a half-read instrument behind.
    EXPECT_EQ(engine.groupCount(), 0);

    // Through the processor: a failed load, and the processor goes on working.
    std::unique_ptr<CKLV> processor(static_cast<CKLV*>(createPluginFilter()));
    ASSERT_TRUE(waitForLoad(*processor));
    processor->loadInstrument(-1, juce::String(path), {}, false);
    // The result flag is read only after this wait, because the load may still be running when
    // loadInstrument returns.
    ASSERT_TRUE(waitForLoad(*processor));
    EXPECT_FALSE(processor->lastLoadSucceeded);
}
