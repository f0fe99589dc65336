/*
 * Converts a zone's optional voice settings between a ZoneVoiceSettings and a tagged block at
 * fixed byte offsets inside the reserved bytes of a ZoneRecord. Writing clears those bytes first
 * and leaves them zero when nothing needs storing, so a plain record has no tag and reads back as
 * default settings. A flag word states which groups of fields are present; reading takes only the
 * flagged groups and limits their numbers to playable ranges. The settings' own methods compare
 * two sets, tell whether a curve does anything, and interpolate a curve at a velocity. The writer
 * uses the same tests to choose its flags, so reader and writer must agree on offsets, flags and
 * conditions.
 */
#include "ZoneVoiceExtension.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{
constexpr char tag[4] = { 'T', 'V', 'Z', 'X' };
// These bits are stored in the record, so renumbering one changes the meaning of records already
// written. A new group of fields needs a bit of its own.
constexpr uint32_t filterFlag = 1, exclusiveFlag = 2, modulationFlag = 4, holdFlag = 8, velocityFlag = 16, curvesFlag = 32, attackCurveFlag = 64, linearAttackFlag = 128,
                   resonanceCurveFlag = 256, keyAttenuationFlag = 512, startCurveFlag = 1024;
constexpr float hour = 3600000.0f;
// The start curve is the last field, at byte 440 with four bytes a point, so its end is the end of
// the whole block. A field added behind it has to move this check along.
static_assert(440 + 4 * ZoneVoiceSettings::velocityPoints <= sizeof(ZoneRecord::reserved100), "the extension fits the reserved bytes");

const uint8_t* extensionBytes(const ZoneRecord& record)
{
    return reinterpret_cast<const uint8_t*>(&record) + ZoneVoiceExtension::offset;
}

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// Values are taken in the machine's own byte order, as put() stores them.
template <typename Value>
Value at(const uint8_t* bytes, size_t offset)
{
    Value v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

template <typename Value>
void put(uint8_t* bytes, size_t offset, Value v)
{
    std::memcpy(bytes + offset, &v, sizeof v);
}

// The finite test has to come first: std::clamp passes a NaN through, and an infinity would become
// a limit instead of the neutral value the caller names.
float limited(float v, float low, float high, float otherwise)
{
    return std::isfinite(v) ? std::clamp(v, low, high) : otherwise;
}
} // namespace

// Compares floats exactly, without tolerance, and also fields that are inactive because their flag
// is off. A field added to the settings must be added here too, or two sets differing only in it
// count as equal.
bool ZoneVoiceSettings::operator==(const ZoneVoiceSettings& other) const
{
    return exclusiveKeepsLayers == other.exclusiveKeepsLayers && filter == other.filter && filterCutoffCents == other.filterCutoffCents
           && filterResonanceCb == other.filterResonanceCb && velocityToCutoffCents == other.velocityToCutoffCents
           && velocityToCutoffFromMiddle == other.velocityToCutoffFromMiddle && modEnvelope == other.modEnvelope
           && modEnvelopeToCutoffCents == other.modEnvelopeToCutoffCents && modulation == other.modulation
           && modEnvelopeToPitchCents == other.modEnvelopeToPitchCents && vibrato == other.vibrato
           && vibratoToPitchCents == other.vibratoToPitchCents && modLfo == other.modLfo && modLfoToPitchCents == other.modLfoToPitchCents
           && modLfoToCutoffCents == other.modLfoToCutoffCents && modLfoToVolumeCb == other.modLfoToVolumeCb
           && volumeHoldMs == other.volumeHoldMs && velocityToAttenuationCb == other.velocityToAttenuationCb
           && velocityToCutoffCurve == other.velocityToCutoffCurve && velocityToEnvelopeCutoffCurve == other.velocityToEnvelopeCutoffCurve
           && velocityToAttackCurve == other.velocityToAttackCurve && linearAttack == other.linearAttack
           && velocityToResonanceCurve == other.velocityToResonanceCurve && keyToAttenuationCurve == other.keyToAttenuationCurve
           && velocityToStartCurve == other.velocityToStartCurve;
}

