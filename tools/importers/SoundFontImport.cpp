#include "SoundFontImport.h"

#include "QuotedInput.h"

#include "SoundFontModulators.h"

#include "Conversions.h"
#include "Interpolation.h"
#include "ZoneVoiceExtension.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace
{
namespace Gen = SoundFontGenerator;

// Generator values of one zone: signed amounts, ranges as low/high bytes.
struct GeneratorValues
{
    std::array<int, Gen::count> value {};
    std::array<bool, Gen::count> set {};
    int keyLow = 0, keyHigh = 127, velocityLow = 0, velocityHigh = 127;

    void apply(const SoundFontZone& zone)
    {
        for (const auto& g : zone.generators)
        {
            if (g.type == Gen::keyRange)
            {
                keyLow = g.amount & 0xff;
                keyHigh = g.amount >> 8;
            }
            else if (g.type == Gen::velRange)
            {
                velocityLow = g.amount & 0xff;
                velocityHigh = g.amount >> 8;
            }
            else if (g.type < Gen::count)
            {
                value[g.type] = (g.type == Gen::sampleID || g.type == Gen::instrument) ? (int) g.amount : (int) (int16_t) g.amount;
                set[g.type] = true;
            }
        }
    }
};

GeneratorValues instrumentDefaults()
{
    GeneratorValues v;
    for (const int timecents : { 21, 23, 25, 26, 27, 28, 30, (int) Gen::delayVolEnv, (int) Gen::attackVolEnv,
                                 (int) Gen::holdVolEnv, (int) Gen::decayVolEnv, (int) Gen::releaseVolEnv })
        v.value[(size_t) timecents] = -12000;
    v.value[8] = 13500; // initialFilterFc
    v.value[Gen::keynum] = -1;
    v.value[Gen::velocity] = -1;
    v.value[Gen::scaleTuning] = 100;
    v.value[Gen::overridingRootKey] = -1;
    return v;
}

bool isGlobal(const SoundFontZone& zone, uint16_t terminal)
{
    return zone.generators.empty() || zone.generators.back().type != terminal;
}

// Generators only an instrument zone may carry; at preset level they are ignored.
bool instrumentOnly(int g)
{
    return g <= 4 || g == 12 || g == 45 || g == 46 || g == 47 || g == 50 || g == 54 || g == 57 || g == 58;
}

constexpr double attenuationShare = 0.4;

// Banks are voiced for players that, at their defaults (MIDI volume 100, the
// standard's default modulators for volume and velocity), play a note some
// 6 dB below the engine's level for the same centred mono zone. Measured
// against FluidSynth as the median level difference of the melodic notes at
// velocity 100 (scripts/compare_fluidsynth.py, before this offset): from +5.9
// to +6.1 dB over TimGM6mb, FluidR3 GM, FluidR3 Mono and OPL-3 FM 128M.
// Imported zones are turned down by the middle of that range, so a musician
// switching over hears a bank at the level it is known at.
constexpr double levelOffsetDb = -6.0;

// What is imported from one bank at most: zones of one preset, and preset
// zone x instrument zone pairs looked at over the whole import. A small
// bank can otherwise describe millions of zones (every preset zone naming an
// instrument of a thousand zones).
constexpr size_t maximumZonesPerPreset = 16384;
constexpr int64_t maximumZonePairs = int64_t { 1 } << 22;

double timecentsToMs(int timecents)
{
    if (timecents <= -12000)
        return 0.0; // the standard's "instantaneous"
    return std::min(1000.0 * std::pow(2.0, timecents / 1200.0), 3600000.0);
}

// A SoundFont envelope falls linearly in decibels: 100 dB per decay or release
// time. The engine's decay is a one-pole fall toward the sustain level and its
// release a one-pole fall that ends at silence, so the times are converted to
// the shape the engine plays rather than copied.
//
// The decay time constant makes both fall to the same level at the same
// moment: halfway to the sustain level in decibels, and no lower than 20 dB
// down (a percussive sound, whose sustain is silence, is heard in its first
// 20 dB).
double engineDecayMs(double decayMs, double sustainDb)
{
    if (sustainDb >= 0.0)
        return decayMs; // nothing to fall to: the time is never heard
    const double level = std::max(sustainDb / 2.0, -20.0);
    const double reachedAfter = decayMs * -level / 100.0;
    const double sustain = std::pow(10.0, sustainDb / 20.0), gain = std::pow(10.0, level / 20.0);
    return reachedAfter / std::log((1.0 - sustain) / (gain - sustain));
}

// The engine's release from full level reaches 40 dB down after 0.977 of its
// time (and silence at the time itself); a SoundFont release after 0.4 of its.
double engineReleaseMs(double releaseMs)
{
    return releaseMs * 0.4 / 0.977;
}

// A time generator scaled by its per-key generator (timecents per key away
// from 60, longer below: a piano's bass rings on), taken at the middle key of
// the zone's range.
int keyScaledTimecents(const GeneratorValues& v, int time, int perKey, int keyLow, int keyHigh)
{
    const int keysBelow60 = 60 - (keyLow + keyHigh) / 2;
    return (int) std::clamp((int64_t) v.value[(size_t) time] + (int64_t) v.value[(size_t) perKey] * keysBelow60, (int64_t) -65536, (int64_t) 65536);
}

// Generators the engine has no counterpart for, named one by one where a zone
// sets them away from their defaults (sampleModes 3 is played as a loop).
void countIgnored(const GeneratorValues& v, const GeneratorValues& defaults, IgnoredFeatures& ignored)
{
    static constexpr int unplayed[] = { 15, 16, Gen::keynum, Gen::velocity };
    for (const int g : unplayed)
        if (v.value[(size_t) g] != defaults.value[(size_t) g])
            ignored.add(SoundFontGenerator::name((uint16_t) g));
    if ((v.value[Gen::sampleModes] & 3) == 3)
        ignored.add("sampleModes 3 (loop until release; played as a continuous loop)");
}

// The bank's modulators the engine does not play, named; those from
// controllers to the level are played at the controllers' default values,
// and velocity to the level as the engine's velocity curve (or not at all).
// Velocity to the resonance plays only in a zone with a filter.
void countIgnored(const std::vector<SoundFontModulator>& bankModulators, bool filtered, IgnoredFeatures& ignored)
{
    for (const auto& m : bankModulators)
    {
        const bool playedAtDefaults = SoundFontModulators::playedAtDefaults(m)
                                      || (m.destination == 48 && (m.source & 0xff) == 2 && m.amount == 0)
                                      || m.sameAs(SoundFontModulators::defaults()[0])  // the voice's velocity curve
                                      || ((m.destination == 8 || m.destination == 11 // the velocity curves of the cutoff
                                           || m.destination == Gen::attackVolEnv     // and of the attack
                                           || (m.destination == 9 && filtered))      // and of the resonance
                                          && SoundFontModulators::valueForNote(m, 64, 60).has_value())
                                      || (m.destination == 48 && SoundFontModulators::followsKeyOnly(m)) // the key's curve
                                      || ((m.destination == Gen::startAddrsOffset || m.destination == Gen::startAddrsCoarseOffset)
                                          && SoundFontModulators::valueForNote(m, 64, 60).has_value()); // the start's curve
        const bool isDefault = std::any_of(SoundFontModulators::defaults().begin(), SoundFontModulators::defaults().end(),
                                           [&](const auto& d) { return d.sameAs(m) && d.amount == m.amount; });
        if (! playedAtDefaults && ! isDefault)
            ignored.add(SoundFontModulators::describe(m));
    }
}

// The LFO a zone's delay (timecents) and frequency (absolute cents) generators state.
ZoneVoiceSettings::Lfo lfoFor(const GeneratorValues& v, int delay, int frequency)
{
    const int cents = std::clamp(v.value[(size_t) frequency], -16000, 4500);
    return { (float) std::min(timecentsToMs(v.value[(size_t) delay]), 20000.0), (float) (8.176 * std::pow(2.0, cents / 1200.0)) };
}

// What a zone's voice plays beyond its record:
// - the low-pass: the zone's cutoff and resonance, and what the modulators
//   the bank states add to the cutoff and to the envelope's pull on it. The
//   standard's default velocity-to-cutoff one is not played: FluidSynth
//   leaves it out (measured on white noise at velocities 50, 100 and 127).
//   A zone whose filter is wide open, flat and unmoved has none: FluidSynth's
//   then only guards against aliasing above 0.45 of the rate;
// - the modulation envelope (to cutoff and pitch), the vibrato LFO (to
//   pitch) and the modulation LFO (to pitch, cutoff and level);
// - the volume envelope's hold, where there is a sustain to fall to;
// - the exclusive class, which ends earlier notes of the class, never the
//   layers of the same note-on;
// - the velocity's pull on the level, and its stretch of the attack (the
//   bank's velocity-to-attack modulators, as a curve over velocity);
// - the velocity's push on the resonance of a zone with a filter, as a
//   curve over velocity, and the key's on the level, as a curve over keys;
// - an attack that rises in a straight line, as FluidSynth's;
// - where the note starts in the sample, as velocity moves it (frames either
//   way of the zone's start here; zoneRecordFor counts them from the earliest).
// Key-scaled hold and decay times, and what the key adds to a curve over
// velocity, are taken at the zone's middle key.
ZoneVoiceSettings voiceSettingsFor(const GeneratorValues& v, const std::vector<SoundFontModulator>& effective,
                                   const std::vector<SoundFontModulator>& banks, int keyLow, int keyHigh)
{
    ZoneVoiceSettings s;
    s.exclusiveKeepsLayers = v.value[Gen::exclusiveClass] > 0;
    auto amount = [&](int generator, int limit) { return (float) std::clamp(v.value[(size_t) generator], -limit, limit); };
    const int cutoff = std::clamp(v.value[8], 1500, 13500), resonance = std::clamp(v.value[9], 0, 960);
    const float envelopeToCutoff = amount(11, 12000), lfoToCutoff = amount(10, 12000);
    // The modulators the bank states to the cutoff and to the envelope's
    // pull on it, from velocity, the key (at the zone's middle key) and
    // controllers at their defaults, as a curve over velocity.
    const int middleKey = (keyLow + keyHigh) / 2;
    for (const auto& m : effective)
    {
        if (! std::any_of(banks.begin(), banks.end(), [&](const auto& b) { return b.sameAs(m); }))
            continue;
        if (m.destination == 48 && SoundFontModulators::followsKeyOnly(m))
        {
            for (int i = 0; i < ZoneVoiceSettings::velocityPoints; ++i)
                if (const auto value = SoundFontModulators::valueForNote(m, 64, std::min(i * 8, 127)))
                    s.keyToAttenuationCurve[(size_t) i] = std::clamp(s.keyToAttenuationCurve[(size_t) i] + (float) *value,
                                                                     ZoneVoiceSettings::keyCurveLowestCb, ZoneVoiceSettings::keyCurveHighestCb);
            continue;
        }
        if (m.destination == Gen::startAddrsOffset || m.destination == Gen::startAddrsCoarseOffset)
        {
            // Frames the start moves by, either way; zoneRecordFor makes them
            // a curve from the earliest start.
            const double unit = m.destination == Gen::startAddrsCoarseOffset ? 32768.0 : 1.0;
            for (int i = 0; i < ZoneVoiceSettings::velocityPoints; ++i)
                if (const auto value = SoundFontModulators::valueForNote(m, std::min(i * 8, 127), middleKey))
                    s.velocityToStartCurve[(size_t) i] = (float) std::clamp(s.velocityToStartCurve[(size_t) i] + *value * unit,
                                                                            -(double) ZoneVoiceSettings::startCurveHighestFrames,
                                                                            (double) ZoneVoiceSettings::startCurveHighestFrames);
            continue;
        }
        if (m.destination != 8 && m.destination != 9 && m.destination != 11 && m.destination != Gen::attackVolEnv)
            continue;
        auto& curve = m.destination == 8    ? s.velocityToCutoffCurve
                      : m.destination == 9  ? s.velocityToResonanceCurve
                      : m.destination == 11 ? s.velocityToEnvelopeCutoffCurve
                                            : s.velocityToAttackCurve;
        const double limit = m.destination == 9 ? 960.0 : 12000.0;
        for (int i = 0; i < ZoneVoiceSettings::velocityPoints; ++i)
            if (const auto value = SoundFontModulators::valueForNote(m, std::min(i * 8, 127), middleKey))
                curve[(size_t) i] = (float) std::clamp(curve[(size_t) i] + *value, -limit, limit);
    }
    const bool curves = ZoneVoiceSettings::moves(s.velocityToCutoffCurve) || ZoneVoiceSettings::moves(s.velocityToEnvelopeCutoffCurve);
    if (cutoff < 13500 || resonance > 0 || envelopeToCutoff < 0.0f || lfoToCutoff != 0.0f || curves)
    {
        s.filter = true;
        s.filterCutoffCents = (float) cutoff;
        s.filterResonanceCb = (float) resonance;
        s.modEnvelopeToCutoffCents = envelopeToCutoff;
        s.modLfoToCutoffCents = lfoToCutoff;
    }
    else
    {
        s.velocityToCutoffCurve = s.velocityToEnvelopeCutoffCurve = s.velocityToResonanceCurve = {};
    }

    // A SoundFont voice's attack rises in a straight line.
    s.linearAttack = v.value[Gen::attackVolEnv] > -12000;
    s.modEnvelopeToPitchCents = amount(7, 12000);
    s.vibratoToPitchCents = amount(6, 12000);
    s.modLfoToPitchCents = amount(5, 12000);
    s.modLfoToVolumeCb = amount(13, 960);
    s.modulation = s.setsModulation();
    if (s.modulation)
    {
        s.vibrato = lfoFor(v, 23, 24);
        s.modLfo = lfoFor(v, 21, 22);
    }
    if (s.modEnvelopeToCutoffCents != 0.0f || s.modEnvelopeToPitchCents != 0.0f || ZoneVoiceSettings::moves(s.velocityToEnvelopeCutoffCurve))
    {
        auto& e = s.modEnvelope;
        e.delayMs = (float) timecentsToMs(v.value[25]);
        e.attackMs = (float) timecentsToMs(v.value[26]);
        e.holdMs = (float) timecentsToMs(keyScaledTimecents(v, 27, 31, keyLow, keyHigh));
        e.decayMs = (float) timecentsToMs(keyScaledTimecents(v, 28, 32, keyLow, keyHigh));
        e.sustain = (float) (1.0 - std::clamp(v.value[29], 0, 1000) / 1000.0);
        e.releaseMs = (float) timecentsToMs(v.value[30]);
    }
    if (std::clamp(v.value[Gen::sustainVolEnv], 0, 1440) > 0)
        s.volumeHoldMs = (float) timecentsToMs(keyScaledTimecents(v, Gen::holdVolEnv, 39, keyLow, keyHigh));
    // Velocity sets the level through the standard's concave curve, by the
    // amount the zone's modulator gives (banks voice zones with 700 or 800
    // where the default is 960).
    const auto& velocityToLevel = SoundFontModulators::defaults()[0];
    for (const auto& m : effective)
        if (m.sameAs(velocityToLevel) && m.amount > 0)
            s.velocityToAttenuationCb = (float) std::min((int) m.amount, 1440);
    return s;
}

// The record of a zone; `voice`'s start curve, frames either way of the
// zone's start, becomes frames after the earliest start, which the record holds.
ZoneRecord zoneRecordFor(const GeneratorValues& v, const SoundFontSample& sample, const SampleShape& shape, int keyLow, int keyHigh,
                         int velocityLow, int velocityHigh, bool stereo, ZoneVoiceSettings& voice, IgnoredFeatures& ignored)
{
    ZoneRecord r {};
    r.lowKey = keyLow;
    r.highKey = keyHigh;
    r.lowVelocity = velocityLow;
    r.highVelocity = velocityHigh;
    r.rootKey = v.value[Gen::overridingRootKey] >= 0 && v.value[Gen::overridingRootKey] <= 127
                    ? v.value[Gen::overridingRootKey]
                    : (sample.originalPitch <= 127 ? sample.originalPitch : 60);
    const double cents = v.value[Gen::coarseTune] * 100.0 + v.value[Gen::fineTune] + sample.pitchCorrection;
    r.fineTuneCents = (float) std::clamp(cents, -9600.0, 9600.0);
    r.fixedPitch = v.value[Gen::scaleTuning] == 0 ? 1 : 0;

    // Frames of the written file count from the sample header's start.
    const int64_t length = shape.length;
    auto offset = [&](int fine, int coarse) { return (int64_t) v.value[(size_t) fine] + 32768 * (int64_t) v.value[(size_t) coarse]; };
    const auto startMovedBy = [&](float frames)
    { return std::clamp<int64_t>(offset(Gen::startAddrsOffset, Gen::startAddrsCoarseOffset) + (int64_t) std::llround(frames), 0, length - 1); };
    auto& startCurve = voice.velocityToStartCurve;
    int64_t start = startMovedBy(0.0f);
    if (ZoneVoiceSettings::moves(startCurve))
    {
        start = startMovedBy(*std::min_element(startCurve.begin(), startCurve.end()));
        for (auto& point : startCurve)
            point = (float) (startMovedBy(point) - start);
    }
    const int64_t end = std::clamp<int64_t>(length + offset(Gen::endAddrsOffset, Gen::endAddrsCoarseOffset), start + 1, length);
    const int64_t loopStart = shape.loopStart + offset(Gen::startloopAddrsOffset, Gen::startloopAddrsCoarseOffset);
    const int64_t loopEnd = shape.loopEnd + offset(Gen::endloopAddrsOffset, Gen::endloopAddrsCoarseOffset);
    r.sampleStart = (uint64_t) start;
    r.sampleEnd = (uint64_t) (end - 1);
    const bool loops = (v.value[Gen::sampleModes] & 1) != 0;
    if (loops && loopStart >= 0 && loopStart < loopEnd && loopEnd <= length)
    {
        r.loopMode = LoopMode::loop;
        r.loopStart = (uint64_t) loopStart;
        r.loopEnd = (uint64_t) loopEnd;
    }
    else
    {
        if (loops)
            ignored.add("loops outside their sample (played without the loop)");
        r.loopMode = LoopMode::playOnce;
        r.loopStart = 0;
        r.loopEnd = r.sampleEnd;
    }

    // Banks are voiced on players that, like the EMU hardware the format came
    // from, apply 0.4 of the stored attenuation (FluidSynth does too): a bank's
    // quiet presets would otherwise sound up to 2.5 times as quiet as meant.
    // A preset's negative attenuation added to the instrument's may take the
    // sum below 0, out of the standard's range: FluidSynth plays it louder
    // (FluidR3's Hawaiian Guitar, 8.6 dB), and so does the import.
    const int attenuation = std::clamp(v.value[Gen::initialAttenuation], -1440, 1440);
    r.gainDb = (float) std::max(-attenuation * attenuationShare / 10.0 + levelOffsetDb, -144.0);
    r.pan = stereo ? 0.0f : (float) std::clamp(v.value[Gen::pan] / 500.0, -1.0, 1.0);
    // FluidSynth pans each voice at constant power (a centred mono voice
    // plays each side at 0.71), the engine keeps the nearer side at full
    // level. The level offset holds for centred mono zones; a panned zone, or
    // a stereo zone (a full-level voice per side in both), is brought to the
    // same share of FluidSynth's power.
    float panLeft = 1.0f, panRight = 1.0f;
    if (! stereo)
        panGains(r.pan, panLeft, panRight);
    const double power = stereo ? 1.0 : (double) panLeft * panLeft + (double) panRight * panRight;
    r.gainDb = (float) std::max(r.gainDb + 10.0 * std::log10(2.0 / power), -144.0);
    r.attackMs = (float) timecentsToMs(v.value[Gen::attackVolEnv]); // the delay becomes silence in the file
    r.sustainDb = (float) -std::clamp(v.value[Gen::sustainVolEnv], 0, 1440) / 10.0f;
    // The hold is the voice's own stage (see voiceSettingsFor).
    r.decayMs = (float) engineDecayMs(timecentsToMs(keyScaledTimecents(v, Gen::decayVolEnv, 40, keyLow, keyHigh)), r.sustainDb);
    r.releaseMs = (float) engineReleaseMs(timecentsToMs(v.value[Gen::releaseVolEnv]));
    r.cutGroup = std::max(0, v.value[Gen::exclusiveClass]);
    return r;
}

// The file a zone plays: the volume envelope's delay as leading silence (the
// engine's envelope has no delay stage), counted at the pitch of the zone's
// middle key; and a loop ending with the played frames kept whole.
void shapeFile(SoundFontZoneImport& zone, const GeneratorValues& v, const SoundFontSample& sample, const SampleShape& shape)
{
    auto& r = zone.record;
    const double delayMs = timecentsToMs(v.value[Gen::delayVolEnv]);
    if (delayMs > 0.0)
    {
        const int middleKey = r.fixedPitch != 0 ? r.rootKey : (r.lowKey + r.highKey) / 2;
        const double ratio = std::pow(2.0, ((middleKey - r.rootKey) * 100.0 + r.fineTuneCents) / 1200.0);
        zone.leadingSilence = std::clamp<int64_t>((int64_t) std::llround(delayMs / 1000.0 * sample.sampleRate * ratio), 0, 1 << 24);
    }
    if (zone.leadingSilence > 0)
    {
        // The file starts with the silence, then the frames from the zone's start.
        zone.firstFrame = (int64_t) r.sampleStart;
        const auto moved = [&](uint64_t frame) { return (uint64_t) ((int64_t) frame - zone.firstFrame + zone.leadingSilence); };
        r.sampleEnd = moved(r.sampleEnd);
        r.loopStart = r.loopMode == LoopMode::loop ? moved(r.loopStart) : 0;
        r.loopEnd = r.loopMode == LoopMode::loop ? moved(r.loopEnd) : r.sampleEnd;
        r.sampleStart = 0;
    }
    // The engine plays a loop up to (not including) its end, which must lie
    // within the frames played; the bank's loop often ends with them.
    if (r.loopMode == LoopMode::loop && r.loopEnd > r.sampleEnd)
    {
        const int64_t fileFrames = shape.length - zone.firstFrame + zone.leadingSilence;
        if ((int64_t) r.loopEnd < fileFrames)
            r.sampleEnd = r.loopEnd;
        else
        {
            zone.loopFrameAppended = true;
            r.sampleEnd = (uint64_t) fileFrames;
        }
    }
}

// A zone whose pitch follows the key by other than 100 cents a key (scaleTuning)
// becomes one fixed-pitch zone per key, each tuned as that key sounds.
void addZonesForKeys(std::vector<SoundFontZoneImport>& zones, const SoundFontZoneImport& zone, int scaleTuning)
{
    if (scaleTuning == 100 || scaleTuning == 0 || zone.record.fixedPitch != 0)
    {
        zones.push_back(zone);
        return;
    }
    for (int key = zone.record.lowKey; key <= zone.record.highKey; ++key)
    {
        auto perKey = zone;
        perKey.record.lowKey = perKey.record.highKey = key;
        perKey.record.fixedPitch = 1;
        perKey.record.fineTuneCents = (float) std::clamp(zone.record.fineTuneCents + (double) (key - zone.record.rootKey) * scaleTuning, -9600.0, 9600.0);
        zones.push_back(perKey);
    }
}

// The length and loop of a sample in frames, whatever the bank stores: false
// (counted in `ignored`) when no frames can be had for it.
bool sampleShape(const SoundFontBank& bank, int index, SampleShape& shape, IgnoredFeatures& ignored)
{
    if (index < 0 || (size_t) index >= bank.samples.size())
    {
        ignored.add("zones naming no sample");
        return false;
    }
    const auto& s = bank.samples[(size_t) index];
    if ((s.type & 0x8000) != 0)
    {
        ignored.add("ROM samples");
        return false;
    }
    if (s.sampleRate < 1000 || s.sampleRate > 384000)
    {
        ignored.add("samples with a sample rate outside 1 ... 384 kHz");
        return false;
    }
    if (s.compressed())
    {
        std::string error;
        const auto* frames = bank.decodedFrames((size_t) index, bank.maximumDecodedFrames, error);
        if (frames == nullptr)
        {
            ignored.add("Ogg Vorbis samples that cannot be decoded, or decode beyond the importer's limit");
            return false;
        }
        shape = { (int64_t) frames->size(), (int64_t) s.loopStart, (int64_t) s.loopEnd };
        return true;
    }
    if (s.start >= s.end || s.end > bank.sampleFrames)
    {
        ignored.add("samples outside the sample data");
        return false;
    }
    shape = { (int64_t) s.end - s.start, (int64_t) s.loopStart - s.start, (int64_t) s.loopEnd - s.start };
    return true;
}
} // namespace

