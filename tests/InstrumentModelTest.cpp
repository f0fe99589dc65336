// The engine's instrument model: a new instrument, its groups and zone table,
// the values derived from its settings, the conversion tables and the
// process-wide services shared by all instruments.

#include "BuiltInLayout.h"
#include "Conversions.h"
#include "EngineServices.h"
#include "KInstrument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
// Counts the two notifications the tests care about and answers the other callbacks without doing
// anything. The engine keeps a pointer to it, so a test detaches it before it goes out of scope.
struct RecordingDelegate : KVXDelegate
{
    int groupsChangedCalls = 0;
    int settingsChangedCalls = 0;

    bool loadProgress(float, const char*, const char*) override { return true; }
    void groupsChanged() override { ++groupsChangedCalls; }
    void locateMissingSample(const char*, char*, size_t) override {}
    void settingsChanged() override { ++settingsChangedCalls; }
};

// Both ends of each range count. Nothing is checked here, so a test can also ask for a reversed
// range, and the zone is made without an engine, which is enough for testing the table.
std::unique_ptr<Zone> zoneCovering(int lowKey, int highKey, int lowVelocity, int highVelocity)
{
    auto zone = std::make_unique<Zone>();
    zone->record.lowKey = lowKey;
    zone->record.highKey = highKey;
    zone->record.lowVelocity = lowVelocity;
    zone->record.highVelocity = highVelocity;
    return zone;
}
} // namespace

TEST(InstrumentModel, NewInstrumentHasOneActiveDefaultGroup)
{
    KInstrument engine;
    EXPECT_EQ(engine.name, "Untitled");
    EXPECT_EQ(engine.vendor, "Brackwood");
    EXPECT_EQ(engine.record.voiceCount, 32);
    EXPECT_EQ(engine.record.diskStreaming, 1);
    ASSERT_EQ(engine.groupCount(), 1);
    Group* group = engine.groupAt(0);
    EXPECT_EQ(group->name, "Default Group");
    EXPECT_EQ(group->zoneCount(), 0);
    // Being active shows in two places, the engine's list and the group's own record, and both
    // have to agree.
    EXPECT_TRUE(engine.isGroupActive(group));
    EXPECT_EQ(group->record.active, 1);
    EXPECT_EQ(engine.currentGroup(), group);
    EXPECT_EQ(engine.currentGroupIndex(), 0);
    EXPECT_EQ(engine.imageLength(), 0);
    EXPECT_EQ(engine.layout, builtInLayout());
    EXPECT_EQ(engine.lastNote(), 60);
    EXPECT_FLOAT_EQ(engine.sampleRate(), 44100.0f);
    EXPECT_FLOAT_EQ(engine.tempo(), 120.0f);
    EXPECT_EQ(engine.tempoDenominator(), 4);
    EXPECT_EQ(engine.bendRangeSemitones(), 2);
    EXPECT_FLOAT_EQ(engine.gainTarget(), 1.0f);
    // Two digits each for the minor and patch numbers: 2 * 10000 + 10 * 100 + 1 is 21001.
    EXPECT_EQ(KInstrument::engineVersion(), TOLVANE_VERSION_NUMBER); // 21001 for 2.10.1
}