// A curve of zeros adds nothing at any velocity, so it counts as absent and write() spends no flag
// on it. One point other than zero is enough.
bool ZoneVoiceSettings::moves(const VelocityCurve& curve)
{
    return std::any_of(curve.begin(), curve.end(), [](float v) { return v != 0.0f; });
}

// Covers the two cutoff curves only, and only with the filter on, since they have nothing to act
// on without it. The attack, resonance, key and start curves are tested separately in write().
bool ZoneVoiceSettings::hasVelocityCurves() const
{
    return filter && (moves(velocityToCutoffCurve) || moves(velocityToEnvelopeCutoffCurve));
}

// Interpolates linearly between points eight velocities apart. Velocity 60 gives point 7 (56) and
// a share of 4/8, halfway to point 8 (64).
float ZoneVoiceSettings::atVelocity(const VelocityCurve& curve, int velocity)
{
    const int v = std::clamp(velocity, 0, 127);
    const int below = std::min(v / 8, velocityPoints - 2);
    // The last segment ends at 127, not 128, so that full velocity reaches the last point exactly.
    // With 17 points, 127 falls in segment 15, which runs from 120 to 127, and the share is 7/7.
    const int from = below * 8, to = below == velocityPoints - 2 ? 127 : from + 8;
    const float share = (float) (v - from) / (float) (to - from);
    return curve[(size_t) below] + share * (curve[(size_t) below + 1] - curve[(size_t) below]);
}

float ZoneVoiceSettings::resonanceCbAt(int velocity) const
{
    // Base and curve are each within range after read(), but their sum need not be: 900 plus 200
    // is held at 960.
    return std::clamp(filterResonanceCb + atVelocity(velocityToResonanceCurve, velocity), 0.0f, 960.0f);
}

