// The insert effects: the clipper curve and the overdrive, the cabinet response
// and stage, the stereo delay and its tempo divisions, the chorus, the reverb
// and its send, and the chain inside the engine.

#include "CabinetResponse.h"
#include "DiodeClipper.h"
#include "Fixtures.h"
#include "KEffects.h"
#include "PlayingEngine.h"
#include "Records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// An effects chain prepared at 48 kHz with one record, all stages off.
struct Chain
{
    Chain()
    {
        setInstrumentDefaults(record);
        effects.prepare(rate);
    }

    void apply() { effects.applySettings(record); }

    // Runs n stereo samples; returns left and right.
    std::pair<std::vector<float>, std::vector<float>> run(const std::vector<float>& left, const std::vector<float>& right)
    {
        auto l = left, r = right;
        for (size_t i = 0; i < l.size(); ++i)
            effects.processSample(l[i], r[i]);
        return { l, r };
    }

    InstrumentRecord record {};
    KEffects effects;
};

std::vector<float> noise(size_t n, unsigned seed, float level = 0.5f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-level, level);
    std::vector<float> v(n);
    for (auto& x : v)
        x = value(random);
    return v;
}

std::vector<float> impulse(size_t n, size_t at = 0)
{
    std::vector<float> v(n, 0.0f);
    v[at] = 1.0f;
    return v;
}
} // namespace

TEST(DiodeClipper, TableSolvesTheDiodeEquation)
{
    const float* t = DiodeClipper::table();
    EXPECT_FLOAT_EQ(t[10000], 0.16073039f);
    EXPECT_FLOAT_EQ(t[6000], 0.1165168f);
    EXPECT_EQ(t[5000], 0.0f);
    EXPECT_FLOAT_EQ(1.0f / t[10000], KDistortionUnit::makeup);
    for (int k = 1; k < DiodeClipper::tableSize; ++k)
    {
        ASSERT_LT(t[k - 1], t[k]) << k;
        ASSERT_EQ(t[k], -t[10000 - k]) << k;
        const double w = t[k], input = (k - 5000) / 1000.0;
        ASSERT_NEAR(w + 0.02 * std::sinh(w / 0.026), input, 1e-4 * std::max(1.0, std::fabs(input))) << k;
    }
}

TEST(Distortion, SilenceStaysSilentAndHardDriveReachesTheClippedLimit)
{
    Chain c;
    c.record.distortionOn = 1;
    c.record.distortionDrive = 1.0f;
    c.record.distortionGain = 1.0f;
    c.record.distortionMix = 1.0f;
    c.apply();

    const auto silent = c.run(std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f));
    for (size_t i = 0; i < silent.first.size(); ++i)
        ASSERT_TRUE(silent.first[i] == 0.0f && silent.second[i] == 0.0f) << i;

    // The tone filter passes DC at unity, so a constant of 4 is 1.5 x 4 = 6 at
    // the clipper, beyond its 4.5 limit: the output settles on the table's end.
    const auto held = c.run(std::vector<float>(20000, 4.0f), std::vector<float>(20000, -4.0f));
    const float limit = DiodeClipper::table()[9500] * KDistortionUnit::makeup * KDistortionUnit::outputLevel;
    EXPECT_NEAR(held.first.back(), limit, 1e-6f);
    EXPECT_NEAR(held.second.back(), -limit, 1e-6f);
}

TEST(Distortion, ToneFilterIsTheGainStageThroughTheBilinearTransform)
{
    // |H| of the digital filter against the analog stage H(s) = 1 + Z2 / Z1.
    for (const float drive : { 0.0f, 0.5f, 0.9f, 1.0f })
    {
        SCOPED_TRACE(drive);
        Chain c;
        c.record.distortionOn = 1;
        c.record.distortionDrive = drive;
        c.apply();
        const auto& unit = c.effects.distortionUnit(0);
        const auto& f = unit.toneFilter();
        EXPECT_EQ(unit.unitSampleRate(), (float) rate);
        EXPECT_EQ(f.a1, f.b1);
        const double fs = 8.0 * rate;
        for (const double hz : { 0.0, 200.0, 1000.0, 3000.0 })
        {
            const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / fs); // z^-1
            const auto digital = ((double) f.b0 + (double) f.b1 * z + (double) f.b2 * z * z) / ((double) f.a0 + (double) f.a1 * z + (double) f.a2 * z * z);
            const std::complex<double> s(0.0, 2.0 * M_PI * hz);
            const double rt = (1.0 - drive) * 1e6 + 4700.0;
            const auto z1 = hz == 0.0 ? std::complex<double>(1e300) : rt + 1.0 / (s * 0.047e-6);
            const auto z2 = 1.0 / (1.0 / 1e6 + s * 10e-12);
            const auto analog = 1.0 + z2 / z1;
            EXPECT_NEAR(std::abs(digital), std::abs(analog), 0.01 * std::abs(analog)) << hz << " Hz";
        }
    }

    // Once the drive ramp has settled, a new host rate still redesigns the filter.
    Chain c;
    c.record.distortionOn = 1;
    for (int i = 0; i < 500; ++i)
        c.apply();
    const float b0 = c.effects.distortionUnit(1).toneFilter().b0;
    c.effects.prepare(96000.0);
    c.apply();
    EXPECT_EQ(c.effects.distortionUnit(1).unitSampleRate(), 96000.0f);
    EXPECT_NE(c.effects.distortionUnit(1).toneFilter().b0, b0);
}

