// What one voice does with its zone: envelope, loop wrap, interpolation across
// stream-buffer seams, velocity levels; and the master stage after the voices.

#include "Conversions.h"
#include "Interpolation.h"
#include "KLFO.h"
#include "PlayingEngine.h"
#include "ZoneVoiceExtension.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

TEST(VoiceRendering, InterpolatorsOfEachQuality)
{
    // The four neighbours lie on no straight line, so a swapped or shifted argument changes the
    // result. x runs from y0 at 0 to y1 at 1, and low quality uses just those two: 0.5 + 0.25 *
    // (-0.75) = 0.3125.
    const float ym1 = 0.1f, y0 = 0.5f, y1 = -0.25f, y2 = 0.75f;
    EXPECT_FLOAT_EQ(interpolate4(0.25f, ym1, y0, y1, y2, Interpolation::low), 0.5f + 0.25f * (-0.75f));
    EXPECT_FLOAT_EQ(interpolate4(0.0f, ym1, y0, y1, y2, Interpolation::mid), y0);
    // A straight line stays straight through all three; the optimal polynomial
    // keeps a constant within its design error.
    for (int quality : { 0, 1, 2 })
        for (float x : { 0.0f, 0.3f, 0.9f })
            EXPECT_NEAR(interpolate4(x, -1.0f, 0.0f, 1.0f, 2.0f, quality), x, quality == 2 ? 5e-3f : 1e-6f) << quality;
    EXPECT_NEAR(interpolate4(0.7f, 1.0f, 1.0f, 1.0f, 1.0f, Interpolation::high), 1.0f, 1e-4f);
    // Mid quality is the cubic through y0 and y1 whose slope at y0 is 0.5 * (y1 - ym1). Here c2 =
    // -2.025, c3 = 1.45 and the slope is -0.175, so x = 0.5 gives ((0.725 - 2.025) * 0.5 - 0.175)
    // * 0.5 + 0.5 = 0.0875.
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2, c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
    EXPECT_FLOAT_EQ(interpolate4(0.5f, ym1, y0, y1, y2, Interpolation::mid),
                    ((c3 * 0.5f + c2) * 0.5f + 0.5f * (y1 - ym1)) * 0.5f + y0);
    // A quality past the three known ones gives silence; it does not fall back to one of them.
    EXPECT_EQ(interpolate4(0.5f, ym1, y0, y1, y2, 3), 0.0f);
}

TEST(VoiceRendering, EnvelopeSegments)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.5) }, { p.constantWav(0.5) } });
    d.groups[1].zones[0].record.sustainDb = -6.0f;
    d.groups[1].zones[0].record.decayMs = 0.0f;
    d.groups[1].zones[0].record.releaseMs = 0.0f;
    d.groups[0].record.switchMode = SwitchMode::manual; // switched by hand below
    d.groups[1].record.switchMode = SwitchMode::manual;
    p.load(d);

    // Attack 0 ms: full level on the first sample.
    p.noteOn(60);
    // Just one sample is rendered: a later one could not tell a zero attack from a very short one.
    p.render(1);
    EXPECT_EQ(p.engine.voiceAt(0)->envelopeLevel(), 1.0f);

    // Sustain -6 dB with decay 0: a 1 ms time constant toward 0.501; release 0 becomes 1 ms.
    const Zone* zone = p.engine.groupAt(1)->zoneAt(0);
    // One millisecond is 48 samples at 48 kHz, and a step of 1 - exp(-1/48), about 0.0206 of the
    // remaining distance, closes 63 % of it in that time. A time of 0 has to be raised to 1 ms
    // first, since the formula divides by the time.
    EXPECT_NEAR(zone->decayCoefficient, 1.0 - std::exp(-1.0 / 48.0), 1e-6);
    EXPECT_NEAR(zone->releaseCoefficient, 1.0 - std::exp(-1.0 / 48.0), 1e-6);
    // The first note still holds voice 0 while the groups change over, so the next note lands on
    // voice 1 and takes its zone from the second group.
    p.engine.activateGroup(p.engine.groupAt(1));
    p.engine.deactivateGroup(p.engine.groupAt(0));
    p.noteOn(62);
    // 960 samples are 20 time constants, which leave e^-20 of the way from 1.0 to 0.501, about
    // 1e-9 and far below the tolerance.
    p.render(48 * 20);
    EXPECT_NEAR(p.engine.voiceAt(1)->envelopeLevel(), std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
    p.noteOff(62);
    p.render(48 * 3);
    EXPECT_FALSE(p.engine.voiceAt(1)->isActive()); // ended within about one time constant
}