namespace ZoneVoiceExtension
{
bool isTagged(const ZoneRecord& record)
{
    return std::memcmp(extensionBytes(record), tag, sizeof tag) == 0;
}

// Starts from default settings and overwrites only what the flags announce, so a group without its
// flag keeps its defaults whatever its bytes hold.
ZoneVoiceSettings read(const ZoneRecord& record)
{
    ZoneVoiceSettings s;
    if (! isTagged(record))
        return s;
    const uint8_t* bytes = extensionBytes(record);
    // A later version keeps version 1's fields where they are.
    if (at<uint32_t>(bytes, 4) < version)
        return s;
    const uint32_t flags = at<uint32_t>(bytes, 8);
    s.exclusiveKeepsLayers = (flags & exclusiveFlag) != 0;
    s.filter = (flags & filterFlag) != 0;
    s.modulation = (flags & modulationFlag) != 0;
    if (s.filter)
    {
        s.filterCutoffCents = limited(at<float>(bytes, 12), 1500.0f, 13500.0f, 13500.0f);
        s.filterResonanceCb = limited(at<float>(bytes, 16), 0.0f, 960.0f, 0.0f);
        s.velocityToCutoffCents = limited(at<float>(bytes, 20), -12000.0f, 12000.0f, 0.0f);
        s.velocityToCutoffFromMiddle = at<uint32_t>(bytes, 24) != 0;
        s.modEnvelopeToCutoffCents = limited(at<float>(bytes, 52), -12000.0f, 12000.0f, 0.0f);
    }
    // The modulation envelope serves both the filter and the pitch modulation, so either flag
    // brings it in. That is why its fields sit between the filter's own at bytes 24 and 52.
    if (s.filter || s.modulation)
    {
        auto& e = s.modEnvelope;
        e.delayMs = limited(at<float>(bytes, 28), 0.0f, hour, 0.0f);
        e.attackMs = limited(at<float>(bytes, 32), 0.0f, hour, 0.0f);
        e.holdMs = limited(at<float>(bytes, 36), 0.0f, hour, 0.0f);
        e.decayMs = limited(at<float>(bytes, 40), 0.0f, hour, 0.0f);
        e.sustain = limited(at<float>(bytes, 44), 0.0f, 1.0f, 1.0f);
        e.releaseMs = limited(at<float>(bytes, 48), 0.0f, hour, 0.0f);
    }
    if (s.modulation)
    {
        // Reads a delay in milliseconds followed by a rate in Hz four bytes later.
        auto lfo = [&](size_t offset)
        {
            return ZoneVoiceSettings::Lfo { limited(at<float>(bytes, offset), 0.0f, hour, 0.0f),
                                            limited(at<float>(bytes, offset + 4), 0.0f, 100.0f, 8.176f) };
        };
        s.modEnvelopeToPitchCents = limited(at<float>(bytes, 56), -12000.0f, 12000.0f, 0.0f);
        s.vibrato = lfo(60);
        s.vibratoToPitchCents = limited(at<float>(bytes, 68), -12000.0f, 12000.0f, 0.0f);
        s.modLfo = lfo(72);
        s.modLfoToPitchCents = limited(at<float>(bytes, 80), -12000.0f, 12000.0f, 0.0f);
        // Needs both flags: without a filter there is no cutoff to move, and write() stores 0 here
        // in that case.
        s.modLfoToCutoffCents = s.filter ? limited(at<float>(bytes, 84), -12000.0f, 12000.0f, 0.0f) : 0.0f;
        s.modLfoToVolumeCb = limited(at<float>(bytes, 88), -960.0f, 960.0f, 0.0f);
    }
    if ((flags & holdFlag) != 0)
        s.volumeHoldMs = limited(at<float>(bytes, 92), 0.0f, hour, 0.0f);
    if ((flags & velocityFlag) != 0)
        s.velocityToAttenuationCb = limited(at<float>(bytes, 96), 0.0f, 1440.0f, 0.0f);
    // The curves lie back to back: 17 points of four bytes take 68 bytes, hence the starts at 100,
    // 168, 236, 304, 372 and 440. More points would make neighbouring curves overlap.
    if ((flags & curvesFlag) != 0 && s.filter)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
        {
            s.velocityToCutoffCurve[i] = limited(at<float>(bytes, 100 + 4 * i), -12000.0f, 12000.0f, 0.0f);
            s.velocityToEnvelopeCutoffCurve[i] = limited(at<float>(bytes, 168 + 4 * i), -12000.0f, 12000.0f, 0.0f);
        }
    s.linearAttack = (flags & linearAttackFlag) != 0;
    if ((flags & attackCurveFlag) != 0)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            s.velocityToAttackCurve[i] = limited(at<float>(bytes, 236 + 4 * i), -12000.0f, 12000.0f, 0.0f);
    if ((flags & resonanceCurveFlag) != 0 && s.filter)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            s.velocityToResonanceCurve[i] = limited(at<float>(bytes, 304 + 4 * i), -960.0f, 960.0f, 0.0f);
    if ((flags & keyAttenuationFlag) != 0)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            s.keyToAttenuationCurve[i] = limited(at<float>(bytes, 372 + 4 * i), ZoneVoiceSettings::keyCurveLowestCb, ZoneVoiceSettings::keyCurveHighestCb, 0.0f);
    if ((flags & startCurveFlag) != 0)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            s.velocityToStartCurve[i] = std::round(limited(at<float>(bytes, 440 + 4 * i), 0.0f, ZoneVoiceSettings::startCurveHighestFrames, 0.0f));
    return s;
}

// Stores the values as given; limits are applied only by read(). Settings that depend on the
// filter are dropped when it is off, so they do not survive a round trip.
void write(ZoneRecord& record, const ZoneVoiceSettings& settings)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record) + offset;
    // Clears an earlier extension, so no old tag or field remains when the new settings are plain
    // or use fewer groups.
    std::memset(bytes, 0, sizeof record.reserved100);
    const bool hold = settings.volumeHoldMs > 0.0f, velocity = settings.velocityToAttenuationCb > 0.0f;
    const bool curves = settings.hasVelocityCurves(), attackCurve = ZoneVoiceSettings::moves(settings.velocityToAttackCurve);
    const bool resonanceCurve = settings.filter && ZoneVoiceSettings::moves(settings.velocityToResonanceCurve);
    const bool keyAttenuation = ZoneVoiceSettings::moves(settings.keyToAttenuationCurve);
    const bool startCurve = ZoneVoiceSettings::moves(settings.velocityToStartCurve);
    // The cutoff and resonance curves are missing from this test because they count only with the
    // filter on, which already keeps the block. A new independent group must be added here, or
    // settings with only that group are never stored.
    if (! settings.filter && ! settings.exclusiveKeepsLayers && ! settings.modulation && ! hold && ! velocity && ! attackCurve
        && ! settings.linearAttack && ! keyAttenuation && ! startCurve)
        return;
    std::memcpy(bytes, tag, sizeof tag);
    put<uint32_t>(bytes, 4, version);
    put<uint32_t>(bytes, 8, (settings.filter ? filterFlag : 0u) | (settings.exclusiveKeepsLayers ? exclusiveFlag : 0u)
                                | (settings.modulation ? modulationFlag : 0u) | (hold ? holdFlag : 0u) | (velocity ? velocityFlag : 0u)
                                | (curves ? curvesFlag : 0u) | (attackCurve ? attackCurveFlag : 0u)
                                | (settings.linearAttack ? linearAttackFlag : 0u) | (resonanceCurve ? resonanceCurveFlag : 0u)
                                | (keyAttenuation ? keyAttenuationFlag : 0u) | (startCurve ? startCurveFlag : 0u));
    // Writes the values one after another from byte `at`, so the order in each list is the stored
    // layout and must match the offsets in read().
    auto putAll = [&](size_t at, std::initializer_list<float> values)
    {
        for (const float v : values)
        {
            put<float>(bytes, at, v);
            at += 4;
        }
    };
    if (settings.filter)
    {
        putAll(12, { settings.filterCutoffCents, settings.filterResonanceCb, settings.velocityToCutoffCents });
        put<uint32_t>(bytes, 24, settings.velocityToCutoffFromMiddle ? 1u : 0u);
        putAll(52, { settings.modEnvelopeToCutoffCents });
    }
    if (settings.filter || settings.modulation)
    {
        const auto& e = settings.modEnvelope;
        putAll(28, { e.delayMs, e.attackMs, e.holdMs, e.decayMs, e.sustain, e.releaseMs });
    }
    // Nine values fill bytes 56 to 88, ending just before the hold time at 92.
    if (settings.modulation)
        putAll(56, { settings.modEnvelopeToPitchCents, settings.vibrato.delayMs, settings.vibrato.hz, settings.vibratoToPitchCents,
                     settings.modLfo.delayMs, settings.modLfo.hz, settings.modLfoToPitchCents,
                     settings.filter ? settings.modLfoToCutoffCents : 0.0f, settings.modLfoToVolumeCb });
    if (hold)
        putAll(92, { settings.volumeHoldMs });
    if (velocity)
        putAll(96, { settings.velocityToAttenuationCb });
    if (curves)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
        {
            put<float>(bytes, 100 + 4 * i, settings.velocityToCutoffCurve[i]);
            put<float>(bytes, 168 + 4 * i, settings.velocityToEnvelopeCutoffCurve[i]);
        }
    if (attackCurve)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            put<float>(bytes, 236 + 4 * i, settings.velocityToAttackCurve[i]);
    if (resonanceCurve)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            put<float>(bytes, 304 + 4 * i, settings.velocityToResonanceCurve[i]);
    if (keyAttenuation)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            put<float>(bytes, 372 + 4 * i, settings.keyToAttenuationCurve[i]);
    if (startCurve)
        for (size_t i = 0; i < (size_t) ZoneVoiceSettings::velocityPoints; ++i)
            put<float>(bytes, 440 + 4 * i, settings.velocityToStartCurve[i]);
}
} // namespace ZoneVoiceExtension
