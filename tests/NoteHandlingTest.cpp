// MIDI handling: event timing, velocity, zone choice, voice allocation and
// stealing, sustain, channels, release triggers, key switches, controllers.

#include "Conversions.h"
#include "PlayingEngine.h"
#include "ZoneVoiceExtension.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <set>
#include <thread>

TEST(NoteHandling, EventsTakeEffectAtTheirSampleAndTheRestAtTheBlockEnd)
{
    PlayingEngine p;
    p.load(p.describe({ { p.constantWav(0.25) } }));
    p.noteOn(60, 127, 10);
    p.noteOn(64, 127, 700); // beyond the block: the last sample takes it
    p.render(512);
    EXPECT_EQ(p.left(9), 0.0f);
    EXPECT_FLOAT_EQ(p.left(10), 0.25f);
    EXPECT_FLOAT_EQ(p.left(510), 0.25f);
    EXPECT_FLOAT_EQ(p.left(511), 0.5f);
    EXPECT_EQ(p.sounding(), 2);
}

TEST(NoteHandling, FixedVelocityAndTheGroupsVelocityRange)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.5) } });
    d.groups[0].record.lowVelocity = 30;
    d.record.fixedVelocity = 100;
    p.load(d);

    p.noteOn(60, 20);
    p.render(64);
    EXPECT_EQ(p.sounding(), 0);

    p.noteOn(60, 40);
    p.render(64);
    ASSERT_EQ(p.sounding(), 1);
    const float curve = velocityCurveValue(VelocityCurve::normal, 100);
    EXPECT_NEAR(p.left(63), 0.5f * decibelsToGain(-48.0f + curve * 48.0f), 1e-6f);
}

TEST(NoteHandling, StackedZonesLayerAndMonoKeepsTheLastOne)
{
    for (const int mode : { PlayMode::poly, PlayMode::mono })
    {
        PlayingEngine p;
        auto d = p.describe({ { p.constantWav(0.25), p.constantWav(0.125) } });
        d.record.playMode = mode;
        p.load(d);
        p.noteOn(60);
        p.render(8);
        // In Mono the first layer is fast-released by the second allocation
        // before it has sounded, so it ends at once.
        EXPECT_EQ(p.sounding(), mode == PlayMode::mono ? 1 : 2);
        EXPECT_TRUE(p.engine.voiceAt(1)->isActive());
        EXPECT_FALSE(p.engine.voiceAt(1)->isReleased());
        EXPECT_FLOAT_EQ(p.left(7), mode == PlayMode::mono ? 0.125f : 0.375f);
    }
}

TEST(NoteHandling, CutGroupsAndExclusiveClassesThatKeepANotesLayers)
{
    // Two layers of one cut group: a plain cut group cuts the other layer of
    // the same note; an exclusive class (from a SoundFont) keeps it, and the
    // next note ends both.
    for (const bool exclusive : { false, true })
    {
        SCOPED_TRACE(exclusive ? "exclusive class" : "cut group");
        PlayingEngine p;
        auto d = p.describe({ { p.constantWav(0.25), p.constantWav(0.125) } });
        for (auto& zone : d.groups[0].zones)
        {
            zone.record.cutGroup = 4;
            ZoneVoiceSettings voice;
            voice.exclusiveKeepsLayers = exclusive;
            ZoneVoiceExtension::write(zone.record, voice);
        }
        p.load(d);
        const auto fastReleasing = [&]
        {
            int n = 0;
            for (int v = 0; v < p.engine.voiceCount(); ++v)
                n += p.engine.voiceAt(v)->isActive() && p.engine.voiceAt(v)->isFastReleasing() ? 1 : 0;
            return n;
        };
        // A layer cut before it has sounded ends at once.
        p.noteOn(60);
        p.render(8);
        EXPECT_EQ(p.sounding(), exclusive ? 2 : 1);
        EXPECT_EQ(fastReleasing(), 0);
        p.noteOn(62);
        p.render(8);
        EXPECT_EQ(fastReleasing(), exclusive ? 2 : 1);
        EXPECT_EQ(p.sounding(), exclusive ? 4 : 2);
    }
}