TEST(CabinetResponse, HasTheDesignedShape)
{
    const int16_t* h = CabinetResponse::values();
    const int16_t head[] = { -139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758, 2630, 5831,
                             10439, 16241, 22687, 28669, 32364, 32125, 28238, 22700, 16013, 6214, -6128, -14521 };
    for (size_t i = 0; i < std::size(head); ++i)
        EXPECT_EQ(h[i], head[i]) << i;
    const auto* peak = std::max_element(h, h + CabinetResponse::length);
    EXPECT_EQ(*peak, 32364);
    EXPECT_EQ(peak - h, 16);
    EXPECT_EQ(*std::min_element(h, h + CabinetResponse::length), -17531);

    double total = 0.0;
    for (size_t i = 0; i < CabinetResponse::length; ++i)
        total += (double) h[i] * h[i];
    double running = 0.0;
    size_t edge = 0;
    while ((running += (double) h[edge] * h[edge]) < 0.99 * total)
        ++edge;
    EXPECT_EQ(edge, 448u) << "the first sample by which 99 % of the energy has arrived";

    EXPECT_NE(h[4273], 0);
    for (size_t i = 4274; i < CabinetResponse::length; ++i)
        ASSERT_EQ(h[i], 0) << i;

    KDistortionUnit unit;
    unit.loadCabinet();
    EXPECT_EQ(unit.cabinetConvolver().effectiveLength(), 4274u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(unit.cabinetResponse()) % 32, 0u);
    EXPECT_EQ(unit.cabinetResponse()[16], 32364.0f / 32768.0f);
}

TEST(CabinetResponse, StoredDataIsWhatTheGeneratorWrites)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "checks a file of the source tree with the machine's python3 (the Linux run covers it)";
   #endif
    ScratchFolder scratch;
    const auto written = scratch.path("cabinet.data");
    const juce::String script = juce::String(TOLVANE_TEST_SOURCE_DIR) + "/../tools/cabinet/make_cabinet_response.py";
    juce::String output;
    ASSERT_EQ(runProgram({ "python3", script, juce::String(written) }, output), 0) << output;
    const auto stored = juce::File(juce::String(TOLVANE_TEST_SOURCE_DIR) + "/../effects/CabinetResponse.data").loadFileAsString();
    EXPECT_EQ(juce::File(written).loadFileAsString(), stored);
}

TEST(Cabinet, ImpulseGivesTheScaledResponseFromTheSameSample)
{
    Chain c;
    c.record.cabinetOn = 1;
    c.apply();
    const size_t n = 6000;
    const auto out = c.run(impulse(n), impulse(n));
    const int16_t* h = CabinetResponse::values();
    for (size_t i = 0; i < n; ++i)
    {
        const float expected = i < CabinetResponse::length ? 0.054f * h[i] / 32768.0f : 0.0f;
        ASSERT_NEAR(out.first[i], expected, 2e-6f) << i;
        ASSERT_NEAR(out.second[i], expected, 2e-6f) << i;
    }
    EXPECT_NEAR(out.first[0], -139 * 0.054f / 32768.0f, 1e-7f);
    EXPECT_NEAR(out.first[16], 32364 * 0.054f / 32768.0f, 1e-6f);
}