std::vector<size_t> choosePresets(const SoundFontBank& bank, const PresetChoice& choice, std::string& error)
{
    std::vector<size_t> chosen;
    for (size_t i = 0; i < bank.presets.size(); ++i)
    {
        const auto& p = bank.presets[i];
        if (choice.kind == PresetChoice::Kind::all || choice.kind == PresetChoice::Kind::onlyPreset
            || (choice.kind == PresetChoice::Kind::byName && juce::String(p.name).equalsIgnoreCase(juce::String(choice.name)))
            || (choice.kind == PresetChoice::Kind::byNumber && p.bank == choice.bank && p.program == choice.program))
            chosen.push_back(i);
    }
    if (choice.kind == PresetChoice::Kind::onlyPreset && chosen.size() > 1)
    {
        error = "the bank holds " + std::to_string(chosen.size()) + " presets: choose one with --preset or --bank/--program, or --all";
        return {};
    }
    if (chosen.empty())
        error = bank.presets.empty() ? "the bank holds no presets" : "no preset matches";
    std::stable_sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b)
                     { return std::pair(bank.presets[a].bank, bank.presets[a].program) < std::pair(bank.presets[b].bank, bank.presets[b].program); });
    return chosen;
}

std::vector<SoundFontGroupImport> resolvePreset(const SoundFontBank& bank, size_t presetIndex, IgnoredFeatures& ignored)
{
    int64_t pairsLeft = maximumZonePairs;
    return resolvePreset(bank, presetIndex, ignored, pairsLeft);
}