TEST(NoteHandling, RoundRobinAndRandomChoices)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.1), p.constantWav(0.2), p.constantWav(0.3) } });
    d.groups[0].record.playback = Playback::roundRobin;
    p.load(d);
    Group* group = p.engine.groupAt(0);

    std::vector<int> chosen;
    for (int i = 0; i < 4; ++i)
    {
        p.noteOn(60);
        p.render(8);
        chosen.push_back(group->roundRobinIndex);
        EXPECT_EQ(p.engine.voiceAt(i)->zone(), group->zoneAt(group->roundRobinIndex));
    }
    EXPECT_EQ(chosen, (std::vector<int> { 1, 2, 0, 1 }));

    // Random Robin never repeats the previous choice.
    group->record.playback = Playback::randomRobin;
    int previous = group->roundRobinIndex;
    for (int i = 0; i < 40; ++i)
    {
        p.noteOn(60);
        p.render(8);
        ASSERT_NE(group->roundRobinIndex, previous);
        previous = group->roundRobinIndex;
    }

    // Total Random picks among all three.
    group->record.playback = Playback::totalRandom;
    std::set<int> seen;
    for (int i = 0; i < 60; ++i)
    {
        p.noteOn(60);
        p.render(8);
        seen.insert(group->roundRobinIndex);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(NoteHandling, RandomRobinWithOneZoneAfterIndexZeroPlaysNothing)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.1) } });
    d.groups[0].record.playback = Playback::randomRobin;
    p.load(d);
    p.noteOn(60);
    p.render(8);
    EXPECT_EQ(p.sounding(), 0);
}

TEST(NoteHandling, TheThirtyThirdNoteStealsTheOldestVoice)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.01) } });
    d.record.storedVoiceCount = 32;
    p.load(d);
    for (int n = 0; n < 32; ++n)
        p.noteOn(40 + n);
    p.render(16);
    ASSERT_EQ(p.sounding(), 32);

    p.noteOn(100);
    p.render(1);
    KVoice* oldest = p.engine.voiceAt(0);
    EXPECT_TRUE(oldest->isPending());
    EXPECT_TRUE(oldest->isReleased());
    EXPECT_EQ(oldest->note(), 40);
    // After the fast release the queued note plays on that voice.
    p.render(4800);
    EXPECT_FALSE(oldest->isPending());
    EXPECT_EQ(oldest->note(), 100);
    EXPECT_EQ(p.sounding(), 32);
}

TEST(NoteHandling, LegatoGlidesOnOneVoiceWithoutRestarting)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.2) } });
    d.record.playMode = PlayMode::legato;
    d.record.glideTimeMs = 10.0f;
    p.load(d);
    p.noteOn(60);
    p.render(480);
    KVoice* voice = p.engine.voiceAt(0);
    const double position = voice->playPosition();

    p.noteOn(67);
    p.render(1);
    EXPECT_EQ(p.sounding(), 1);
    EXPECT_EQ(voice->note(), 67);
    EXPECT_GT(voice->playPosition(), position); // not restarted
    EXPECT_LT(voice->currentGlideRatio(), 1.1f);
    p.render(480); // 10 ms
    EXPECT_NEAR(voice->currentGlideRatio(), std::pow(2.0f, 7.0f / 12.0f), 1e-3f);

    p.noteOff(60);
    p.render(8);
    EXPECT_FALSE(voice->isReleased()); // the first key's note-off does nothing now
    p.noteOff(67);
    p.render(8);
    EXPECT_TRUE(voice->isReleased());
    p.noteOn(62); // while it still fades: stolen
    p.render(1);
    EXPECT_TRUE(voice->isPending());
}

TEST(NoteHandling, SustainPedalHoldsReleasesUntilLifted)
{
    PlayingEngine p;
    p.load(p.describe({ { p.constantWav(0.2) } }));
    p.controller(64, 127);
    p.noteOn(60);
    p.noteOff(60, 5);
    p.render(64);
    KVoice* voice = p.engine.voiceAt(0);
    EXPECT_FALSE(voice->isReleased());
    EXPECT_TRUE(voice->isSustained());
    p.controller(64, 0);
    p.render(8);
    EXPECT_TRUE(voice->isReleased());

    p.noteOn(62);
    p.noteOff(62, 3);
    p.render(8);
    EXPECT_TRUE(p.engine.voiceAt(1)->isReleased());
}

TEST(NoteHandling, NoteOffsRespectChannelTags)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.2) }, { p.constantWav(0.1) } });
    d.groups[0].record.switchMode = SwitchMode::channel;
    d.groups[0].record.switchChannel = 0;
    d.groups[1].record.active = 1;
    p.load(d);
    p.noteOn(60, 127, 0, 0); // channel 1: both groups sound
    p.render(8);
    ASSERT_EQ(p.sounding(), 2);
    // The active list is [group 1, group 0]: group 0 joined with this event.
    KVoice* tagged = p.engine.voiceAt(1);
    KVoice* untagged = p.engine.voiceAt(0);
    ASSERT_EQ(tagged->zone()->group(), p.engine.groupAt(0));
    EXPECT_EQ(tagged->channel(), 1);
    EXPECT_EQ(untagged->channel(), 0);

    p.noteOff(60, 0, 1); // channel 2
    p.render(8);
    EXPECT_FALSE(tagged->isReleased());
    EXPECT_TRUE(untagged->isReleased());
}