TEST(VoiceRendering, VelocityStretchesTheAttackAsItsCurveSays)
{
    // Keys below 64: a 100 ms attack that velocity shortens, to a quarter at
    // velocity 127 (-2400 timecents). Keys from 64: a plain 25 ms attack.
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.5) }, { p.constantWav(0.5) } });
    auto& stretched = d.groups[0].zones[0].record;
    stretched.highKey = 63;
    stretched.attackMs = 100.0f;
    ZoneVoiceSettings voice;
    // Point i stands for velocity 8 * i, capped at 127. Timecents scale a time by 2^(c / 1200), so
    // -2400 gives 1/4, or 25 ms. Velocity 1 lies an eighth of the way to point 1 at about -151,
    // which makes -19 timecents and an attack of about 98.9 ms.
    for (int i = 0; i < ZoneVoiceSettings::velocityPoints; ++i)
        voice.velocityToAttackCurve[(size_t) i] = -2400.0f * (float) std::min(i * 8, 127) / 127.0f;
    // The settings travel inside the zone record, so they must be written before the description
    // is loaded.
    ZoneVoiceExtension::write(stretched, voice);
    d.groups[1].zones[0].record.lowKey = 64;
    d.groups[1].zones[0].record.attackMs = 25.0f;
    d.groups[1].record.active = 1;
    p.load(d);

    // The key split lets each note start one voice, so the order of the notes fixes the numbers
    // used below: 60 is voice 0, 70 is voice 1 and 61 is voice 2.
    p.noteOn(60, 127);
    p.noteOn(70, 127);
    p.noteOn(61, 1);
    // 10 ms lies inside both 25 ms attacks. Once they had finished, both levels would be 1 and
    // their equality would say nothing about the times.
    p.render(48 * 10);
    const float loud = p.engine.voiceAt(0)->envelopeLevel(), plain = p.engine.voiceAt(1)->envelopeLevel();
    EXPECT_NEAR(loud, plain, 1e-6f);
    EXPECT_LT(p.engine.voiceAt(2)->envelopeLevel(), 0.5f * loud); // the soft note takes nearly the whole 100 ms
}

TEST(VoiceRendering, AStraightAttackIsHalfwayAtHalfItsTime)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.5) } });
    auto& zone = d.groups[0].zones[0].record;
    zone.attackMs = 20.0f;
    ZoneVoiceSettings voice;
    voice.linearAttack = true;
    ZoneVoiceExtension::write(zone, voice);
    p.load(d);
    p.noteOn(60);
    // 20 ms are 960 samples, so a straight line climbs 1/960 per sample: 240 samples give 0.25 and
    // 480 give 0.5. The tolerance of 0.002 leaves about two samples of play.
    p.render(48 * 5);
    EXPECT_NEAR(p.engine.voiceAt(0)->envelopeLevel(), 0.25f, 0.002f);
    p.render(48 * 5);
    EXPECT_NEAR(p.engine.voiceAt(0)->envelopeLevel(), 0.5f, 0.002f);
    // This brings the total to 961 samples, one more than the attack lasts, so the level must have
    // landed on exactly 1.0 and not just near it.
    p.render(48 * 10 + 1);
    EXPECT_EQ(p.engine.voiceAt(0)->envelopeLevel(), 1.0f);
}

