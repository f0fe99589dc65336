#pragma once

// What the player panel's controls are bound to: the function ids of knobs,
// faders and lists, turned into writes of the instrument's and its groups'
// settings, and back into the values the controls show.

#include <optional>
#include <vector>

class Group;
class KInstrument;

namespace player_functions
{
// Knobs and faders (values 0 ... 1). Group functions write every target group.
void setFunctionValue(KInstrument& engine, const std::vector<Group*>& groups, int function, double x);
// The shown value for the display group (may be null: group functions then show 0).
double functionValue(const KInstrument& engine, const Group* group, int function);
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
int listIndex(const KInstrument& engine, const Group* group, int function);
void setListIndex(KInstrument& engine, const std::vector<Group*>& groups, int function, int index);

// Buttons: the toggle state shown for the function, when it shows one.
std::optional<bool> buttonState(const KInstrument& engine, const Group* group, int function);
// The effect switch of buttons 200 ... 204 (null for any other function).
int* effectSwitch(KInstrument& engine, int function);
} // namespace player_functions