std::vector<SoundFontGroupImport> resolvePreset(const SoundFontBank& bank, size_t presetIndex, IgnoredFeatures& ignored, int64_t& pairsLeft)
{
    std::vector<SoundFontGroupImport> groups;
    const auto& preset = bank.presets[presetIndex];
    const GeneratorValues defaults = instrumentDefaults();
    size_t zonesMade = 0;
    bool overLimit = false;

    GeneratorValues presetGlobal; // additive values: zero by default
    std::vector<SoundFontModulator> presetGlobalModulators;
    for (size_t pz = 0; pz < preset.zones.size() && ! overLimit; ++pz)
    {
        const auto& presetZone = preset.zones[pz];
        if (isGlobal(presetZone, Gen::instrument))
        {
            if (pz == 0)
            {
                presetGlobal.apply(presetZone);
                presetGlobalModulators = presetZone.modulators;
            }
            continue; // a global zone anywhere else is ignored, as the standard says
        }
        GeneratorValues presetValues = presetGlobal;
        presetValues.apply(presetZone);
        auto presetModulators = presetGlobalModulators;
        SoundFontModulators::replaceInto(presetModulators, presetZone.modulators);
        const int instrumentIndex = presetValues.value[Gen::instrument];
        if (instrumentIndex < 0 || (size_t) instrumentIndex >= bank.instruments.size())
        {
            ignored.add("preset zones naming no instrument");
            continue;
        }
        const auto& instrument = bank.instruments[(size_t) instrumentIndex];

        // First the values of every instrument zone, then stereo pairs.
        struct Resolved { GeneratorValues values; int keyLow, keyHigh, velocityLow, velocityHigh, sample; SampleShape shape; double levelChangeCb; bool velocitySetsLevel;
                          ZoneVoiceSettings voice; bool used = false; };
        std::vector<Resolved> resolved;
        GeneratorValues instrumentGlobal = defaults;
        std::vector<SoundFontModulator> instrumentGlobalModulators;
        for (size_t iz = 0; iz < instrument.zones.size(); ++iz)
        {
            if (--pairsLeft < 0 || zonesMade + resolved.size() >= maximumZonesPerPreset)
            {
                overLimit = true;
                break;
            }
            const auto& zone = instrument.zones[iz];
            if (isGlobal(zone, Gen::sampleID))
            {
                if (iz == 0)
                {
                    instrumentGlobal.apply(zone);
                    instrumentGlobalModulators = zone.modulators;
                }
                continue;
            }
            GeneratorValues values = instrumentGlobal;
            values.apply(zone);
            // Preset values add to the instrument's, except where only an
            // instrument may set them; the ranges intersect.
            for (int g = 0; g < Gen::count; ++g)
                if (! instrumentOnly(g) && g != Gen::instrument && g != Gen::sampleID && g != Gen::keyRange && g != Gen::velRange)
                    values.value[(size_t) g] += presetValues.value[(size_t) g];
            const int keyLow = std::max(values.keyLow, presetValues.keyLow), keyHigh = std::min({ values.keyHigh, presetValues.keyHigh, 127 });
            const int velocityLow = std::max(values.velocityLow, presetValues.velocityLow),
                      velocityHigh = std::min({ values.velocityHigh, presetValues.velocityHigh, 127 });
            if (keyLow > keyHigh || velocityLow > velocityHigh)
                continue; // the preset's ranges leave nothing of this zone
            const int sample = values.value[Gen::sampleID];
            SampleShape shape;
            if (! sampleShape(bank, sample, shape, ignored))
                continue;
            countIgnored(values, defaults, ignored);
            // The zone's modulators as the standard combines them: the
            // defaults, replaced by the instrument's global and local ones,
            // then the preset's added.
            auto bankModulators = instrumentGlobalModulators;
            SoundFontModulators::replaceInto(bankModulators, zone.modulators);
            auto effective = SoundFontModulators::defaults();
            SoundFontModulators::replaceInto(effective, bankModulators);
            SoundFontModulators::sumInto(effective, presetModulators);
            auto stated = bankModulators; // what the bank states itself, beyond the defaults
            stated.insert(stated.end(), presetModulators.begin(), presetModulators.end());
            auto voice = voiceSettingsFor(values, effective, stated, keyLow, keyHigh);
            countIgnored(bankModulators, voice.filter, ignored);
            countIgnored(presetModulators, voice.filter, ignored);
            resolved.push_back({ values, keyLow, keyHigh, velocityLow, velocityHigh, sample, shape, SoundFontModulators::levelChangeCb(effective),
                                 SoundFontModulators::velocitySetsLevel(effective), std::move(voice) });
        }

        // Stereo partners are found through an index of the zones by sample and
        // ranges, so many zones on one sample cost no more than as many mono zones.
        using PartnerKey = std::tuple<int, int, int, int, int>;
        std::map<PartnerKey, std::vector<size_t>> bySampleAndRanges;
        for (size_t i = resolved.size(); i-- > 0;)
            bySampleAndRanges[{ resolved[i].sample, resolved[i].keyLow, resolved[i].keyHigh, resolved[i].velocityLow, resolved[i].velocityHigh }]
                .push_back(i); // last first: the back is the earliest

        SoundFontGroupImport group;
        group.name = instrument.name.empty() ? "Instrument " + std::to_string(instrumentIndex + 1) : instrument.name;
        for (size_t a = 0; a < resolved.size(); ++a)
        {
            auto& zone = resolved[a];
            if (zone.used)
                continue;
            zone.used = true;
            const auto& sample = bank.samples[(size_t) zone.sample];
            // A left or right half whose partner is a zone over the same keys and
            // velocities, with the same length and loop, plays as one stereo zone.
            // The partner is the sample the link names when the link names it
            // back; where a bank leaves the links out (SoundFont 3 converters
            // and some SoundFont 2 tools write 0), the neighbouring sample of
            // the other side, when the bank pans the halves hard apart (as the
            // stereo zone plays them).
            int partner = -1;
            const auto partnerOn = [&](size_t otherIndex) -> int
            {
                auto found = bySampleAndRanges.find({ (int) otherIndex, zone.keyLow, zone.keyHigh, zone.velocityLow, zone.velocityHigh });
                if (found == bySampleAndRanges.end())
                    return -1;
                auto& candidates = found->second;
                while (! candidates.empty() && (resolved[candidates.back()].used || candidates.back() < a))
                    candidates.pop_back();
                if (candidates.empty())
                    return -1;
                const auto& other = resolved[candidates.back()];
                const bool sameShape = other.shape.length == zone.shape.length && other.shape.loopStart == zone.shape.loopStart
                                       && other.shape.loopEnd == zone.shape.loopEnd;
                return sameShape ? (int) candidates.back() : -1;
            };
            const auto otherSide = [&](size_t index)
            {
                return index < bank.samples.size() && (bank.samples[index].type & 6) != 0
                       && (bank.samples[index].type & 6) != (sample.type & 6);
            };
            if ((sample.type & 6) != 0 && sample.link != zone.sample && otherSide(sample.link)
                && bank.samples[sample.link].link == zone.sample)
                partner = partnerOn(sample.link);
            if (partner < 0 && (sample.type & 6) != 0)
                for (const int neighbour : { zone.sample + 1, zone.sample - 1 })
                {
                    if (neighbour < 0 || ! otherSide((size_t) neighbour))
                        continue;
                    const int otherLink = bank.samples[(size_t) neighbour].link;
                    const bool linkedElsewhere = otherLink != zone.sample && otherLink > 0 && (size_t) otherLink < bank.samples.size()
                                                 && bank.samples[(size_t) otherLink].link == neighbour;
                    const int candidate = linkedElsewhere ? -1 : partnerOn((size_t) neighbour);
                    if (candidate < 0)
                        continue;
                    const bool leftHere = (sample.type & 4) != 0;
                    const int panHere = zone.values.value[Gen::pan], panThere = resolved[(size_t) candidate].values.value[Gen::pan];
                    if ((leftHere ? panHere : panThere) <= -500 && (leftHere ? panThere : panHere) >= 500)
                    {
                        partner = candidate;
                        break;
                    }
                }
            SoundFontZoneImport imported;
            if (partner >= 0)
            {
                resolved[(size_t) partner].used = true;
                const bool thisIsLeft = (sample.type & 4) != 0;
                imported.leftSample = thisIsLeft ? zone.sample : resolved[(size_t) partner].sample;
                imported.rightSample = thisIsLeft ? resolved[(size_t) partner].sample : zone.sample;
            }
            else
            {
                imported.leftSample = zone.sample;
            }
            const auto& levels = partner >= 0 && (sample.type & 4) == 0 ? resolved[(size_t) partner] : zone;
            auto voice = levels.voice;
            imported.record = zoneRecordFor(levels.values, bank.samples[(size_t) imported.leftSample], zone.shape, zone.keyLow, zone.keyHigh,
                                            zone.velocityLow, zone.velocityHigh, partner >= 0, voice, ignored);
            imported.record.gainDb = (float) std::max(imported.record.gainDb - levels.levelChangeCb / 10.0, -144.0);
            imported.record.velocityInsensitive = levels.velocitySetsLevel ? 0 : 1;
            // FluidSynth filters every voice, and its filter's gain at a flat
            // response (+1.5 dB: the standard's lift of half the resonance
            // peak, taken from a Q of 0.707) is in the level offset already.
            // The engine's filter lifts it too, where a zone has one.
            if (voice.filter)
                imported.record.gainDb = (float) std::max(imported.record.gainDb - 10.0 * std::log10(std::sqrt(2.0)), -144.0);
            shapeFile(imported, levels.values, bank.samples[(size_t) imported.leftSample], zone.shape);
            // A delay plays as silence before the zone's frames: a start moved
            // into them would cut the silence short instead. Such a zone
            // starts where its earliest velocity does.
            if (imported.leadingSilence > 0 && ZoneVoiceSettings::moves(voice.velocityToStartCurve))
            {
                voice.velocityToStartCurve = {};
                ignored.add("velocity's move of the sample start, in zones with a delay (played from the earliest start)");
            }
            ZoneVoiceExtension::write(imported.record, voice);
            addZonesForKeys(group.zones, imported, levels.values.value[Gen::scaleTuning]);
        }
        if (zonesMade + group.zones.size() > maximumZonesPerPreset)
        {
            group.zones.resize(maximumZonesPerPreset - zonesMade); // zones per key can multiply them
            overLimit = true;
        }
        zonesMade += group.zones.size();
        if (! group.zones.empty())
            groups.push_back(std::move(group));
    }
    if (overLimit)
        ignored.add("zones beyond the importer's limit (" + std::to_string(maximumZonesPerPreset) + " per preset, "
                        + std::to_string(maximumZonePairs) + " preset and instrument zone pairs per import)",
                    "presets");
    return groups;
}