TEST(VoiceRendering, LoopWrapsByTheOvershoot)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.5, 2000) } });
    auto& zone = d.groups[0].zones[0].record;
    zone.loopMode = LoopMode::loop;
    zone.loopStart = 100;
    zone.loopEnd = 200;
    zone.rootKey = 60;
    zone.fineTuneCents = 30.0f; // increment 2^(30/1200): not a whole number of frames
    p.load(d);
    p.noteOn(60);
    KVoice* voice = nullptr;
    double position = 0.0;
    // 400 steps of about 1.0175 cover some 407 frames, so the position meets the loop end three
    // times: after 200, 300 and 400 frames played.
    for (int i = 0; i < 400; ++i)
    {
        p.render(1);
        voice = p.engine.voiceAt(0);
        const double increment = voice->pitchIncrement();
        // Reaching loopEnd already counts as past it, and what lies beyond is carried over: 199.5
        // + 1.0175 = 200.5175 becomes 100.5175. Jumping to exactly 100 would drop the fraction and
        // put the loop slightly out of tune.
        const double expected = position + increment >= 200.0 ? 100.0 + (position + increment - 200.0) : position + increment;
        ASSERT_DOUBLE_EQ(voice->playPosition(), expected) << i;
        // The expected position is carried on, not the voice's own, so a small drift cannot hide
        // by being adopted step after step.
        position = expected;
    }
}

TEST(VoiceRendering, VelocityLevels)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.5) } });
    d.record.velocityCurve = VelocityCurve::strong;
    p.load(d);
    p.noteOn(60, 64);
    p.render(4);
    // The strong curve spreads 48 dB over the velocities: 64 gives -48 + 24.19 = -23.81 dB, a gain
    // of about 0.0645, so the constant 0.5 comes out near 0.0322.
    EXPECT_NEAR(p.left(3), 0.5f * decibelsToGain(-48.0f + 48.0f * 64.0f / 127.0f), 1e-6f);

    p.engine.record.velocityCurve = VelocityCurve::weak;
    p.noteOn(62, 0x7f);
    p.render(4);
    // The first note still sounds and is subtracted at the level the strong curve gave it, because
    // a voice keeps the velocity gain of its start when the curve changes. What remains is the new
    // note at full velocity: gain 1, so 0.5.
    EXPECT_NEAR(p.left(3) - 0.5f * decibelsToGain(-48.0f + 48.0f * 64.0f / 127.0f), 0.5f, 1e-5f);
}

