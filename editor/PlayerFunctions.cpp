/*
 * Maps the numeric function ids of panel controls to fields of the instrument and group records.
 * Knobs, lists and buttons have separate id spaces: 100 is the group gain as a knob, the switch
 * mode as a list and the release trigger as a button. Small lookup functions return a pointer to
 * member, or nothing for an id they don't know, so that writing and reading share one table.
 * Writes go to the engine; reads come from the record passed in, except controllers and the bend,
 * which are asked of the engine.
 */
#include "PlayerFunctions.h"

#include "Conversions.h"
#include "KInstrument.h"

#include <algorithm>
#include <cmath>

namespace player_functions
{
namespace
{
// A group setting as a knob sees it: the field and its conversions.
struct GroupKnob
{
    // The two conversions must stay inverses, or a knob would jump when the panel reads its own
    // setting back. They are plain function pointers, so only lambdas without captures fit.
    float GroupRecord::*field;
    float (*toSetting)(double x);
    double (*toShown)(float v);
};

std::optional<GroupKnob> groupKnob(int function)
{
    // Doubles the knob's range so that its middle is neutral: 0.5 stores a factor of 1.0, and 1.0
    // stores 2.0.
    const auto scaleIn = [](double x) { return (float) (x * 2.0); };
    const auto scaleOut = [](float v) { return (double) v * 0.5; };
    switch (function)
    {
        // The travel spans 36 dB and ends at +6: x = 1 gives +6 dB, x = 0 gives -30 dB.
        case 100: return GroupKnob { &GroupRecord::groupGainDb, [](double x) { return (float) ((x - 1.0) * 36.0 + 6.0); },
                                     [](float v) { return ((double) v - 6.0) / 36.0 + 1.0; } };
        case 101: return GroupKnob { &GroupRecord::attackScale, scaleIn, scaleOut };
        case 102: return GroupKnob { &GroupRecord::decayScale, scaleIn, scaleOut };
        case 103: return GroupKnob { &GroupRecord::sustainScale, scaleIn, scaleOut };
        case 104: return GroupKnob { &GroupRecord::releaseScale, scaleIn, scaleOut };
        case 105: return GroupKnob { &GroupRecord::releaseDecayMs, [](double x) { return (float) (x * 1000.0); },
                                     [](float v) { return (double) v / 1000.0; } };
        case 106: return GroupKnob { &GroupRecord::groupPan, [](double x) { return (float) ((x - 0.5) * 2.0); },
                                     [](float v) { return ((double) v + 1.0) * 0.5; } };
        // One octave either way: x = 0.75 gives +6 semitones, and +6 shows as 18 / 24 = 0.75.
        case 107: return GroupKnob { &GroupRecord::tuneSemitones, [](double x) { return (float) ((x - 0.5) * 24.0); },
                                     [](float v) { return ((double) v + 12.0) / 24.0; } };
        default: return std::nullopt;
    }
}

// The effect settings written as they are (x = v), 400 ... 414.
std::optional<float InstrumentRecord::*> effectValue(int function)
{
    // 403 and 404 have no field here, so as knobs they write nothing and show 0.
    switch (function)
    {
        case 400: return &InstrumentRecord::distortionDrive;
        case 401: return &InstrumentRecord::distortionGain;
        case 402: return &InstrumentRecord::distortionMix;
        case 405: return &InstrumentRecord::delayTimeSec;
        case 406: return &InstrumentRecord::delayFeedback;
        case 407: return &InstrumentRecord::delayMix;
        case 408: return &InstrumentRecord::chorusFrequency;
        case 409: return &InstrumentRecord::chorusMod;
        case 410: return &InstrumentRecord::chorusMix;
        case 411: return &InstrumentRecord::reverbSize;
        case 412: return &InstrumentRecord::reverbDamping;
        case 413: return &InstrumentRecord::reverbWidth;
        case 414: return &InstrumentRecord::reverbMix;
        default: return std::nullopt;
    }
}

// These are list ids, not knob ids: list 1 is the interpolation, while knob 1 is the glide time.
std::optional<int32_t InstrumentRecord::*> instrumentList(int function)
{
    switch (function)
    {
        case 1: return &InstrumentRecord::interpolation;
        case 2: return &InstrumentRecord::velocityCurve;
        case 3: return &InstrumentRecord::playMode;
        case 4: return &InstrumentRecord::lfoWaveform;
        case 5: return &InstrumentRecord::lfoTarget;
        case 6: return &InstrumentRecord::lfoDepthSource;
        case 7: return &InstrumentRecord::filterType;
        case 200: return &InstrumentRecord::delayDivisionLeft;
        case 201: return &InstrumentRecord::delayDivisionRight;
        default: return std::nullopt;
    }
}

std::optional<int32_t GroupRecord::*> groupList(int function)
{
    switch (function)
    {
        case 100: return &GroupRecord::switchMode;
        case 101: return &GroupRecord::playback;
        case 102: return &GroupRecord::outputBus;
        default: return std::nullopt;
    }
}
} // namespace

// Covers the same ids as the cases of groupKnob; a case added there needs this range widened too.
// It holds for knob ids only.
bool isGroupFunction(int function)
{
    return function >= 100 && function <= 107;
}

// Tries the group, controller and effect ranges before the instrument's own ids 1 to 11. The
// ranges don't overlap, so an id has one meaning, and an unknown id does nothing.
void setFunctionValue(KInstrument& engine, const std::vector<int>& groups, int function, double x)
{
    // A group function ends here even when the list of groups is empty.
    if (const auto knob = groupKnob(function))
    {
        for (const int group : groups)
            engine.postGroupSetting(group, knob->field, knob->toSetting(x));
        return;
    }
    if (isControllerFunction(function))
    {
        // 0xB0 is a control change on the first MIDI channel. Clamping comes before the cast so
        // that the data byte stays within 0 to 127; x = 0.5 gives 63.5, which rounds to 64.
        engine.queueEvent(0xB0, 0, (uint8_t) (function - 200), (uint8_t) std::lround(std::clamp(x, 0.0, 1.0) * 127.0), -1);
        return;
    }
    if (const auto field = effectValue(function))
    {
        engine.postSetting(*field, (float) x);
        return;
    }
    switch (function)
    {
        case 1: engine.postSetting(&InstrumentRecord::glideTimeMs, (float) (x * 1000.0)); break;
        case 2: engine.postSetting(&InstrumentRecord::gainDb, (float) ((x - 1.0) * 36.0 + 6.0)); break;
        case 3: engine.postSetting(&InstrumentRecord::pan, (float) ((x - 0.5) * 2.0)); break;
        // The offset keeps the rate above zero at the bottom of the knob: x = 0 gives 0.02 Hz,
        // which reads back as 0.001.
        case 4: engine.postSetting(&InstrumentRecord::lfoRateHz, (float) (std::abs(x + 0.001) * 20.0)); break;
        case 5: engine.postSetting(&InstrumentRecord::lfoDepth, (float) std::abs(x)); break;
        case 6: engine.postSetting(&InstrumentRecord::reverbSend, (float) std::abs(x)); break;
        // Stored in whole decibels, cut toward zero: x = 0.99 gives -0.6, stored as 0, so the knob
        // then reads back as 1.0.
        case 7: engine.postSetting(&InstrumentRecord::velocityFloorDb, (int32_t) std::trunc((x - 1.0) * 60.0)); break;
        case 8: engine.postSetting(&InstrumentRecord::velocityOffsetDb, (int32_t) std::trunc((x - 1.0) * 30.0)); break;
        // The bend is requested from the engine instead of being posted as a record setting, and
        // functionValue reads it from there too.
        case 9: engine.requestBendPosition((float) ((x - 0.5) * 2.0)); break;
        case 10: engine.postSetting(&InstrumentRecord::filterCutoff, (float) x); break;
        case 11: engine.postSetting(&InstrumentRecord::fixedVelocity, (int32_t) std::trunc(x * 127.0)); break;
        default: break;
    }
}

// Inverts setFunctionValue branch by branch, so a changed formula must be changed in both.
// Settings stored as integers come back in steps: fixed velocity at x = 0.5 is stored as 63 and
// shows 0.496.
double functionValue(const KInstrument& engine, const InstrumentRecord& r, const GroupRecord* group, int function)
{
    if (const auto knob = groupKnob(function))
        return group != nullptr ? knob->toShown(group->*(knob->field)) : 0.0;
    if (isControllerFunction(function))
        return engine.controller(function - 200) / 127.0;
    // The first star belongs to the member access and the second unwraps the optional.
    if (const auto field = effectValue(function))
        return r.**field;
    switch (function)
    {
        case 1: return r.glideTimeMs / 1000.0;
        case 2: return (r.gainDb - 6.0) / 36.0 + 1.0;
        case 3: return (r.pan + 1.0) * 0.5;
        case 4: return r.lfoRateHz / 20.0;
        case 5: return r.lfoDepth;
        case 6: return r.reverbSend;
        case 7: return r.velocityFloorDb / 60.0 + 1.0;
        case 8: return r.velocityOffsetDb / 30.0 + 1.0;
        case 9: return bendKnobValue(engine.bendPosition());
        case 10: return r.filterCutoff;
        case 11: return r.fixedVelocity / 127.0;
        default: return 0.0;
    }
}

double pitchWheelKnobValue(int wheelValue)
{
    return bendKnobValue(pitchWheelPosition(wheelValue));
}

std::optional<double> functionDefault(int function)
{
    switch (function)
    {
        case 1: case 3: case 9: case 101: case 102: case 103: case 104: case 106: case 107:
        case 400: case 401: case 402: case 407: case 408: case 409: case 410: case 411: case 412: case 413: case 414:
            return 0.5;
        // Unity gain: (1 - 6/36 - 1) * 36 + 6 = 0 dB.
        case 2: case 100: return 1.0 - 6.0 / 36.0;
        case 4: case 5: case 6: case 7: case 105: return 0.0;
        case 8: case 10: return 1.0;
        case 405: return 0.25;
        case 406: return 0.3;
        // Fixed velocity (11) and the controller knobs end here and have no double-click value.
        default: return std::nullopt;
    }
}

int listIndex(const InstrumentRecord& r, const GroupRecord* group, int function)
{
    if (const auto field = instrumentList(function))
        return r.**field;
    // Checked after the instrument's lists, which need no group and must show their index without
    // one.
    if (group == nullptr)
        return -1;
    if (const auto field = groupList(function))
        return group->**field;
    return -1;
}

void setListIndex(KInstrument& engine, const std::vector<int>& groups, int function, int index)
{
    if (const auto field = instrumentList(function))
    {
        engine.postSetting(*field, (int32_t) index);
        return;
    }
    // Only the output bus is capped, at index 15: choosing item 20 stores 15.
    if (const auto field = groupList(function))
        for (const int group : groups)
            engine.postGroupSetting(group, *field, (int32_t) (function == 102 ? std::min(index, 15) : index));
}

std::optional<int32_t InstrumentRecord::*> effectSwitch(int function)
{
    switch (function)
    {
        case 200: return &InstrumentRecord::distortionOn;
        case 201: return &InstrumentRecord::delayOn;
        case 202: return &InstrumentRecord::chorusOn;
        case 203: return &InstrumentRecord::reverbOn;
        case 204: return &InstrumentRecord::cabinetOn;
        default: return std::nullopt;
    }
}

// An empty result means there is no state to show, which differs from a button that is off; group
// buttons give it when there is no display group.
std::optional<bool> buttonState(const InstrumentRecord& r, const GroupRecord* group, int function)
{
    if (const auto field = effectSwitch(function))
        return r.**field != 0;
    if (function >= 100 && function <= 102)
    {
        if (group == nullptr)
            return std::nullopt;
        if (function == 100)
            return group->releaseTrigger != 0;
        if (function == 101)
            return group->disabled != 0;
        return group->active != 0;
    }
    return std::nullopt;
}
} // namespace player_functions