TEST(InstrumentModel, BuiltInLayoutIsTheExactText)
{
    const auto layout = builtInLayout();
    // Checked first and fatally, since the offsets below count on the text. The XML declaration
    // with its line end takes 39 characters, so the player element starts at 39.
    ASSERT_EQ(layout.size(), 1036u);
    EXPECT_EQ(layout.substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    EXPECT_EQ(layout.substr(39, 34), "<player width=\"593\" height=\"242\">\n");
    EXPECT_NE(layout.find("<keyboard x=\"9\" y=\"180\" width=\"574\" height=\"60\" 4=\"36,95\"/>\n"), std::string_view::npos);
    EXPECT_NE(layout.find("<knob x=\"477\" y=\"124\" width=\"40\" height=\"40\" 2=\"3\" 16782198=\"66dfc4c4\" 16782197=\"7fdadadc\"/>\n"
                          "<button x=\"471\" y=\"82\" width=\"24\" height=\"22\" 2=\"9\" 1=\"0\"/><meter x=\"479\""),
              std::string_view::npos);
    EXPECT_TRUE(layout.ends_with("2=\"2\"/></player>"));
    // Twelve line ends make thirteen lines, because the closing tag checked above ends the text
    // without one.
    EXPECT_EQ(std::count(layout.begin(), layout.end(), '\n'), 12);
}

TEST(InstrumentModel, GroupsActivateDeactivateAndReportChanges)
{
    KInstrument engine;
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);

    Group* first = engine.groupAt(0);
    Group* second = engine.createGroup("Second");
    Group* third = engine.createGroup("Third");
    EXPECT_EQ(engine.groupCount(), 3);
    // A group just created becomes the current one but stays inactive until it is activated.
    EXPECT_EQ(engine.currentGroup(), third);
    EXPECT_FALSE(engine.isGroupActive(second));
    EXPECT_EQ(second->record.switchController, 1);
    EXPECT_FLOAT_EQ(second->record.sustainScale, 1.0f);

    // Activated in the reverse of their creation order, so that the list below shows it follows
    // activation: first, third, second.
    engine.activateGroup(third);
    engine.activateGroup(second);
    engine.activateGroup(second); // already active: nothing happens
    engine.activateGroup(nullptr);
    // Four calls but two changes. Repeating an activation or passing null must not notify the
    // delegate.
    EXPECT_EQ(delegate.groupsChangedCalls, 2);
    EXPECT_EQ(engine.activeGroupList(), (std::vector<Group*> { first, third, second }));
    EXPECT_EQ(second->record.active, 1);

    engine.deactivateGroup(third);
    // Already inactive, so the count goes from 2 to 3 for the pair of calls and not to 4.
    engine.deactivateGroup(third);
    EXPECT_EQ(delegate.groupsChangedCalls, 3);
    EXPECT_EQ(engine.activeGroupList(), (std::vector<Group*> { first, second }));
    EXPECT_EQ(third->record.active, 0);

    // The indices just outside the three groups, 0 to 2. Selecting one clears the current group
    // instead of keeping the previous choice.
    for (int index : { -1, 3 })
    {
        engine.setCurrentGroup(index);
        EXPECT_EQ(engine.currentGroup(), nullptr);
        EXPECT_EQ(engine.currentGroupIndex(), -1);
        EXPECT_EQ(engine.groupAt(index), nullptr);
    }
    engine.setCurrentGroup(1);
    EXPECT_EQ(engine.currentGroupIndex(), 1);
    // The delegate is declared after the engine and so destroyed before it. Detaching it keeps the
    // engine from holding a dangling pointer while it is itself destroyed.
    engine.setDelegate(nullptr);
}

TEST(InstrumentModel, ClearRemovesGroupsButKeepsSettings)
{
    KInstrument engine;
    engine.name = "Kept";
    engine.record.gainDb = -6.0f;
    engine.info = "gone";
    engine.image.assign(10, 1);
    // Gives the group a zone, so that clear() has to remove a group that is not empty.
    engine.groupAt(0)->addZone(zoneCovering(0, 127, 0, 127));

    engine.clear();
    // A cleared instrument has no group at all, unlike a new one, which starts with its default
    // group. Code that runs after clear() must expect a null current group.
    EXPECT_EQ(engine.groupCount(), 0);
    EXPECT_EQ(engine.currentGroup(), nullptr);
    EXPECT_EQ(engine.currentGroupIndex(), -1);
    EXPECT_TRUE(engine.activeGroupList().empty());
    EXPECT_EQ(engine.imageLength(), 0);
    EXPECT_TRUE(engine.info.empty());
    EXPECT_EQ(engine.name, "Kept");
    EXPECT_FLOAT_EQ(engine.record.gainDb, -6.0f);
    EXPECT_EQ(engine.layout.size(), 1036u);
}

TEST(InstrumentModel, ZoneTableListsZonesInTheirRangesInOrder)
{
    Group group;
    Zone* a = nullptr;
    Zone* b = nullptr;
    {
        auto zone = zoneCovering(60, 64, 0, 63);
        // Taken before the move, which leaves `zone` empty; the group owns the zone from then on
        // and the raw pointer only identifies it.
        a = zone.get();
        ASSERT_TRUE(group.addZone(std::move(zone)));
    }
    {
        auto zone = zoneCovering(62, 70, 32, 127);
        b = zone.get();
        ASSERT_TRUE(group.addZone(std::move(zone)));
    }
    ASSERT_TRUE(group.addZone(zoneCovering(65, 60, 0, 127))); // low key above high key: nowhere
    EXPECT_FALSE(group.addZone(nullptr));
    // The reversed zone counts as a member although no note can reach it, and the refused null
    // does not.
    EXPECT_EQ(group.zoneCount(), 3);
    EXPECT_EQ(group.zoneAt(0), a);
    EXPECT_EQ(group.zoneAt(3), nullptr);
    EXPECT_EQ(group.zoneAt(-1), nullptr);
    EXPECT_EQ(a->group(), &group);

    // Compares each of the 128 * 128 cells with the ranges worked out by hand. Note 63 at velocity
    // 40 lists a and then b, note 60 at 40 only a, note 70 at 31 nothing. Where zones overlap,
    // they have to come in the order they were added.
    auto expectTable = [&](const char* when)
    {
        for (int n = 0; n < 128; ++n)
            for (int v = 0; v < 128; ++v)
            {
                std::vector<Zone*> expected;
                if (n >= 60 && n <= 64 && v <= 63)
                    expected.push_back(a);
                if (n >= 62 && n <= 70 && v >= 32)
                    expected.push_back(b);
                const auto listed = group.zonesFor(n, v);
                // Leaves the lambda at the first wrong cell, which keeps one mistake from printing
                // thousands of failures.
                ASSERT_EQ(std::vector<Zone*>(listed.begin(), listed.end()), expected) << when << " note " << n << " velocity " << v;
            }
    };
    expectTable("after adding");
    // addZone keeps the table up to date one zone at a time; building it again from nothing has to
    // give the same lists.
    group.rebuildZoneTable();
    expectTable("after a full rebuild");
}