TEST(VoiceRendering, StreamingPlaysExactlyWhatMemoryPlays)
{
    // The same instrument held whole and streamed with short buffers: the
    // streamed voices interpolate across some thirty buffer seams and must give
    // the same samples.
    auto renderAll = [](bool streaming)
    {
        // A new engine for each run keeps voices and stream state of one out of the other.
        PlayingEngine p;
        WavDescription wav;
        wav.sampleRate = 44100; // resampled to 48 kHz: fractional positions throughout
        for (int f = 0; f < 30000; ++f)
            wav.samples.push_back(0.6 * std::sin(f * 0.05) + 0.3 * std::sin(f * 0.31));
        const auto path = p.scratch.path("sine.wav");
        EXPECT_TRUE(writeWav(path, wav));
        auto d = p.describe({ { path } });
        d.record.storedDiskStreaming = streaming ? 1 : 0;
        d.record.storedStreamBufferFrames = 1024;
        p.load(d);
        p.noteOn(67);
        p.noteOn(55, 100, 37);
        std::vector<float> out;
        for (int block = 0; block < 120; ++block)
        {
            for (int v = 0; v < p.engine.voiceStreamCount(); ++v)
            {
                // The loop renders as fast as it can, not in real time, so each block waits until
                // the streams have no request pending. Without this a late buffer would make the
                // two runs differ through timing alone. The limit of five seconds keeps a stuck
                // reader from hanging the test.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (p.engine.voiceStream(v)->pendingRequests() > 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
            const auto& block_ = p.render(256);
            out.insert(out.end(), block_[0].begin(), block_[0].end());
        }
        return out;
    };
    const auto memory = renderAll(false);
    const auto streamed = renderAll(true);
    ASSERT_EQ(memory.size(), streamed.size());
    float largest = 0.0f;
    for (size_t i = 0; i < memory.size(); ++i)
    {
        ASSERT_NEAR(streamed[i], memory[i], 1e-6f) << "sample " << i;
        largest = std::max(largest, std::fabs(memory[i]));
    }
    // Two silent renders would match as well, so the signal must also be loud enough to mean
    // something.
    EXPECT_GT(largest, 0.3f);
}

TEST(MasterStage, LfoTablesAndRate)
{
    KLFO lfo;
    lfo.setShape(KLFO::square);
    struct Case { uint32_t phase; float value; };
    // The top 8 bits of the phase pick a table entry and the lower 24 blend towards the next. 0x7F
    // is entry 127, still +1, and 0x80 is entry 128, already -1, so 0x7F800000 stands halfway
    // between them and gives 0. step() answers for the phase it finds on entry.
    for (const Case c : { Case { 0x7F000000u, 1.0f }, Case { 0x7F800000u, 0.0f }, Case { 0x80000000u, -1.0f } })
    {
        lfo.phase = c.phase;
        EXPECT_FLOAT_EQ(lfo.step(), c.value) << std::hex << c.phase;
    }
    lfo.setShape(KLFO::triangle);
    // The table holds one cycle in 256 entries, so the triangle peaks a quarter of the way in, at
    // 64, and bottoms out at three quarters, at 192.
    EXPECT_FLOAT_EQ(lfo.table[64], 1.0f);
    EXPECT_FLOAT_EQ(lfo.table[192], -1.0f);
    lfo.setShape(KLFO::saw);
    EXPECT_FLOAT_EQ(lfo.table[0], -1.0f);
    EXPECT_FLOAT_EQ(lfo.table[255], 1.0f);
    lfo.setShape(KLFO::exponent);
    EXPECT_FLOAT_EQ(lfo.table[0], -1.0f);
    EXPECT_FLOAT_EQ(lfo.table[128], 1.0f);

    KInstrument engine;
    engine.record.lfoRateHz = 3.0f;
    engine.update();
    // A full cycle is 2^32, so the increment is 3 * 2^32 / rate. No rate was set on this engine
    // and the expected number belongs to 44100 Hz: 292174.6 with the fraction cut off, not
    // rounded.
    EXPECT_EQ(engine.lfoPhaseIncrement(), 292174u);
}

TEST(MasterStage, FilterCutoffRange)
{
    KInstrument engine;
    engine.setSampleRate(48000.0f);
    engine.record.filterType = 1;
    for (const float cutoff : { 0.0f, 1.0f })
    {
        engine.record.filterCutoff = cutoff;
        // A change in the record reaches the coefficients through update(), so it has to run
        // before they are read.
        engine.update();
        const double fc = cutoff == 0.0f ? 20.0 : 20000.0;
        // alpha = sin(w) / 2 is the usual biquad term for a Q of 1. At 20 Hz the first coefficient
        // is just 1.7e-6, hence its tight tolerance; at 20 kHz it is about 0.746.
        const double w = 2.0 * 3.141592653589793 * fc / 48000.0, alpha = std::sin(w) / 2.0;
        const float* c = engine.filterCoefficients(0);
        EXPECT_NEAR(c[0], (1.0 - std::cos(w)) / 2.0 / (1.0 + alpha), 1e-7);
        EXPECT_NEAR(c[3], -2.0 * std::cos(w) / (1.0 + alpha), 1e-6);
        EXPECT_EQ(c[0], engine.filterCoefficients(1)[0]);
    }
    engine.record.filterType = 2;
    engine.record.filterCutoff = 0.5f;
    engine.update();
    // A middle coefficient of -2 times the first marks a high-pass, which cancels a constant
    // input; a low-pass would have +2.
    EXPECT_NEAR(engine.filterCoefficients(0)[1], -2.0 * engine.filterCoefficients(0)[0], 1e-6);
}

TEST(MasterStage, ExpressionPanBendAndClip)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.5) } });
    d.record.lfoTarget = LfoTarget::expression;
    d.record.lfoDepth = 0.0f;
    // -12 dB is a gain of about 0.251, so if this setting still counted the output would be near
    // 0.126 and not 0.25.
    d.record.gainDb = -12.0f;
    p.load(d);
    p.noteOn(60);
    p.render(64);
    EXPECT_FLOAT_EQ(p.left(63), 0.25f); // gain exactly 0.5 whatever gainDb says

    p.engine.record.lfoTarget = LfoTarget::pan;
    p.engine.record.lfoDepth = 0.5f;
    p.render(100);
    // The LFO writes its value into the record's own pan field, replacing whatever was set there.
    EXPECT_FLOAT_EQ(p.engine.record.pan, p.engine.lfoValue() * 0.5f);

    // A bend target 0.005 away is reached in one sample.
    p.engine.record.lfoTarget = LfoTarget::none;
    p.engine.setBendPosition(0.0f);
    p.render(600);
    // The ratio must rest at exactly 1 here, or the distance to the next target would depend on a
    // glide still under way.
    ASSERT_EQ(p.engine.pitchRatio(), 1.0f);
    p.queue(0xE0, 0x00, 0x41); // 8320: +0.0156 of the range
    p.render(1);
    EXPECT_EQ(p.engine.pitchRatio(), p.engine.pitchTarget());

    // Output clip on every channel, and its absence.
    p.engine.record.pan = 0.0f;
    p.engine.record.gainDb = 6.0f;
    p.engine.update();
    // Six more notes of 0.5 add up to 3, and +6 dB roughly doubles that, so the sum lies well
    // above the limit of 1.0.
    for (int n = 0; n < 6; ++n)
        p.noteOn(50 + n);
    const auto& clipped = p.render(256, 4);
    EXPECT_EQ(clipped[0][255], 1.0f);
    p.engine.record.outputClip = 0;
    const auto& open = p.render(256, 4);
    EXPECT_GT(open[0][255], 1.0f);
}

