// The voice's resonant low-pass and its modulation envelope: the response a
// two-pole Butterworth has, the resonance peak a bank asks for, the
// envelope's stages, and the filter in an instrument's voices. Records
// without the extension play as they always did (the render tests and the
// instruction-count guard hold those).

#include "PlayingEngine.h"
#include "VoiceFilter.h"
#include "VoiceModulators.h"
#include "ZoneVoiceExtension.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr float rate = 48000.0f;
constexpr double pi = 3.14159265358979323846;

// The steady gain of a filter for a sine of `hz`, in dB.
double gainDb(const ZoneVoiceSettings& settings, double hz, int velocity = 127)
{
    VoiceFilter filter;
    filter.start(settings, velocity, rate);
    double in = 0.0, out = 0.0;
    const int settle = (int) rate / 2, measured = (int) rate;
    for (int n = 0; n < settle + measured; ++n)
    {
        const float x = (float) std::sin(2.0 * pi * hz * n / rate);
        const float y = filter.processLeft(x);
        if (n >= settle)
        {
            in += (double) x * x;
            out += (double) y * y;
        }
    }
    return 10.0 * std::log10(out / in);
}

ZoneVoiceSettings lowPass(float cutoffCents, float resonanceCb = 0.0f)
{
    ZoneVoiceSettings s;
    s.filter = true;
    s.filterCutoffCents = cutoffCents;
    s.filterResonanceCb = resonanceCb;
    return s;
}

double hzOf(float cents) { return 8.176 * std::exp2(cents / 1200.0); }
} // namespace

TEST(VoiceFilter, RespondsAsATwoPoleLowPassWithTheBanksResonance)
{
    // Without resonance: +1.5 dB throughout the pass band (the standard's lift
    // of half the peak over a flat response), 3 dB less at the cutoff, 12 dB
    // an octave beyond it.
    const float cutoff = 7200.0f; // 523 Hz
    const double lift = 20.0 * std::log10(1.0 / std::sqrt(std::sqrt(0.5)));
    struct Row { double hz, expectedDb, toleranceDb; };
    for (const Row row : { Row { 20.0, lift, 0.05 }, Row { hzOf(cutoff), lift - 3.01, 0.1 },
                           Row { 2.0 * hzOf(cutoff), lift - 10.0 * std::log10(17.0), 0.3 },
                           Row { 8.0 * hzOf(cutoff), lift - 10.0 * std::log10(1.0 + std::pow(8.0, 4.0)), 1.0 } })
        EXPECT_NEAR(gainDb(lowPass(cutoff), row.hz), row.expectedDb, row.toleranceDb) << row.hz << " Hz";

    // 12 dB of resonance, counted (as FluidSynth does) from the flat filter's
    // 3 dB: the pass band drops by half the peak, which stands 12 - 3 dB over it.
    const auto resonant = lowPass(cutoff, 120.0f);
    const double passBand = gainDb(resonant, 20.0);
    EXPECT_NEAR(passBand, -6.0 + 1.5, 0.2);
    double peak = -100.0;
    for (double hz = 0.8 * hzOf(cutoff); hz <= 1.1 * hzOf(cutoff); hz += 5.0)
        peak = std::max(peak, gainDb(resonant, hz));
    EXPECT_NEAR(peak - passBand, 12.0 - 3.01, 0.3);
    // A velocity curve adds to the resonance: the same 12 dB at velocity 0
    // only.
    auto softResonant = lowPass(cutoff);
    softResonant.velocityToResonanceCurve[0] = 120.0f;
    EXPECT_NEAR(gainDb(softResonant, 20.0, 0), passBand, 0.01);
    EXPECT_NEAR(gainDb(softResonant, 20.0, 127), lift, 0.05);

    // The velocity pulls the cutoff down from 64 up (none below), and the
    // cutoff never passes 0.45 of the rate.
    auto pulled = lowPass(9600.0f);
    pulled.velocityToCutoffCents = -2400.0f;
    pulled.velocityToCutoffFromMiddle = true;
    VoiceFilter filter;
    for (const auto [velocity, cents] : { std::pair { 127, 9600.0 }, std::pair { 64, 9600.0 - 2400.0 * 63.0 / 127.0 },
                                          std::pair { 63, 9600.0 } })
    {
        filter.start(pulled, velocity, rate);
        EXPECT_NEAR(filter.cutoffHz(), hzOf((float) cents), 0.01 * hzOf((float) cents)) << velocity;
    }
    // A velocity curve moves it too, straight between its points (96 and 104).
    auto curved = lowPass(6000.0f);
    curved.velocityToCutoffCurve[12] = 1200.0f;
    curved.velocityToCutoffCurve[13] = 2400.0f;
    filter.start(curved, 100, rate);
    EXPECT_NEAR(filter.cutoffHz(), hzOf(6000.0f + 1800.0f), 0.01 * hzOf(7800.0f));
    filter.start(lowPass(13500.0f), 127, 22050.0f);
    EXPECT_FLOAT_EQ(filter.cutoffHz(), 0.45f * 22050.0f);
}