TEST(InstrumentModel, ZoneEnvelopeAndGainsFollowTheGroup)
{
    KInstrument engine;
    // 48 samples per millisecond, the factor in the coefficients below. It is set before the zone
    // is added, because adding is what derives them.
    engine.setSampleRate(48000.0f);
    Group* group = engine.groupAt(0);
    group->record.groupGainDb = -6.0f;
    group->record.groupPan = 0.5f;
    group->record.attackScale = 2.0f;
    group->record.sustainScale = 0.5f;

    auto owned = std::make_unique<Zone>(&engine);
    Zone* zone = owned.get();
    zone->record.attackMs = 10.0f;
    zone->record.sustainDb = -3.0f;
    zone->record.releaseMs = 0.0f;
    zone->record.gainDb = 0.0f;
    zone->record.pan = 0.0f;
    // The record has to be filled in by now: the values checked next are read without any update
    // call in between.
    group->addZone(std::move(owned));

    // 10 ms scaled by 2 is 20 ms or 960 samples, which gives a coefficient of about 0.00104 per
    // sample.
    EXPECT_NEAR(zone->attackCoefficient, 1.0 - std::exp(-1.0 / (20.0 * 48.0)), 1e-7);
    EXPECT_NEAR(zone->decayCoefficient, 1.0 - std::exp(-1.0 / 48.0), 1e-6); // sustain below 0 dB forces 1 ms decay
    // A release of 0 ms is also treated as 1 ms, or 48 samples, giving about 0.0206 and avoiding a
    // division by zero.
    EXPECT_NEAR(zone->releaseCoefficient, 1.0 - std::exp(-1.0 / 48.0), 1e-6);
    EXPECT_NEAR(zone->sustainGain, std::pow(10.0, -18.0 / 20.0), 1e-6);
    // Decibels of zone and group add up: 0 and -6 give a factor of about 0.501.
    EXPECT_NEAR(zone->gain, std::pow(10.0, -6.0 / 20.0), 1e-6);
    // The zone's centre plus the group's 0.5 lands half way to the right, which halves the left
    // side and leaves the right at full level.
    EXPECT_FLOAT_EQ(zone->panLeft, 0.5f);
    EXPECT_FLOAT_EQ(zone->panRight, 1.0f);

    group->record.groupGainDb = -30.0f;
    // The records are plain fields, so a changed group setting reaches its zones only through this
    // call.
    group->updateZones();
    // Exactly zero, where -30 dB would convert to about 0.032: a zone this quiet is switched off.
    // The decibel conversion itself goes on to -80 dB, as the table test shows, so the cut belongs
    // to the zone.
    EXPECT_EQ(zone->gain, 0.0f);
}