TEST(MasterStage, GroupBusesAndTwoChannelOutput)
{
    PlayingEngine p;
    auto d = p.describe({ { p.constantWav(0.25) }, { p.constantWav(0.125) } });
    d.groups[0].record.outputBus = 3;
    d.groups[1].record.outputBus = 15;
    d.groups[1].record.active = 1;
    d.groups[0].record.active = 1;
    p.load(d);
    // Both groups are active on this key, so the single note starts a voice in each.
    p.noteOn(60);
    const auto& all = p.render(16, 32);
    // Bus n feeds channels 2n and 2n + 1: bus 3 gives 6 and 7, bus 15 begins at 30. The first pair
    // carries the sum of both groups as well, 0.25 + 0.125 = 0.375, while channel 2 belongs to bus
    // 1, which no group uses.
    EXPECT_FLOAT_EQ(all[0][15], 0.375f);
    EXPECT_FLOAT_EQ(all[6][15], 0.25f);
    EXPECT_FLOAT_EQ(all[7][15], 0.25f);
    EXPECT_FLOAT_EQ(all[30][15], 0.125f);
    EXPECT_EQ(all[2][15], 0.0f);

    const auto& two = p.render(16, 2); // buses the host disabled are simply absent
    EXPECT_FLOAT_EQ(two[0][15], 0.375f);
}

