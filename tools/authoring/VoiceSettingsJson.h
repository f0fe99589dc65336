#pragma once

// A zone's voice settings (its filter, modulators, hold and exclusive class)
// as the "voice" object of a manifest zone and of `kvxtool info --json`:
//
//   "voice": { "filter": true, "filterCutoffCents": 7200, "filterResonanceCb": 60,
//              "velocityToCutoffCents": -2400, "velocityToCutoffFromMiddle": true,
//              "modEnvelope": { "delayMs": 0, "attackMs": 5, "holdMs": 0, "decayMs": 300,
//                               "sustain": 0.2, "releaseMs": 200 },
//              "modEnvelopeToCutoffCents": 2400, "modEnvelopeToPitchCents": 0,
//              "vibrato": { "delayMs": 300, "hz": 5.5 }, "vibratoToPitchCents": 15,
//              "modLfo": { "delayMs": 0, "hz": 0.5 }, "modLfoToPitchCents": 0,
//              "modLfoToCutoffCents": 600, "modLfoToVolumeCb": 0,
//              "volumeHoldMs": 100, "exclusiveKeepsLayers": false, "linearAttack": false,
//              "velocityToAttenuationCb": 960,
//              "velocityToCutoffCurve": [ 17 numbers: cents at velocities 0, 8 ... 120, 127 ],
//              "velocityToEnvelopeCutoffCurve": [ likewise, added to modEnvelopeToCutoffCents ],
//              "velocityToAttackCurve": [ 17 numbers: timecents added to the volume attack ],
//              "velocityToResonanceCurve": [ 17 numbers: centibels added to filterResonanceCb ],
//              "keyToAttenuationCurve": [ 17 numbers: centibels at keys 0, 8 ... 120, 127 ],
//              "velocityToStartCurve": [ 17 numbers: frames added to the sample start ] }
//
// Every key may be left out (its default: nothing extra played).

#include "ZoneVoiceExtension.h"

#include <juce_core/juce_core.h>

#include <string>

namespace VoiceSettingsJson
{
// The settings as an object; a void var when they play nothing extra.
juce::var toJson(const ZoneVoiceSettings& settings);

// Reads a "voice" object; false with a message naming `where` and the key on
// an unknown key or a value of the wrong kind.
bool fromJson(const juce::var& object, ZoneVoiceSettings& settings, const juce::String& where, std::string& error);

// The "voice" object's JSON Schema (draft 2020-12), from the same keys.
juce::var schema();
} // namespace VoiceSettingsJson