TEST(VoiceModulators, TheEnvelopeRunsThroughItsStagesAndTheLfosSwingAfterTheirDelays)
{
    auto s = lowPass(6000.0f);
    s.modEnvelope = { 10.0f, 10.0f, 10.0f, 100.0f, 0.5f, 50.0f };
    s.modEnvelopeToCutoffCents = 2400.0f;
    VoiceModulators modulators;
    modulators.start(s, 127, rate);
    EXPECT_TRUE(modulators.isOn());
    EXPECT_FALSE(modulators.movePitchOrLevel());
    const auto at = [&](double ms, bool released = false)
    {
        for (; ms > 0.0; ms -= 1000.0 / rate)
            modulators.advance(released);
        return modulators.envelopeLevel();
    };
    // Delay, half the attack (on the convex curve: 1 + 40/96 log10 0.5),
    // the hold, a quarter and half the decay (a full fall per decay time,
    // stopping at the sustain), then the release; read every 32 samples
    // (0.67 ms), so as much late.
    const float update = 32.0f / 480.0f; // of a 10 ms segment
    EXPECT_NEAR(at(9.0), 0.0f, 1e-6f);
    EXPECT_NEAR(at(6.0), 0.875f, update);
    EXPECT_NEAR(at(10.0), 1.0f, 1e-6f);
    EXPECT_NEAR(at(30.0), 0.75f, update / 10.0f);
    EXPECT_NEAR(at(100.0), 0.5f, 1e-6f);
    EXPECT_NEAR(modulators.cutoffCents(), 0.5f * 2400.0f, 1e-3f);
    EXPECT_NEAR(at(12.5, true), 0.25f, update / 5.0f);
    EXPECT_NEAR(at(20.0, true), 0.0f, 1e-6f);

    // A 5 Hz vibrato of 50 cents after 100 ms, and a 2 Hz tremolo of 6 dB
    // (60 cB) from the start: a quarter period in, each is at its peak.
    ZoneVoiceSettings lfos;
    lfos.modulation = true;
    lfos.vibrato = { 100.0f, 5.0f };
    lfos.vibratoToPitchCents = 50.0f;
    lfos.modLfo = { 0.0f, 2.0f };
    lfos.modLfoToVolumeCb = 60.0f;
    modulators.start(lfos, 127, rate);
    EXPECT_TRUE(modulators.movePitchOrLevel());
    at(99.0);
    EXPECT_NEAR(modulators.pitchCents(), 0.0f, 1e-6f);
    at(51.0); // 50 ms of the vibrato, 150 ms of the tremolo
    EXPECT_NEAR(modulators.pitchCents(), 50.0f, 2.0f);
    at(50.0); // 100 ms of the vibrato: half its period, back at zero
    EXPECT_NEAR(modulators.pitchCents(), 0.0f, 2.0f);
    VoiceModulators tremolo;
    tremolo.start(lfos, 127, rate);
    for (int n = 0; n < (int) (0.125 * rate); ++n) // a quarter of 2 Hz
        tremolo.advance(false);
    EXPECT_NEAR(20.0 * std::log10(tremolo.levelGain()), 6.0, 0.1);

    // Cutoff modulation without a filter moves nothing.
    ZoneVoiceSettings unfiltered;
    unfiltered.modEnvelopeToCutoffCents = 1200.0f;
    modulators.start(unfiltered, 127, rate);
    EXPECT_FALSE(modulators.isOn());
}