TEST(NoteHandling, OneShotsIgnoreNoteOffAndReleaseTriggersFollowIt)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.2) }, { p.constantWav(0.1) } });
    d.groups[0].zones[0].record.loopMode = LoopMode::oneShot;
    d.groups[1].record.releaseTrigger = 1;
    d.groups[1].record.releaseDecayMs = 0.0f;
    d.groups[1].record.active = 1;
    p.load(d);

    p.noteOn(60, 100);
    p.render(8);
    ASSERT_EQ(p.sounding(), 1);
    p.noteOff(60);
    p.render(8);
    EXPECT_FALSE(p.engine.voiceAt(0)->isReleased());
    ASSERT_EQ(p.sounding(), 2);
    EXPECT_EQ(p.engine.voiceAt(1)->zone()->group(), p.engine.groupAt(1));

    // The release velocity falls to 0 over releaseDecayMs: after it, the zone
    // at velocity 0 still plays (every velocity is covered) but at the floor level.
    p.engine.groupAt(1)->record.releaseDecayMs = 1.0f;
    p.noteOn(62, 100);
    p.render(8);
    p.engine.setSampleRate(PlayingEngine::rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p.noteOff(62);
    p.render(8);
    EXPECT_EQ(p.sounding(), 4);

    // No release trigger while the pedal is down.
    p.controller(64, 127);
    p.noteOn(64, 100);
    p.render(8);
    const int before = p.sounding();
    p.noteOff(64);
    p.render(8);
    EXPECT_EQ(p.sounding(), before);
}

TEST(NoteHandling, KeySwitchesSweepTheActiveList)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.1) }, { p.constantWav(0.2) }, { p.constantWav(0.3) } });
    d.groups[0].record.switchMode = SwitchMode::always;
    d.groups[1].record.switchMode = SwitchMode::note;
    d.groups[1].record.switchNote = 24;
    d.groups[2].record.switchMode = SwitchMode::note;
    d.groups[2].record.switchNote = 25;
    p.load(d);
    Group* always = p.engine.groupAt(0);
    Group* a = p.engine.groupAt(1);
    Group* b = p.engine.groupAt(2);

    p.noteOn(24);
    p.render(4);
    EXPECT_EQ(p.engine.activeGroupList(), (std::vector<Group*> { a }));
    EXPECT_EQ(always->record.active, 0);
    p.noteOff(24);
    p.render(4);
    EXPECT_EQ(p.engine.activeGroupList(), (std::vector<Group*> { a, always }));
    p.noteOn(25);
    p.render(4);
    EXPECT_EQ(p.engine.activeGroupList(), (std::vector<Group*> { b }));
}

TEST(NoteHandling, PitchBendAndItsRange)
{
    PlayingEngine p;
    p.load(p.describe({ { p.constantWav(0.1) } }));
    struct Case { int value, range; float semitones; };
    for (const Case c : { Case { 8192, 2, 0.0f }, Case { 16383, 2, 2.0f * (16383.0f / 8192.0f - 1.0f) },
                          Case { 0, 2, -2.0f }, Case { 12288, 12, 6.0f } })
    {
        p.controller(6, c.range);
        p.queue(0xE0, (uint8_t) (c.value & 0x7F), (uint8_t) (c.value >> 7));
        p.render(4);
        EXPECT_EQ(p.engine.bendRangeSemitones(), c.range);
        EXPECT_FLOAT_EQ(p.engine.pitchTarget(), semitonesToRatio((float) c.range * c.semitones / (float) c.range));
    }
    p.queue(0xE0, 0, 64);
    p.render(512);
    EXPECT_EQ(p.engine.pitchRatio(), 1.0f);
}

