#pragma once

// The state block hosts save with a project: the loaded instrument's full path
// (UTF-8, NUL-terminated, at most 4095 bytes of text), the engine's instrument
// record, the group count, the current group's position (-1: none) and every
// group record. Little-endian, no header.

#include <juce_core/juce_core.h>

class KInstrument;

juce::MemoryBlock makeStateBlock(const juce::String& instrumentPath, const KInstrument& engine);

struct StateBlock
{
    juce::String instrumentPath;
    juce::MemoryBlock settings; // everything after the path's NUL
};

// False for a block without a NUL byte: there is no path to read.
bool readStateBlock(const void* data, int size, StateBlock& block);

// Writes the settings part into the engine: the user-editable instrument
// settings, then (when the group count matches the loaded instrument) every
// group record, the active groups and the current group. Only complete parts
// are applied; a part cut short is left alone. Load thread.
void applyStateSettings(KInstrument& engine, const juce::MemoryBlock& settings);
