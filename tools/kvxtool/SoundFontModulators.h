#pragma once

// SoundFont modulators as the importer treats them. The engine plays none:
// what a zone's modulators do at the controllers' default values (MIDI volume
// 100, expression 127) to its level is written into the zone's gain, and every
// modulator of the bank is named in the list of what the import left out.

#include "SoundFontBank.h"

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

// The attenuation in centibels the modulators from MIDI volume and expression
// (and from no controller) give at their default values, relative to what the
// default modulators give there (which the importer's level already holds).
double levelChangeCb(const std::vector<SoundFontModulator>& effective);

// "modulator CC1 -> vibLfoToPitch", for the list of what was left out.
std::string describe(const SoundFontModulator& modulator);
} // namespace SoundFontModulators