TEST(NoteHandling, VolumeExpressionPanAndEnvelopeControllers)
{
    PlayingEngine p;
    p.load(p.describe({ { p.constantWav(0.1) }, { p.constantWav(0.1) } }));
    p.controller(7, 0);
    p.render(2);
    EXPECT_FLOAT_EQ(p.engine.record.gainDb, -60.0f);
    p.controller(11, 0);
    p.render(2);
    EXPECT_NEAR(p.engine.gainTarget(), std::pow(10.0, -1.5), 1e-7);
    p.engine.update();
    EXPECT_NEAR(p.engine.gainTarget(), std::pow(10.0, -3.0), 1e-7);
    p.controller(10, 0);
    p.render(2);
    EXPECT_FLOAT_EQ(p.engine.record.pan, -1.0f);
    p.controller(73, 127);
    p.controller(76, 0);
    p.controller(74, 127);
    p.render(2);
    for (int g = 0; g < 2; ++g)
    {
        EXPECT_FLOAT_EQ(p.engine.groupAt(g)->record.attackScale, 127.0f / 63.5f);
        EXPECT_FLOAT_EQ(p.engine.groupAt(g)->record.sustainScale, 0.0f);
    }
    EXPECT_FLOAT_EQ(p.engine.record.filterCutoff, 1.0f);
}

TEST(NoteHandling, ProgramModeGroupsFollowTheProgram)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.1) }, { p.constantWav(0.2) } });
    d.groups[1].record.switchMode = SwitchMode::program;
    d.groups[1].record.switchProgram = 5;
    p.load(d);
    p.queue(0xC0, 5, 0);
    p.render(4);
    EXPECT_FALSE(p.engine.isGroupActive(p.engine.groupAt(1))); // from the next event on
    p.controller(20, 1);
    p.render(4);
    EXPECT_TRUE(p.engine.isGroupActive(p.engine.groupAt(1)));
    EXPECT_EQ(p.engine.controller(128), 5);
}

namespace
{
// A release-trigger group whose release velocity falls to 0 over 100 ms, with
// note 60 held at velocity 100 from sample 0.
void holdReleaseTriggeredNote(PlayingEngine& p)
{
    auto d = p.describe({ { p.constantWav(0.5) } });
    d.groups[0].record.releaseTrigger = 1;
    d.groups[0].record.releaseDecayMs = 100.0f;
    d.record.velocityCurve = VelocityCurve::strong;
    p.load(d);
    p.noteOn(60, 100);
}

// After the note-off, the release voice sounds at the level of half the held
// velocity: the note was 50 ms old.
void expectReleasedAtHalfVelocity(PlayingEngine& p)
{
    p.noteOff(60);
    p.render(16);
    ASSERT_EQ(p.sounding(), 1);
    EXPECT_NEAR(p.left(15), 0.5f * decibelsToGain(-48.0f + 48.0f * 50.0f / 127.0f), 1e-6f);
}
} // namespace

TEST(NoteHandling, ReleaseVelocityFallsByTheAudioClock)
{
    // 50 ms of rendered audio between note-on and note-off, however fast it was
    // rendered: the release velocity is half the note's velocity.
    PlayingEngine p;
    holdReleaseTriggeredNote(p);
    for (int block = 0; block < 5; ++block)
        p.render(480); // 5 x 10 ms
    EXPECT_EQ(p.sounding(), 0);
    expectReleasedAtHalfVelocity(p);
}

TEST(NoteHandling, NoteAgesRunOnAcrossASampleRateChange)
{
    // 25 ms at 48 kHz, then 25 ms at 96 kHz: the note is 50 ms old, as in the
    // test above, and the release velocity is again half the note's velocity.
    PlayingEngine p;
    holdReleaseTriggeredNote(p);
    p.render(1200);
    p.engine.setSampleRate(2.0f * PlayingEngine::rate);
    p.render(2400);
    expectReleasedAtHalfVelocity(p);

    // Going back to the lower rate never makes a later note older than an earlier one.
    auto latestStart = [&]
    {
        double latest = -1.0;
        for (int v = 0; v < p.engine.voiceCount(); ++v)
            latest = std::max(latest, p.engine.voiceAt(v)->startTime());
        return latest;
    };
    p.engine.setSampleRate(PlayingEngine::rate);
    p.render(480);
    const double before = latestStart();
    p.noteOff(61);
    p.render(16);
    EXPECT_GT(latestStart(), before);
}

TEST(NoteHandling, EventsStampedNowNeverOverflowTheirTime)
{
    // Before the first block the block start is the timer's origin: a "now"
    // event after a long uptime lies far past any block and is due at its end.
    PlayingEngine p;
    p.load(p.describe({ { p.constantWav(0.5) } }));
    KInstrument fresh;
    fresh.setSampleRate(192000.0f);
    fresh.queueEvent(0x90, 0, 60, 100, -1);
    EXPECT_EQ(fresh.queuedEventCount(), 1u);
    p.queue(0x90, 60, 100, -1);
    p.render(64);
    EXPECT_EQ(p.sounding(), 1);
}