TEST(InstrumentModel, UpdateDerivesGainPanAndLfoAndTellsTheDelegate)
{
    KInstrument engine;
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);

    // Panning only turns down the far side: at 0.25 the left gain is 0.75 and the right stays 1,
    // so the centre plays both sides at full level.
    struct Case { float pan, left, right; };
    for (const Case c : { Case { -0.5f, 1.0f, 0.5f }, Case { 0.0f, 1.0f, 1.0f }, Case { 0.25f, 0.75f, 1.0f },
                          Case { -1.0f, 1.0f, 0.0f }, Case { 1.0f, 0.0f, 1.0f } })
    {
        engine.record.pan = c.pan;
        engine.update();
        EXPECT_FLOAT_EQ(engine.panGainLeft(), c.left) << c.pan;
        EXPECT_FLOAT_EQ(engine.panGainRight(), c.right) << c.pan;
    }

    engine.record.gainDb = -200.0f;
    engine.update();
    // Compared exactly, since a very low setting has to mean silence and not a tiny gain.
    EXPECT_EQ(engine.gainTarget(), 0.0f);
    engine.record.gainDb = 6.0f;
    engine.update();
    EXPECT_NEAR(engine.gainTarget(), std::pow(10.0, 0.3), 1e-6);

    engine.record.lfoRateHz = 3.0f;
    engine.update();
    // 256 * 16777216 is 2^32, so the increment is the rate's share of the full 32-bit range. 3 Hz
    // at 44100 gives 292174.6, cut to 292174, and at 48000 it gives 268435.
    EXPECT_EQ(engine.lfoPhaseIncrement(), (uint32_t) (3.0 * 256.0 / 44100.0 * 16777216.0));
    engine.setSampleRate(48000.0f);
    engine.update();
    EXPECT_EQ(engine.lfoPhaseIncrement(), (uint32_t) (3.0 * 256.0 / 48000.0 * 16777216.0));
    engine.setSampleRate(0.0f);
    // A sample rate of 0 falls back to 44100, which keeps the division above from meeting a zero.
    EXPECT_FLOAT_EQ(engine.lfoSampleRate(), 44100.0f);

    // Five updates for pan, two for gain and two for the LFO. The two calls to setSampleRate do
    // not notify.
    EXPECT_EQ(delegate.settingsChangedCalls, 9);
    engine.setDelegate(nullptr);
}

TEST(InstrumentModel, TempoChangesBelowATenthOfABeatAreIgnored)
{
    KInstrument engine;
    // 0.05 away from the default of 120, so the tempo stays as it is; the next step of 1 goes
    // through.
    engine.setTempo(120.05f, 4);
    EXPECT_FLOAT_EQ(engine.tempo(), 120.0f);
    engine.setTempo(121.0f, 4);
    EXPECT_FLOAT_EQ(engine.tempo(), 121.0f);
    // The same tempo with a new denominator: the threshold must not swallow a change of metre.
    engine.setTempo(121.0f, 8);
    EXPECT_EQ(engine.tempoDenominator(), 8);
}

TEST(InstrumentModel, BendPositionSetsThePitchTarget)
{
    KInstrument engine;
    engine.setBendPosition(1.0f);
    EXPECT_FLOAT_EQ(engine.bendPosition(), 1.0f);
    // Full bend is the default range of 2 semitones, a ratio of about 1.122. Half way down is one
    // semitone, about 0.944.
    EXPECT_NEAR(engine.pitchTarget(), std::pow(2.0, 2.0 / 12.0), 1e-6);
    engine.setBendPosition(-0.5f);
    EXPECT_NEAR(engine.pitchTarget(), std::pow(2.0, -1.0 / 12.0), 1e-6);
}

TEST(Conversions, TablesAndFormulas)
{
    struct Case { float input, expected; };
    // The input is cut to whole cents toward zero on both sides: 0.019 is 1.9 cents and reads as
    // 1, and -0.019 reads as -1, not -2.
    for (const Case c : { Case { 0.0f, 1.0f }, Case { 12.0f, 2.0f }, Case { -12.0f, 0.5f }, Case { 24.0f, 4.0f },
                          Case { -24.0f, 0.25f }, Case { 36.0f, 8.0f }, Case { 0.009f, 1.0f } /* under a cent: truncated to 0 */,
                          Case { 0.019f, (float) std::pow(2.0, 1.0 / 1200.0) }, Case { -0.019f, (float) std::pow(2.0, -1.0 / 1200.0) } })
        EXPECT_NEAR(semitonesToRatio(c.input), c.expected, 1e-6) << c.input;

    for (const Case c : { Case { 0.0f, 1.0f }, Case { -20.0f, 0.1f }, Case { -60.0f, 0.001f }, Case { 6.0f, (float) std::pow(10.0, 0.3) },
                          Case { -80.0f, 1e-4f }, Case { -0.009f, 1.0f } /* truncated toward 0 dB */ })
        EXPECT_NEAR(decibelsToGain(c.input), c.expected, 1e-6) << c.input;
}

