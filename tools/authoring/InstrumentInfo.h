#pragma once

// What the engine sees in a .kvx file: the header as the library reads it, then
// a full load on a fresh engine whose host answers every missing-sample question
// with "not found" (and counts the questions).

#include <juce_core/juce_core.h>

#include <string>

juce::var describeInstrument(const std::string& path, int framesPerZone);

// A readable summary of what describeInstrument returns.
juce::String formatInstrumentDescription(const juce::var& description);
