#include "PlayerFunctions.h"

#include "Conversions.h"
#include "KInstrument.h"

#include <algorithm>
#include <cmath>

namespace player_functions
{
namespace
{
// A group setting as a knob sees it: the field, its conversions, and whether the
// zones' envelopes and gains are recomputed after writing.
struct GroupKnob
{
    float GroupRecord::*field;
    float (*toSetting)(double x);
    double (*toShown)(float v);
    bool updatesZones;
};

std::optional<GroupKnob> groupKnob(int function)
{
    const auto scaleIn = [](double x) { return (float) (x * 2.0); };
    const auto scaleOut = [](float v) { return (double) v * 0.5; };
    switch (function)
    {
        case 100: return GroupKnob { &GroupRecord::groupGainDb, [](double x) { return (float) ((x - 1.0) * 36.0 + 6.0); },
                                     [](float v) { return ((double) v - 6.0) / 36.0 + 1.0; }, true };
        case 101: return GroupKnob { &GroupRecord::attackScale, scaleIn, scaleOut, true };
        case 102: return GroupKnob { &GroupRecord::decayScale, scaleIn, scaleOut, true };
        case 103: return GroupKnob { &GroupRecord::sustainScale, scaleIn, scaleOut, true };
        case 104: return GroupKnob { &GroupRecord::releaseScale, scaleIn, scaleOut, true };
        case 105: return GroupKnob { &GroupRecord::releaseDecayMs, [](double x) { return (float) (x * 1000.0); },
                                     [](float v) { return (double) v / 1000.0; }, true };
        case 106: return GroupKnob { &GroupRecord::groupPan, [](double x) { return (float) ((x - 0.5) * 2.0); },
                                     [](float v) { return ((double) v + 1.0) * 0.5; }, true };
        case 107: return GroupKnob { &GroupRecord::tuneSemitones, [](double x) { return (float) ((x - 0.5) * 24.0); },
                                     [](float v) { return ((double) v + 12.0) / 24.0; }, false };
        default: return std::nullopt;
    }
}

// The effect settings written as they are (x = v), 400 ... 414.
float* effectValue(InstrumentRecord& r, int function)
{
    switch (function)
    {
        case 400: return &r.distortionDrive;
        case 401: return &r.distortionGain;
        case 402: return &r.distortionMix;
        case 405: return &r.delayTimeSec;
        case 406: return &r.delayFeedback;
        case 407: return &r.delayMix;
        case 408: return &r.chorusFrequency;
        case 409: return &r.chorusMod;
        case 410: return &r.chorusMix;
        case 411: return &r.reverbSize;
        case 412: return &r.reverbDamping;
        case 413: return &r.reverbWidth;
        case 414: return &r.reverbMix;
        default: return nullptr;
    }
}

int32_t* instrumentList(InstrumentRecord& r, int function)
{
    switch (function)
    {
        case 1: return &r.interpolation;
        case 2: return &r.velocityCurve;
        case 3: return &r.playMode;
        case 4: return &r.lfoWaveform;
        case 5: return &r.lfoTarget;
        case 6: return &r.lfoDepthSource;
        case 7: return &r.filterType;
        case 200: return &r.delayDivisionLeft;
        case 201: return &r.delayDivisionRight;
        default: return nullptr;
    }
}

int32_t* groupList(GroupRecord& r, int function)
{
    switch (function)
    {
        case 100: return &r.switchMode;
        case 101: return &r.playback;
        case 102: return &r.outputBus;
        default: return nullptr;
    }
}
} // namespace

bool isGroupFunction(int function)
{
    return function >= 100 && function <= 107;
}

void setFunctionValue(KInstrument& engine, const std::vector<Group*>& groups, int function, double x)
{
    auto& r = engine.record;
    if (const auto knob = groupKnob(function))
    {
        for (Group* group : groups)
        {
            group->record.*(knob->field) = knob->toSetting(x);
            if (knob->updatesZones)
                group->updateZones();
        }
        return;
    }
    if (isControllerFunction(function))
    {
        engine.queueEvent(0xB0, 0, (uint8_t) (function - 200), (uint8_t) std::lround(std::clamp(x, 0.0, 1.0) * 127.0), -1);
        return;
    }
    if (float* value = effectValue(r, function))
    {
        *value = (float) x;
        engine.update();
        return;
    }
    switch (function)
    {
        case 1: r.glideTimeMs = (float) (x * 1000.0); break;
        case 2: r.gainDb = (float) ((x - 1.0) * 36.0 + 6.0); engine.update(); break;
        case 3: r.pan = (float) ((x - 0.5) * 2.0); engine.update(); break;
        case 4: r.lfoRateHz = (float) (std::abs(x + 0.001) * 20.0); engine.update(); break;
        case 5: r.lfoDepth = (float) std::abs(x); break;
        case 6: r.reverbSend = (float) std::abs(x); engine.update(); break;
        case 7: r.velocityFloorDb = (int32_t) std::trunc((x - 1.0) * 60.0); engine.update(); break;
        case 8: r.velocityOffsetDb = (int32_t) std::trunc((x - 1.0) * 30.0); engine.update(); break;
        case 9: engine.setBendPosition((float) ((x - 0.5) * 2.0)); break;
        case 10: r.filterCutoff = (float) x; engine.update(); break;
        case 11: r.fixedVelocity = (int32_t) std::trunc(x * 127.0); break;
        default: break;
    }
}

double functionValue(const KInstrument& engine, const Group* group, int function)
{
    const auto& r = engine.record;
    if (const auto knob = groupKnob(function))
        return group != nullptr ? knob->toShown(group->record.*(knob->field)) : 0.0;
    if (isControllerFunction(function))
        return engine.controller(function - 200) / 127.0;
    if (const float* value = effectValue(const_cast<InstrumentRecord&>(r), function))
        return *value;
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
        case 2: case 100: return 1.0 - 6.0 / 36.0;
        case 4: case 5: case 6: case 7: case 105: return 0.0;
        case 8: case 10: return 1.0;
        case 405: return 0.25;
        case 406: return 0.3;
        default: return std::nullopt;
    }
}