TEST(ZoneVoiceExtension, OnlyATaggedRecordPlaysItAndItsValuesAreLimited)
{
    ZoneRecord plain {};
    EXPECT_FALSE(ZoneVoiceExtension::read(plain).filter);
    std::memset(plain.reserved100, 0x5a, sizeof plain.reserved100); // what some other tool left there
    EXPECT_FALSE(ZoneVoiceExtension::read(plain).filter);

    auto s = lowPass(7000.0f, 100.0f);
    s.modEnvelope = { 1.0f, 2.0f, 3.0f, 4.0f, 0.25f, 5.0f };
    s.modEnvelopeToCutoffCents = -1200.0f;
    s.modulation = true;
    s.modEnvelopeToPitchCents = 100.0f;
    s.vibrato = { 6.0f, 5.5f };
    s.vibratoToPitchCents = 20.0f;
    s.modLfo = { 7.0f, 0.5f };
    s.modLfoToPitchCents = -10.0f;
    s.modLfoToCutoffCents = 300.0f;
    s.modLfoToVolumeCb = 40.0f;
    s.volumeHoldMs = 390.0f;
    s.velocityToCutoffCurve[3] = -600.0f;
    s.velocityToEnvelopeCutoffCurve[16] = 4000.0f;
    s.velocityToAttackCurve[8] = -1200.0f;
    s.velocityToResonanceCurve[2] = 40.0f;
    s.keyToAttenuationCurve[10] = -60.0f;
    s.velocityToStartCurve[4] = 1234.0f;
    ZoneRecord record {};
    ZoneVoiceExtension::write(record, s);
    EXPECT_TRUE(ZoneVoiceExtension::read(record) == s);
    {
        // Without the filter, its cutoff modulation is neither kept nor played.
        auto pitchOnly = s;
        pitchOnly.filter = false;
        ZoneRecord r {};
        ZoneVoiceExtension::write(r, pitchOnly);
        const auto back = ZoneVoiceExtension::read(r);
        EXPECT_EQ(back.modLfoToCutoffCents, 0.0f);
        EXPECT_EQ(back.modEnvelopeToPitchCents, 100.0f);
        EXPECT_EQ(back.modEnvelope, s.modEnvelope);
        EXPECT_FALSE(ZoneVoiceSettings::moves(back.velocityToResonanceCurve));
        EXPECT_EQ(back.keyToAttenuationCurve, s.keyToAttenuationCurve);
    }

    // Out of range or not a number: limited, never played as read.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(record.reserved100 + 12, &nan, 4);
    const float huge = 1e30f;
    std::memcpy(record.reserved100 + 16, &huge, 4);
    std::memcpy(record.reserved100 + 44, &huge, 4);
    std::memcpy(record.reserved100 + 64, &huge, 4);
    std::memcpy(record.reserved100 + 92, &nan, 4);
    const float loud = -1440.0f; // 144 dB louder
    std::memcpy(record.reserved100 + 372 + 40, &loud, 4);
    const float before = -5.0f; // a start before the record's
    std::memcpy(record.reserved100 + 440 + 16, &before, 4);
    std::memcpy(record.reserved100 + 440 + 20, &huge, 4);
    const auto limited = ZoneVoiceExtension::read(record);
    EXPECT_EQ(limited.keyToAttenuationCurve[10], -240.0f);
    EXPECT_EQ(limited.velocityToStartCurve[4], 0.0f);
    EXPECT_EQ(limited.velocityToStartCurve[5], ZoneVoiceSettings::startCurveHighestFrames);
    EXPECT_EQ(limited.vibrato.hz, 100.0f);
    EXPECT_EQ(limited.volumeHoldMs, 0.0f);
    EXPECT_EQ(limited.filterCutoffCents, 13500.0f);
    EXPECT_EQ(limited.filterResonanceCb, 960.0f);
    EXPECT_EQ(limited.modEnvelope.sustain, 1.0f);

    // An exclusive class alone is tagged too, without a filter, and so is a
    // velocity-stretched attack.
    ZoneVoiceSettings exclusive;
    exclusive.exclusiveKeepsLayers = true;
    ZoneVoiceExtension::write(record, exclusive);
    EXPECT_TRUE(ZoneVoiceExtension::read(record) == exclusive);
    ZoneVoiceSettings attack;
    attack.velocityToAttackCurve[16] = -2400.0f;
    ZoneVoiceExtension::write(record, attack);
    EXPECT_TRUE(ZoneVoiceExtension::read(record) == attack);
    ZoneVoiceSettings keyed;
    keyed.keyToAttenuationCurve[0] = 160.0f;
    ZoneVoiceExtension::write(record, keyed);
    EXPECT_TRUE(ZoneVoiceExtension::read(record) == keyed);

    // Nothing extra to play writes a plain record.
    ZoneVoiceExtension::write(record, ZoneVoiceSettings {});
    EXPECT_FALSE(ZoneVoiceExtension::isTagged(record));
}

TEST(VoiceFilter, PlaysInTheVoicesOfZonesThatCarryIt)
{
    // A constant sample: the filtered voice rises slowly to 1.5 dB over the
    // plain one's level; both channels of a stereo zone are filtered.
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE(channels);
        PlayingEngine plain, filtered;
        plain.load(plain.describe({ { plain.constantWav(0.25, 48000, channels) } }));
        auto d = filtered.describe({ { filtered.constantWav(0.25, 48000, channels) } });
        ZoneVoiceExtension::write(d.groups[0].zones[0].record, lowPass(3600.0f)); // 65 Hz
        filtered.load(d);
        for (auto* p : { &plain, &filtered })
            p->noteOn(60);
        const auto a = plain.render(4800), b = filtered.render(4800);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_LT(std::abs(b[(size_t) c][8]), 0.01f * std::abs(a[(size_t) c][8]));
            EXPECT_NEAR(b[(size_t) c][4799] / a[(size_t) c][4799], 1.0 / std::sqrt(std::sqrt(0.5)), 0.01);
        }
    }
}

