#pragma once

// What a zone's voice plays beyond the zone record's own fields, kept in the
// record's reserved bytes (offset 100). The bytes are the extension only when
// they start with its tag ("TVZX") and a version this engine knows; any other
// content, zeros included, is carried as read and plays nothing: records
// without the tag play exactly as they always have.
//
// Version 1 (little-endian, after the tag):
//   4  version (1)
//   8  flags: bit 0 the voice filter; bit 1 the cut group is a SoundFont
//      exclusive class (a note ends the class's sounding notes, but not the
//      layers the same note-on starts); bit 2 the voice's modulators (the
//      modulation envelope and two LFOs) move its pitch or level; bit 3 the
//      volume envelope holds full level after its attack; bit 4 velocity
//      sets the level as a SoundFont voice's (in place of the instrument's
//      velocity curve); bit 5 velocity curves move the cutoff and the
//      modulation envelope's pull on it; bit 6 a velocity curve stretches
//      the volume envelope's attack; bit 7 the volume envelope's attack
//      rises in a straight line (as a SoundFont voice's) rather than the
//      engine's one-pole curve; bit 8 a velocity curve moves the filter's
//      resonance; bit 9 a curve over the keyboard attenuates the note; bit
//      10 a velocity curve moves where the note starts in the sample
//  (with bit 0:)
//  12  filter cutoff, absolute cents (SoundFont's initialFilterFc, 1500 ... 13500)
//  16  filter resonance, centibels above a flat response (initialFilterQ, 0 ... 960)
//  20  velocity to cutoff, cents at velocity 0, scaled by 1 - velocity / 127
//  24  1: velocity moves the cutoff only from velocity 64 up (as FluidSynth
//      plays the standard's default modulator), 0: at every velocity
//  52  modulation envelope to cutoff, cents at full envelope
//  (with bit 0 or 2:)
//  28  modulation envelope: delay, attack, hold, decay (ms), sustain (0 ... 1
//      of full), release (ms); six floats
//  (with bit 2:)
//  56  modulation envelope to pitch, cents at full envelope
//  60  vibrato LFO: delay (ms), frequency (Hz), to pitch (cents at full swing)
//  72  modulation LFO: delay (ms), frequency (Hz), to pitch (cents), to cutoff
//      (cents, with bit 0), to level (centibels; a positive swing louder)
//  (with bit 3:)
//  92  the volume envelope's hold, ms
//  (with bit 4:)
//  96  velocity to attenuation, centibels at velocity 0 through the standard's
//      concave curve of (127 - velocity) / 127 (960: the standard's default)
//  (with bit 5 and bit 0:)
// 100  cents added to the cutoff at velocities 0, 8, 16 ... 120, 127 (17
//      floats; straight between them)
// 168  cents added to the modulation envelope's pull on the cutoff, likewise
//  (with bit 6:)
// 236  timecents added to the volume envelope's attack time at the same 17
//      velocities (the attack lasts 2^(timecents / 1200) times as long)
//  (with bit 8 and bit 0:)
// 304  centibels added to the filter's resonance at the same 17 velocities
//  (with bit 9:)
// 372  centibels of attenuation at keys 0, 8, 16 ... 120, 127 (17 floats;
//      straight between them; a negative value louder, by 240 at most),
//      taken at the note's start
//  (with bit 10:)
// 440  frames added to the zone's sample start at velocities 0, 8 ... 120,
//      127 (17 floats, 0 ... 2^24; straight between them, rounded to a
//      frame). The start stays before the sample's end (and its loop's end);
//      a streamed zone starts within the first three quarters of its
//      preloaded frames, so that the stream's first fill has time to arrive
// The envelope rises over its attack on the standard's convex curve
// (1 + 40/96 log10 of the share of the attack gone by), holds, falls linearly
// to its sustain over its decay and from where it is to zero over its release. The
// LFOs are triangles that start at zero after their delay, rising first.

#include "Records.h"

#include <array>
#include <cstdint>

struct ZoneVoiceSettings
{
    bool exclusiveKeepsLayers = false;
    bool filter = false;
    float filterCutoffCents = 13500.0f;
    float filterResonanceCb = 0.0f;
    float velocityToCutoffCents = 0.0f;
    bool velocityToCutoffFromMiddle = false;