std::vector<int32_t> zoneFrames(const SoundFontBank& bank, const SoundFontZoneImport& zone)
{
    // Both halves were checked to have frames, and equally many.
    const auto halfFrames = [&](int index) -> std::vector<int32_t>
    {
        const auto& s = bank.samples[(size_t) index];
        std::vector<int32_t> frames;
        if (s.compressed())
        {
            std::string error;
            if (const auto* decoded = bank.decodedFrames((size_t) index, bank.maximumDecodedFrames, error))
                for (const auto value : *decoded)
                    frames.push_back((int32_t) ((uint32_t) (uint16_t) value << 16));
            return frames;
        }
        frames.reserve(s.end - s.start);
        for (size_t f = s.start; f < s.end; ++f)
            frames.push_back(bank.frame(f));
        return frames;
    };
    // The file's frames of one half: silence, the frames from the first one
    // played, and the loop's first frame again when the loop ends with them.
    const auto shaped = [&](std::vector<int32_t> frames)
    {
        const auto first = (size_t) std::min<int64_t>(zone.firstFrame, (int64_t) frames.size());
        std::vector<int32_t> out((size_t) zone.leadingSilence, 0);
        out.insert(out.end(), frames.begin() + (long) first, frames.end());
        if (zone.loopFrameAppended)
        {
            const size_t loopStart = (size_t) zone.record.loopStart;
            out.push_back(loopStart < out.size() ? out[loopStart] : 0);
        }
        return out;
    };
    auto left = shaped(halfFrames(zone.leftSample));
    if (zone.rightSample < 0)
        return left;
    const auto right = shaped(halfFrames(zone.rightSample));
    std::vector<int32_t> data(std::min(left.size(), right.size()) * 2);
    for (size_t f = 0; f < data.size() / 2; ++f)
    {
        data[f * 2] = left[f];
        data[f * 2 + 1] = right[f];
    }
    return data;
}