TEST(VoiceModulators, MoveTheVoicesPitchAndLevelAndTheVolumeEnvelopeHolds)
{
    // A zone that decays quickly to -20 dB, held at full level for 50 ms:
    // still at full level after 40 ms, at the sustain by 200 ms.
    PlayingEngine held;
    auto d = held.describe({ { held.constantWav(0.25) } });
    auto& zone = d.groups[0].zones[0].record;
    zone.decayMs = 10.0f;
    zone.sustainDb = -20.0f;
    ZoneVoiceSettings hold;
    hold.volumeHoldMs = 50.0f;
    ZoneVoiceExtension::write(zone, hold);
    held.load(d);
    held.noteOn(60);
    const float full = held.render(1920)[0][1919]; // 40 ms
    held.render(7680);                             // 200 ms
    const float sustained = held.left(7679);
    EXPECT_NEAR(held.engine.voiceAt(0)->envelopeLevel(), 0.1f, 0.01f);
    EXPECT_NEAR(sustained / full, 0.1f, 0.01f);

    // A 4 Hz vibrato of 100 cents: the voice's step swings a semitone either
    // way of the note's, and the mod LFO's 6 dB move its level by half.
    PlayingEngine vibrato;
    auto v = vibrato.describe({ { vibrato.constantWav(0.25) } });
    ZoneVoiceSettings swing;
    swing.modulation = true;
    swing.vibrato = { 0.0f, 4.0f };
    swing.vibratoToPitchCents = 100.0f;
    swing.modLfo = { 0.0f, 4.0f };
    swing.modLfoToVolumeCb = -60.0f;
    ZoneVoiceExtension::write(v.groups[0].zones[0].record, swing);
    vibrato.load(v);
    vibrato.noteOn(60);
    double lowest = 10.0, highest = 0.0;
    float quietest = 1.0f, loudest = 0.0f;
    for (int block = 0; block < 60; ++block) // 320 ms: more than a period
    {
        const auto& out = vibrato.render(256);
        const double step = vibrato.engine.voiceAt(0)->pitchIncrement();
        lowest = std::min(lowest, step);
        highest = std::max(highest, step);
        quietest = std::min(quietest, std::abs(out[0][255]));
        loudest = std::max(loudest, std::abs(out[0][255]));
    }
    EXPECT_NEAR(highest, std::exp2(1.0 / 12.0), 0.003);
    EXPECT_NEAR(lowest, std::exp2(-1.0 / 12.0), 0.003);
    EXPECT_NEAR(20.0 * std::log10(loudest / quietest), 12.0, 0.3);
}

TEST(ZoneVoiceExtension, VelocityAndKeySetTheLevelThroughTheBanksCurves)
{
    // 960 cB at velocity 0 through the concave curve: 4.15 dB down at 100,
    // 700 cB: 3.03 dB; the instrument's own velocity curve is not applied.
    // A key curve of 120 cB at key 64 and none at 56 or 72 takes 12 dB off
    // key 64, 6 dB off key 60, on top of the velocity's.
    for (const auto [amount, velocity, key, expectedDb] :
         { std::tuple { 960.0f, 100, 0, -4.15 }, std::tuple { 700.0f, 100, 0, -3.03 }, std::tuple { 960.0f, 127, 0, 0.0 },
           std::tuple { 960.0f, 20, 0, -32.11 }, std::tuple { 960.0f, 127, 64, -12.0 }, std::tuple { 960.0f, 100, 60, -10.15 },
           std::tuple { 960.0f, 127, 72, 0.0 } })
    {
        PlayingEngine p;
        auto d = p.describe({ { p.constantWav(0.25) } });
        ZoneVoiceSettings voice;
        voice.velocityToAttenuationCb = amount;
        if (key > 0)
            voice.keyToAttenuationCurve[8] = 120.0f;
        auto& zone = d.groups[0].zones[0].record;
        zone.fixedPitch = 1; // every key plays the constant sample as it is
        ZoneVoiceExtension::write(zone, voice);
        p.load(d);
        p.noteOn(key > 0 ? key : 60, velocity);
        const float level = p.render(256)[0][255];
        EXPECT_NEAR(20.0 * std::log10(level / 0.25f), expectedDb, 0.05) << amount << " cB, velocity " << velocity << ", key " << key;
    }
}