TEST(Effects, MixZeroPassesTheInputOnceTheRampsSettle)
{
    // The stage's wet path is busy (long lines, full feedback, fast modulation):
    // only the mix keeps it out.
    struct Case { const char* name; void (*setUp)(InstrumentRecord&); };
    const Case cases[] = {
        { "distortion", [](InstrumentRecord& r) { r.distortionOn = 1; r.distortionDrive = 1.0f; r.distortionGain = 1.0f; r.distortionMix = 0.0f; } },
        { "delay", [](InstrumentRecord& r) { r.delayOn = 1; r.delayTimeSec = 0.01f; r.delayFeedback = 0.9f; r.delayMix = 0.0f; } },
        { "chorus", [](InstrumentRecord& r) { r.chorusOn = 1; r.chorusFrequency = 5.0f; r.chorusMod = 1.0f; r.chorusMix = 0.0f; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Chain chain;
        c.setUp(chain.record);
        chain.apply();
        chain.run(noise(1000, 1), noise(1000, 2)); // the mix ramps are at most 10 ms long
        const auto left = noise(5000, 3), right = noise(5000, 4);
        const auto out = chain.run(left, right);
        EXPECT_EQ(out.first, left);
        EXPECT_EQ(out.second, right);
    }
}

TEST(Reverb, MixZeroDoublesTheInputAndMixHalfKeepsTheDryPathAtUnity)
{
    Chain c;
    c.record.reverbOn = 1;
    c.record.reverbMix = 0.0f;
    c.apply();
    EXPECT_EQ(c.effects.reverbParameters().dryLevel, 1.0f);
    c.run(noise(2000, 1), noise(2000, 2)); // the reverb smooths its gains over 10 ms
    const auto left = noise(3000, 5), right = noise(3000, 6);
    const auto out = c.run(left, right);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ(out.first[i], 2.0f * left[i]) << i;
        ASSERT_EQ(out.second[i], 2.0f * right[i]) << i;
    }

    // Mix 0.5: the first output sample of an impulse after silence is the dry path alone.
    Chain half;
    half.record.reverbOn = 1;
    half.record.reverbMix = 0.5f;
    half.apply();
    half.run(std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f));
    const auto hit = half.run(impulse(1), impulse(1));
    EXPECT_FLOAT_EQ(hit.first[0], 1.0f);
    EXPECT_FLOAT_EQ(hit.second[0], 1.0f);
}

TEST(Reverb, SendPlaysAFixedRoomAndWritesItIntoTheRecord)
{
    Chain c;
    c.record.reverbOn = 0;
    c.record.reverbSend = 0.3f;
    c.record.reverbSize = 0.2f;
    c.record.reverbDamping = 0.1f;
    c.record.reverbWidth = 0.05f;
    c.record.reverbMix = 0.9f;
    c.apply();
    EXPECT_TRUE(c.effects.isReverbOn());
    EXPECT_EQ(c.record.reverbOn, 0);
    EXPECT_EQ(c.record.reverbMix, 0.3f);
    EXPECT_EQ(c.record.reverbSize, 0.6f);
    EXPECT_EQ(c.record.reverbDamping, 1.0f);
    EXPECT_EQ(c.record.reverbWidth, 0.7f);
    const auto& p = c.effects.reverbParameters();
    EXPECT_EQ(p.wetLevel, 0.3f);
    EXPECT_EQ(p.dryLevel, 1.0f - 0.3f);
    EXPECT_EQ(p.roomSize, 0.6f);
    EXPECT_EQ(p.damping, 1.0f);
    EXPECT_EQ(p.width, 0.7f);
    EXPECT_EQ(p.freezeMode, 0.0f);

    // Without a send the switched-off reverb stays off and keeps its parameters.
    c.record.reverbSend = 0.0f;
    c.record.reverbMix = 0.8f;
    c.apply();
    EXPECT_FALSE(c.effects.isReverbOn());
    EXPECT_EQ(c.effects.reverbParameters().wetLevel, 0.3f);

    // Through the engine: controller 91 sets the send and updates.
    PlayingEngine engine;
    engine.load(engine.describe({ { engine.constantWav(0.2) } }));
    engine.controller(91, 127);
    engine.render(16);
    EXPECT_EQ(engine.engine.record.reverbSend, 1.0f);
    EXPECT_EQ(engine.engine.record.reverbMix, 1.0f);
    EXPECT_EQ(engine.engine.record.reverbOn, 0);
    EXPECT_TRUE(engine.engine.insertEffects().isReverbOn());
}