std::string presetFolderName(const SoundFontPreset& preset)
{
    return preset.bank == 128 ? "Drum kits" : "Bank " + std::to_string(preset.bank);
}

std::string presetFileName(const SoundFontPreset& preset, size_t index)
{
    const std::string name = preset.name.empty() ? "Preset " + std::to_string(index + 1) : preset.name;
    char number[8];
    std::snprintf(number, sizeof number, "%03d ", std::clamp((int) preset.program, 0, 999));
    return number + name;
}

bool importSoundFont(const std::string& bankPath, const std::string& outputFolder, const PresetChoice& choice, bool embed,
                     PresetNaming naming, ImportSummary& summary, std::string& error)
{
    auto bank = SoundFontBank::open(bankPath, error);
    if (bank == nullptr)
        return false;
    const auto chosen = choosePresets(*bank, choice, error);
    if (chosen.empty())
        return false;

    ImportFiles files(summary.outputBudget); // removes everything written unless the import succeeds
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(outputFolder.c_str()));
    if (! files.makeFolder(folder))
    {
        error = "cannot make the folder " + outputFolder;
        return false;
    }
    // Embedded samples are written to a scratch folder first and go with it.
    const juce::File sampleRoot = embed ? folder.getNonexistentChildFile(".kvxtool-import", "") : folder.getChildFile("Samples");
    struct RemoveScratch
    {
        juce::File scratch;
        ~RemoveScratch() { if (scratch != juce::File()) scratch.deleteRecursively(); }
    } removeScratch { embed ? sampleRoot : juce::File() };
    SampleFolder samples(sampleRoot, files);
    std::map<decltype(SoundFontZoneImport().fileKey()), juce::File> written; // sample headers and shape → file
    int64_t pairsLeft = maximumZonePairs;

    for (const size_t p : chosen)
    {
        const auto& preset = bank->presets[p];
        const auto groups = resolvePreset(*bank, p, summary.ignored, pairsLeft);
        if (groups.empty())
        {
            summary.ignored.add("presets with nothing to play (left out)", "presets");
            continue;
        }
        juce::File instrumentFolder = folder;
        if (naming == PresetNaming::byProgram)
        {
            instrumentFolder = folder.getChildFile(juce::String::fromUTF8(presetFolderName(preset).c_str()));
            if (! files.makeFolder(instrumentFolder))
            {
                error = "cannot make the folder " + quotedInput(instrumentFolder.getFullPathName().toStdString());
                return false;
            }
        }
        const auto instrumentFile = files.uniqueFile(instrumentFolder,
                                                     naming == PresetNaming::byProgram ? presetFileName(preset, p)
                                                     : preset.name.empty()             ? "Preset " + std::to_string(p + 1)
                                                                                       : preset.name,
                                                     ".kvx");
        KvxDescription d;
        d.name = preset.name;
        d.vendor = bank->name.empty() ? "SoundFont" : bank->name;
        d.info = "Imported from " + juce::File(juce::String::fromUTF8(bankPath.c_str())).getFileName().toStdString() + ", bank "
                 + std::to_string(preset.bank) + " program " + std::to_string(preset.program);
        d.samplesEmbedded = embed;
        d.record.colour = 0xff2b4a6f; // the panel's colour: a calm blue
        // Banks are voiced on players that interpolate with a 4-point cubic
        // through the samples (FluidSynth's default); the engine's finest
        // interpolator assumes oversampled input and softens a sample's top
        // octave, which a bank's samples, often pitched far down, do not have
        // to spare.
        d.record.interpolation = Interpolation::mid;
        // As many voices as FluidSynth plays by default, so a sustained passage
        // keeps the notes it keeps; and no hard clip at full scale, which
        // FluidSynth does not have either (a loud chord peaks over 0 dBFS in
        // the float output, as it does there).
        d.record.voiceCount = d.record.storedVoiceCount = 256;
        d.record.outputClip = 0;
        for (const auto& group : groups)
        {
            KvxGroupEntry entry;
            setGroupDefaults(entry.record);
            entry.name = group.name;
            for (const auto& zone : group.zones)
            {
                const auto key = zone.fileKey();
                auto found = written.find(key);
                if (found == written.end())
                {
                    const auto& left = bank->samples[(size_t) zone.leftSample];
                    const int channels = zone.rightSample >= 0 ? 2 : 1;
                    const auto data = zoneFrames(*bank, zone);
                    const int bits = left.compressed() ? 16 : bank->bitsPerSample();
                    const auto file = samples.write(left.name.empty() ? "Sample " + std::to_string(zone.leftSample) : left.name, channels,
                                                    (int) left.sampleRate, bits, data);
                    if (file == juce::File())
                    {
                        error = files.overBudget() ? files.budgetRefusal()
                                                   : "cannot write samples into " + quotedInput(sampleRoot.getFullPathName().toStdString());
                        return false;
                    }
                    found = written.emplace(key, file).first;
                    ++summary.samples;
                }
                entry.zones.push_back(importedZone(zone.record, found->second, instrumentFile, embed));
            }
            d.groups.push_back(std::move(entry));
        }
        if (! writeKvx(instrumentFile.getFullPathName().toStdString(), d, error))
            return false;
        files.wrote(instrumentFile);
        if (! files.spend((uint64_t) instrumentFile.getSize()))
        {
            error = files.budgetRefusal();
            return false;
        }
        summary.instruments.push_back(instrumentFile.getFullPathName().toStdString());
    }
    if (summary.instruments.empty())
    {
        error = "no chosen preset has anything to play: nothing was imported";
        return false;
    }
    if (embed)
        summary.samples = (int) written.size();
    files.keep();
    return true;
}
