#pragma once

// What the player panel's controls are bound to: the function ids of knobs,
// faders and lists, turned into writes of the instrument's and its groups'
// settings, and back into the values the controls show.

#include "Records.h"

#include <optional>
#include <vector>

class KInstrument;

namespace player_functions
{
// Writing goes to the engine as posted settings (it plays them from its next
// block on); reading takes the settings the panel copied from the engine (a
// group record, when given, is the display group's).

// Knobs and faders (values 0 ... 1). Group functions write every target group
// (positions in the instrument's list).
void setFunctionValue(KInstrument& engine, const std::vector<int>& groups, int function, double x);
// The shown value for the display group (may be null: group functions then show 0).
double functionValue(const KInstrument& engine, const InstrumentRecord& record, const GroupRecord* group, int function);
// The bend knob (function 9): a bend position (-1 ... +1) as the knob's value,
// and a 14-bit pitch-wheel value the same way. The wheel's centre, 8192, shows
// 0.5 exactly, whether the knob follows a wheel message or the engine's bend.
inline double bendKnobValue(float bendPosition) { return bendPosition * 0.5 + 0.5; }
double pitchWheelKnobValue(int wheelValue);
// The knob's double-click value, when it has one.
std::optional<double> functionDefault(int function);
bool isGroupFunction(int function);
// Knobs bound to 200 ... 327 send and follow MIDI controller (function - 200).
inline bool isControllerFunction(int function) { return function >= 200 && function <= 327; }

// Lists: the 0-based item index stored for the function (-1: nothing to show),
// and writing an index.
int listIndex(const InstrumentRecord& record, const GroupRecord* group, int function);
void setListIndex(KInstrument& engine, const std::vector<int>& groups, int function, int index);

// Buttons: the toggle state shown for the function, when it shows one.
std::optional<bool> buttonState(const InstrumentRecord& record, const GroupRecord* group, int function);
// The effect switch of buttons 200 ... 204 (none for any other function).
std::optional<int32_t InstrumentRecord::*> effectSwitch(int function);
} // namespace player_functions