TEST(Delay, LengthsFollowTheTimeOrTheTempoDivision)
{
    struct Case { const char* name; float time; int32_t division; float tempo; int32_t denominator; float seconds; int32_t length; };
    const Case cases[] = {
        { "free time", 0.5f, 0, 120.0f, 4, 0.5f, 24000 },
        { "1/8 at 120", 0.5f, 4, 120.0f, 4, 0.25f, 12000 },
        { "tempo 0 uses the time", 0.5f, 4, 0.0f, 4, 0.5f, 24000 },
        { "1/4 in 6/8 at 90", 0.5f, 3, 90.0f, 8, 8.0f * 60.0f / 90.0f / 4.0f, (int32_t) (8.0f * 60.0f / 90.0f / 4.0f * rate) },
        { "1/8 triplet at 120", 0.5f, 10, 120.0f, 4, 4.0f * 60.0f / 120.0f / 12.0f, (int32_t) (4.0f * 60.0f / 120.0f / 12.0f * rate) },
        { "8 s at most", 8.0f, 0, 120.0f, 4, 8.0f, 384000 },
        { "1/1 at 20 in 4/4 is 12 s: ignored", 0.5f, 1, 20.0f, 4, 0.3f, 14400 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Chain chain;
        chain.record.delayOn = 1;
        chain.record.delayTimeSec = 0.3f; // in force before the case
        chain.apply();
        chain.effects.setTempo(c.tempo, c.denominator);
        chain.record.delayTimeSec = c.time;
        chain.record.delayDivisionLeft = c.division;
        chain.apply();
        const auto& delay = chain.effects.stereoDelay();
        EXPECT_FLOAT_EQ(delay.time(0), c.seconds);
        EXPECT_EQ(delay.length(0), c.length);
        EXPECT_EQ(delay.length(1), (int32_t) (c.time * rate)) << "the right side keeps the free time";
    }

    // A time above 8 s leaves the previous one in force.
    Chain chain;
    chain.record.delayOn = 1;
    chain.record.delayTimeSec = 0.5f;
    chain.apply();
    chain.record.delayTimeSec = 9.0f;
    chain.apply();
    EXPECT_EQ(chain.effects.stereoDelay().time(0), 0.5f);
    EXPECT_EQ(chain.effects.stereoDelay().length(1), 24000);

    // The engine re-times a synchronised delay when the host tempo changes.
    PlayingEngine engine;
    auto d = engine.describe({ { engine.constantWav(0.2) } });
    d.record.delayOn = 1;
    d.record.delayDivisionLeft = 3; // 1/4
    engine.load(d);
    engine.engine.setTempo(120.0f, 4);
    engine.engine.setTempo(60.0f, 4);
    EXPECT_EQ(engine.engine.insertEffects().stereoDelay().length(0), (int32_t) rate);
    engine.engine.setTempo(60.0f, 8);
    EXPECT_EQ(engine.engine.insertEffects().stereoDelay().length(0), (int32_t) (2 * rate));
}

TEST(Delay, EchoesRepeatWithTheUnfilteredFeedback)
{
    Chain c;
    c.record.delayOn = 1;
    c.record.delayTimeSec = 0.25f; // 12000 samples
    c.record.delayFeedback = 0.5f;
    c.record.delayMix = 1.0f;
    c.apply();
    c.run(std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f)); // the mix ramp reaches 1

    const size_t length = 12000;
    const auto out = c.run(impulse(3 * length + 200), impulse(3 * length + 200, 5));
    for (size_t i = 0; i < length; ++i)
        ASSERT_EQ(out.first[i], 0.0f) << i;
    EXPECT_GT(out.first[length], 0.2f); // the first echo, through the band-pass
    // The second echo is the first at half level: the line fed back the delayed
    // sample itself, not the filtered one.
    for (size_t j = 0; j < 200; ++j)
    {
        ASSERT_NEAR(out.first[2 * length + j], 0.5f * out.first[length + j], 1e-4f) << j;
        ASSERT_NEAR(out.second[2 * length + 5 + j], 0.5f * out.second[length + 5 + j], 1e-4f) << j;
    }

    // A prepare clears the lines: the echoes still in them are gone (only the
    // wet filters' own state, kept over a prepare, fades out).
    c.run(impulse(length / 2, 7), impulse(length / 2, 7));
    c.effects.prepare(rate);
    const auto after = c.run(std::vector<float>(2 * length, 0.0f), std::vector<float>(2 * length, 0.0f));
    for (size_t i = 0; i < after.first.size(); ++i)
        ASSERT_TRUE(std::fabs(after.first[i]) < 1e-6f && std::fabs(after.second[i]) < 1e-6f) << i;
}