TEST(Conversions, VelocityCurves)
{
    // The normal curve does not start at silence: velocity 0 still gives 0.01, whereas the weak
    // curve gives 0.
    EXPECT_FLOAT_EQ(velocityCurveValue(VelocityCurve::normal, 0), 3.0f / 300.0f);
    EXPECT_FLOAT_EQ(velocityCurveValue(VelocityCurve::normal, 64), 226.0f / 300.0f);
    EXPECT_FLOAT_EQ(velocityCurveValue(VelocityCurve::normal, 127), 1.0f);
    EXPECT_FLOAT_EQ(velocityCurveValue(VelocityCurve::weak, 0), 0.0f);
    // The weak curve is 1 - sqrt(1 - x * x) with x = (v + 1) / 128. For v = 1, x is 1/64 and the
    // result close to 1/8192. Velocity 0 is an exception, exactly 0 where the formula would give
    // about 0.00003.
    EXPECT_NEAR(velocityCurveValue(VelocityCurve::weak, 1), 1.0f / 8192.0f, 1e-8f);
    EXPECT_FLOAT_EQ(velocityCurveValue(VelocityCurve::weak, 126), (float) (1.0 - std::sqrt(1.0 - std::pow(127.0 / 128.0, 2.0))));
    EXPECT_FLOAT_EQ(velocityCurveValue(VelocityCurve::weak, 127), 1.0f);
    EXPECT_FLOAT_EQ(velocityCurveValue(VelocityCurve::strong, 64), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(velocityCurveValue(7, 1), velocityCurveValue(VelocityCurve::weak, 1)); // unknown curve reads as Weak
    EXPECT_FLOAT_EQ(velocityCurveValue(-1, 64), velocityCurveValue(VelocityCurve::weak, 64));

    const float* normal = ConversionTables::velocityCurve(VelocityCurve::normal);
    // Playing harder may never sound softer, so no entry may lie below the one before it.
    for (int v = 1; v < 128; ++v)
        ASSERT_GE(normal[v], normal[v - 1]) << v;
}

TEST(EngineServices, SharedByInstrumentsAndReleasedWithTheLast)
{
    // The count belongs to the whole process, so it starts at 0 only if no instrument from another
    // test is still alive.
    ASSERT_EQ(EngineServices::instanceCount(), 0);
    EXPECT_FALSE(EngineServices::isWorkerRunning());

    // Held by pointer so that the test decides when each instrument goes away.
    auto first = std::make_unique<KInstrument>();
    EXPECT_EQ(EngineServices::instanceCount(), 1);
    EXPECT_TRUE(EngineServices::isWorkerRunning());
    auto second = std::make_unique<KInstrument>();
    EXPECT_EQ(EngineServices::instanceCount(), 2);

    // A wake-up makes the worker walk the registered instruments.
    const auto before = EngineServices::workerPasses();
    EngineServices::postWorker();
    // The worker runs on its own thread, so the test polls, but gives up after five seconds and
    // lets the check below report it instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (EngineServices::workerPasses() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(EngineServices::workerPasses(), before);

    first.reset();
    // Losing one of two instruments must not stop the worker the other still depends on.
    EXPECT_EQ(EngineServices::instanceCount(), 1);
    EXPECT_TRUE(EngineServices::isWorkerRunning());
    second.reset();
    EXPECT_EQ(EngineServices::instanceCount(), 0);
    EXPECT_FALSE(EngineServices::isWorkerRunning());

    // The services start again with the next instrument.
    KInstrument third;
    EXPECT_TRUE(EngineServices::isWorkerRunning());
}

TEST(EngineServices, RandomChoicesDrawnByManyAudioThreadsAtOnce)
{
    // Every instance's audio thread draws from the one generator (random and
    // round-robin-random zone choices); the thread run sees them meet.
    std::atomic<int> outside { 0 };
    // Runs in both threads, 200000 draws in all. Values outside 0 to 32767 are counted in an
    // atomic and judged once, after both threads are joined.
    const auto draw = [&]
    {
        for (int i = 0; i < 100000; ++i)
            if (const int r = EngineServices::nextRandom(); r < 0 || r > 0x7fff)
                ++outside;
    };
    std::thread first(draw), second(draw);
    first.join();
    second.join();
    EXPECT_EQ(outside.load(), 0);
}

TEST(EngineServices, InstrumentsComeAndGoWhileTheWorkerIsBusy)
{
    // Keeps the count at 1 or more, so the services stay up all the while the other thread posts
    // to them. Without it each short-lived instrument would start and stop the worker.
    KInstrument anchor;
    std::atomic<bool> done { false };
    std::thread poster([&]
    {
        // Posts without a pause, so that instruments register and leave while the worker is
        // walking the list.
        while (! done)
            EngineServices::postWorker();
    });
    for (int i = 0; i < 50; ++i)
        KInstrument transient;
    // Has to come before the join, which would otherwise wait for a loop that never ends.
    done = true;
    poster.join();
    // All fifty short-lived instruments have signed off again, leaving the anchor.
    EXPECT_EQ(EngineServices::instanceCount(), 1);
}