    struct Envelope
    {
        float delayMs = 0.0f, attackMs = 0.0f, holdMs = 0.0f, decayMs = 0.0f, sustain = 1.0f, releaseMs = 0.0f;
        bool operator==(const Envelope& o) const
        {
            return delayMs == o.delayMs && attackMs == o.attackMs && holdMs == o.holdMs && decayMs == o.decayMs
                   && sustain == o.sustain && releaseMs == o.releaseMs;
        }
    };
    Envelope modEnvelope;
    float modEnvelopeToCutoffCents = 0.0f;

    struct Lfo
    {
        float delayMs = 0.0f, hz = 8.176f;
        bool operator==(const Lfo& o) const { return delayMs == o.delayMs && hz == o.hz; }
    };
    // Pitch and level modulation (flag bit 2).
    bool modulation = false;
    float modEnvelopeToPitchCents = 0.0f;
    Lfo vibrato;
    float vibratoToPitchCents = 0.0f;
    Lfo modLfo;
    float modLfoToPitchCents = 0.0f, modLfoToCutoffCents = 0.0f, modLfoToVolumeCb = 0.0f;

    float volumeHoldMs = 0.0f; // flag bit 3
    float velocityToAttenuationCb = 0.0f; // flag bit 4; 0: the instrument's velocity curve

    // Flag bit 5 (with the filter): cents at velocities 0, 8 ... 120, 127.
    // A curve over keys has its points at the same numbers.
    static constexpr int velocityPoints = 17;
    using VelocityCurve = std::array<float, velocityPoints>;
    using KeyCurve = VelocityCurve;
    VelocityCurve velocityToCutoffCurve {};
    VelocityCurve velocityToEnvelopeCutoffCurve {};
    // Flag bit 6: timecents added to the volume envelope's attack time, at
    // the same velocities (the bank's velocity-to-attack modulators).
    VelocityCurve velocityToAttackCurve {};
    // Flag bit 7: the attack rises in a straight line to full level.
    bool linearAttack = false;
    // Flag bit 8 (with the filter): centibels added to the resonance at the
    // same velocities (the bank's velocity-to-resonance modulators).
    VelocityCurve velocityToResonanceCurve {};
    // Flag bit 9: centibels of attenuation at keys 0, 8 ... 120, 127 (the
    // bank's key-to-attenuation modulators).
    KeyCurve keyToAttenuationCurve {};
    // Its limits: a note is lifted by no more than a zone's own gain may
    // lift it (24 dB).
    static constexpr float keyCurveLowestCb = -240.0f, keyCurveHighestCb = 1440.0f;
    // Flag bit 10: frames added to the sample start at the same velocities
    // (the bank's velocity-to-start modulators), never negative: the record's
    // start is the earliest any velocity plays.
    VelocityCurve velocityToStartCurve {};
    static constexpr float startCurveHighestFrames = 16777216.0f;
    bool hasVelocityCurves() const;
    static bool moves(const VelocityCurve& curve);
    // A curve's value at `velocity` (or at a key, for a curve over keys).
    static float atVelocity(const VelocityCurve& curve, int velocity);
    static float atKey(const KeyCurve& curve, int key) { return atVelocity(curve, key); }
    // The resonance the filter plays for `velocity`, in centibels.
    float resonanceCbAt(int velocity) const;

    // Whether any amount of the pitch and level modulation is set: what the
    // modulation flag (bit 2) says.
    bool setsModulation() const
    {
        return modEnvelopeToPitchCents != 0.0f || vibratoToPitchCents != 0.0f || modLfoToPitchCents != 0.0f || modLfoToVolumeCb != 0.0f
               || modLfoToCutoffCents != 0.0f;
    }

    bool operator==(const ZoneVoiceSettings& other) const;
};

namespace ZoneVoiceExtension
{
constexpr size_t offset = 100;
constexpr uint32_t version = 1;

// The settings the record's extension holds, limited to their ranges; the
// defaults (nothing extra played) when it holds none.
ZoneVoiceSettings read(const ZoneRecord& record);

// Writes the extension into the record's reserved bytes; with nothing extra
// to play, leaves them zero (a plain record).
void write(ZoneRecord& record, const ZoneVoiceSettings& settings);

// Whether the record's reserved bytes carry the tag.
bool isTagged(const ZoneRecord& record);
} // namespace ZoneVoiceExtension
