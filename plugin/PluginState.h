#pragma once

// The state block hosts save with a project: the loaded instrument's full path
// (UTF-8, NUL-terminated, at most 4095 bytes of text), the engine's instrument
// record, the group count, the current group's position (-1: none) and every
// group record. Little-endian, no header.
//
// After the groups a block may carry where the host showed the plug-in's
// switches when it was saved ("TVSW", a count, then one normalised float per
// switch in the plug-in's parameter order): a restore shows the host those
// same values wherever they mean what the records play (a switch the host set
// to 0.87 comes back as 0.87, not 1). Readers of the plain layout never look
// past the groups.

#include "Records.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

class KInstrument;

juce::MemoryBlock makeStateBlock(const juce::String& instrumentPath, const KInstrument& engine,
                                 const std::vector<float>& switchPositions = {});

struct StateBlock
{
    juce::String instrumentPath;
    juce::MemoryBlock settings; // everything after the path's NUL
};

// False for a block without a NUL byte: there is no path to read.
bool readStateBlock(const void* data, int size, StateBlock& block);

// The records a state's settings bring, as applying them leaves them: `record`
// comes in as the instrument record they are applied over, and leaves with the
// restored parts replaced and every value limited; `groups` gets the state's
// group records, limited (none when the part is missing or cut short), and
// `current` its current group. False when the settings hold no instrument record.
bool readStateRecords(const juce::MemoryBlock& settings, InstrumentRecord& record, std::vector<GroupRecord>& groups, int& current);

// The switch positions a state's settings carry after their groups; empty
// when there are none or they are malformed (values outside 0 ... 1 included).
std::vector<float> readStateSwitchPositions(const juce::MemoryBlock& settings);

// Writes the settings part into the engine: the user-editable instrument
// settings, then (when the group count matches the loaded instrument) every
// group record, the active groups and the current group. Only complete parts
// are applied; a part cut short is left alone. What the state brings replaces
// every earlier setting, values posted but not yet played included. Load
// thread, while nothing renders.
// Settings posted after keepPostsAfter (a mark taken when the restore was
// asked for) play on top of the state.
void applyStateSettings(KInstrument& engine, const juce::MemoryBlock& settings, std::optional<uint32_t> keepPostsAfter = std::nullopt);
