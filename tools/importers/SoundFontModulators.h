#pragma once

// SoundFont modulators as the importer treats them. The engine plays no
// modulator as such: what a zone's controller modulators do to its level at
// the controllers' default values (volume 100, expression 127, breath 0 ...)
// is written into the zone's gain, a zone whose level no longer follows
// velocity is made velocity-insensitive, those from velocity or the key to
// the destinations the voice has become curves in the zone's voice settings,
// and every other modulator of the bank is named in the list of what the
// import left out.

#include "SoundFontBank.h"

#include <optional>
#include <string>
#include <vector>

namespace SoundFontModulators
{
// The standard's default modulators (SoundFont 2.04, section 8.4).
const std::vector<SoundFontModulator>& defaults();

// Adds a zone's modulators to a list: each replaces the same one already
// there (instrument level: a local zone over its global zone over the
// defaults), or is appended.
void replaceInto(std::vector<SoundFontModulator>& list, const std::vector<SoundFontModulator>& zone);

// Adds preset-level modulators: the same one's amounts add up, others are appended.
void sumInto(std::vector<SoundFontModulator>& list, const std::vector<SoundFontModulator>& preset);

// The attenuation in centibels the modulators from MIDI controllers (volume,
// expression, breath ..., the pitch wheel, channel pressure) give at the
// controllers' default values, relative to what the default modulators give
// there (which the importer's level already holds).
double levelChangeCb(const std::vector<SoundFontModulator>& effective);

// What a modulator adds to its destination for a note of `velocity` on
// `key`, the controllers at their default values; nothing for a modulator
// with another source (poly pressure, a link).
std::optional<double> valueForNote(const SoundFontModulator& modulator, int velocity, int key);

// True for a modulator from the key whose amount nothing note by note but
// the key scales: what it adds is a curve over the keyboard.
bool followsKeyOnly(const SoundFontModulator& modulator);

// True for a modulator whose effect on the level levelChangeCb takes in.
bool playedAtDefaults(const SoundFontModulator& modulator);

// False when no modulator lets velocity change the level (a bank that sets
// the default one's amount to 0 plays every velocity alike).
bool velocitySetsLevel(const std::vector<SoundFontModulator>& effective);

// "modulator CC1 -> vibLfoToPitch", for the list of what was left out.
std::string describe(const SoundFontModulator& modulator);
} // namespace SoundFontModulators