int listIndex(const KInstrument& engine, const Group* group, int function)
{
    if (const auto* setting = instrumentList(const_cast<InstrumentRecord&>(engine.record), function))
        return *setting;
    if (group == nullptr)
        return -1;
    if (const auto* setting = groupList(const_cast<GroupRecord&>(group->record), function))
        return *setting;
    return -1;
}

void setListIndex(KInstrument& engine, const std::vector<Group*>& groups, int function, int index)
{
    if (auto* setting = instrumentList(engine.record, function))
    {
        *setting = index;
        if (function == 4 || function == 7 || function == 200 || function == 201)
            engine.update();
        return;
    }
    for (Group* group : groups)
        if (auto* setting = groupList(group->record, function))
            *setting = function == 102 ? std::min(index, 15) : index;
}

int* effectSwitch(KInstrument& engine, int function)
{
    auto& r = engine.record;
    switch (function)
    {
        case 200: return &r.distortionOn;
        case 201: return &r.delayOn;
        case 202: return &r.chorusOn;
        case 203: return &r.reverbOn;
        case 204: return &r.cabinetOn;
        default: return nullptr;
    }
}

std::optional<bool> buttonState(const KInstrument& engine, const Group* group, int function)
{
    if (const int* flag = effectSwitch(const_cast<KInstrument&>(engine), function))
        return *flag != 0;
    if (function >= 100 && function <= 102)
    {
        if (group == nullptr)
            return std::nullopt;
        if (function == 100)
            return group->record.releaseTrigger != 0;
        if (function == 101)
            return group->record.disabled != 0;
        return engine.isGroupActive(group);
    }
    return std::nullopt;
}
} // namespace player_functions