TEST(Chorus, ReadsTheLinesAtTheirBaseDelaysAtDepthZero)
{
    Chain c;
    c.record.chorusOn = 1;
    c.record.chorusMod = 0.0f;
    c.record.chorusMix = 1.0f;
    c.apply();
    c.run(std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f)); // depth and mix ramps settle
    EXPECT_FLOAT_EQ(c.effects.chorusStage().delayLeftSamples(), 100.002f);
    EXPECT_FLOAT_EQ(c.effects.chorusStage().delayRightSamples(), 110.0015f);

    // An impulse on the left: read 100.002 samples later on the left, and fed
    // across at 0.45 into the right line, read 110.0015 samples after that.
    const auto out = c.run(impulse(400), std::vector<float>(400, 0.0f));
    EXPECT_NEAR(out.first[100], 0.998f, 1e-4f);
    EXPECT_NEAR(out.first[101], 0.002f, 1e-4f);
    EXPECT_EQ(out.first[99], 0.0f);
    EXPECT_EQ(out.first[102], 0.0f);
    EXPECT_NEAR(out.second[210], 0.45f * 0.998f * 0.9985f, 1e-4f);
    EXPECT_EQ(out.second[209], 0.0f);
}

TEST(SampleRate, ANewRateTakesEverySettingAlongAndTheSameRateChangesNothing)
{
    // Every stage whose settings depend on the rate is on: the LFO on pitch,
    // the master filter, distortion (its anti-alias filter), delay, chorus.
    const auto instrument = [](PlayingEngine& p)
    {
        auto d = p.describe({ { p.constantWav(0.2, 96000) } });
        d.record.lfoTarget = 1;
        d.record.lfoRateHz = 5.0f;
        d.record.lfoDepth = 0.5f;
        d.record.filterType = 1;
        d.record.filterCutoff = 0.3f;
        d.record.distortionOn = 1;
        d.record.distortionDrive = 0.6f;
        d.record.distortionMix = 0.5f;
        d.record.delayOn = 1;
        d.record.delayTimeSec = 0.05f;
        d.record.delayFeedback = 0.4f;
        d.record.delayMix = 0.5f;
        d.record.chorusOn = 1;
        d.record.chorusFrequency = 2.0f;
        d.record.chorusMod = 0.5f;
        d.record.chorusMix = 0.5f;
        return d;
    };
    const auto play = [](PlayingEngine& p)
    {
        p.noteOn(60);
        std::vector<float> out;
        for (int block = 0; block < 40; ++block)
        {
            const auto& b = p.render(512);
            out.insert(out.end(), b[0].begin(), b[0].end());
        }
        return out;
    };
    struct Case { const char* what; std::vector<float> rates; float fresh; }; // fresh: the one rate of the other
    for (const auto& c : { Case { "48 kHz, then 44.1, then 96", { 44100.0f, 96000.0f }, 96000.0f },
                           Case { "48 kHz prepared again", { 48000.0f }, 48000.0f } })
    {
        SCOPED_TRACE(c.what);
        // Both load at 48 kHz without rendering a sample; one is then
        // prepared once at the final rate, the other through other rates.
        PlayingEngine again, once;
        ASSERT_TRUE(again.engine.loadFile(writeInstrument(again.scratch, "a.kvx", instrument(again))));
        ASSERT_TRUE(once.engine.loadFile(writeInstrument(once.scratch, "a.kvx", instrument(once))));
        for (const float rate : c.rates)
            again.engine.setSampleRate(rate);
        once.engine.setSampleRate(c.fresh);
        const auto heard = play(again), expected = play(once);
        ASSERT_EQ(heard.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < heard.size(); ++i)
            differing += heard[i] != expected[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(again.engine.insertEffects().chorusStage().oscillator(0).frequency, 2.0f);
    }
}

TEST(Effects, ChainRunsOnTheMainPairOnly)
{
    // A group routed to bus 1: the voice adds the same frame to the main pair
    // and the bus; a reverb at mix 0 doubles the main pair and leaves the bus.
    PlayingEngine engine;
    auto d = engine.describe({ { engine.constantWav(0.25) } });
    d.groups[0].record.outputBus = 1;
    d.record.reverbOn = 1;
    d.record.reverbMix = 0.0f;
    engine.load(d);
    engine.noteOn(60);
    engine.render(2048, 4); // the reverb's smoothing settles
    const auto& out = engine.render(256, 4);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_GT(out[2][(size_t) i], 0.0f) << i;
        ASSERT_FLOAT_EQ(out[0][(size_t) i], 2.0f * out[2][(size_t) i]) << i;
        ASSERT_FLOAT_EQ(out[1][(size_t) i], 2.0f * out[3][(size_t) i]) << i;
    }
}