TEST(VoiceRendering, SteadyKernelMatchesTheGeneralPathExactly)
{
    // The same notes rendered once through the engine's steady-state kernel and
    // once through the general per-sample path (an LFO depth without a target
    // keeps every sample on the general path without changing the sound);
    // with and without the voice's low-pass, its modulators and a hold.
    for (const int channels : { 1, 2 })
        for (const bool int16 : { true, false })
            for (const int quality : { 0, 1, 2 })
                for (const bool filtered : { false, true })
            {
                // The loops make 24 combinations, and a failing sample index alone would not tell
                // which one broke.
                SCOPED_TRACE(std::to_string(channels) + " channels, " + (int16 ? "16-bit" : "float") + ", quality " + std::to_string(quality)
                             + (filtered ? ", filtered" : ""));
                auto renderWith = [&](bool general)
                {
                    PlayingEngine p;
                    WavDescription wav;
                    wav.channels = channels;
                    wav.sampleRate = 44100;
                    // The two channels get different fundamentals, 0.03 and 0.04 radians a frame,
                    // so mixed-up channels would change the samples.
                    for (int f = 0; f < 20000; ++f)
                        for (int c = 0; c < channels; ++c)
                            wav.samples.push_back(0.5 * std::sin(f * (0.03 + 0.01 * c)) + 0.2 * std::sin(f * 0.4));
                    const auto path = p.scratch.path("w.wav");
                    EXPECT_TRUE(writeWav(path, wav));
                    auto d = p.describe({ { path } });
                    d.record.storedStream16Bit = int16 ? 1 : 0;
                    d.record.interpolation = quality;
                    d.record.lfoTarget = LfoTarget::none;
                    d.record.lfoDepth = general ? 0.5f : 0.0f;
                    auto& zone = d.groups[0].zones[0].record;
                    zone.loopMode = LoopMode::loop;
                    zone.loopStart = 3000;
                    zone.loopEnd = 7001;
                    // The whole render lasts 40 blocks of 5.3 ms, about 213 ms, so these short
                    // times give it both moving gains and long settled stretches.
                    zone.attackMs = 3.0f;
                    zone.decayMs = 20.0f;
                    zone.sustainDb = -6.0f;
                    // An off-centre pan gives left and right different gains, so both outputs are
                    // worth comparing.
                    zone.pan = 0.3f;
                    if (filtered)
                    {
                        ZoneVoiceSettings voice;
                        voice.filter = true;
                        voice.filterCutoffCents = 8000.0f;
                        voice.filterResonanceCb = 90.0f;
                        voice.modEnvelope = { 1.0f, 5.0f, 2.0f, 30.0f, 0.4f, 10.0f };
                        voice.modEnvelopeToCutoffCents = 2000.0f;
                        voice.modulation = true;
                        voice.modLfo = { 2.0f, 7.0f };
                        voice.modLfoToCutoffCents = -600.0f;
                        voice.volumeHoldMs = 4.0f;
                        voice.velocityToAttackCurve[15] = -1200.0f;
                        voice.linearAttack = true;
                        ZoneVoiceExtension::write(zone, voice);
                    }
                    p.load(d);
                    p.noteOn(64, 90);
                    p.noteOn(59, 127, 100);
                    p.noteOff(64, 300);
                    std::vector<float> out;
                    for (int block = 0; block < 40; ++block)
                    {
                        // Block 20 begins 107 ms in, well after attack and decay, so a render that
                        // has settled must leave its steady state for this change.
                        if (block == 20)
                            p.controller(7, 90, 17); // gains move again
                        const auto& b = p.render(256, 2);
                        out.insert(out.end(), b[0].begin(), b[0].end());
                        out.insert(out.end(), b[1].begin(), b[1].end());
                    }
                    return out;
                };
                const auto steady = renderWith(false);
                const auto general = renderWith(true);
                ASSERT_EQ(steady.size(), general.size());
                for (size_t i = 0; i < steady.size(); ++i)
                    ASSERT_EQ(steady[i], general[i]) << "value " << i;
            }
}
