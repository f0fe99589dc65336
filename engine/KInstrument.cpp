#include "KInstrument.h"

#include "BuiltInLayout.h"
#include "Conversions.h"
#include "EngineServices.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silentGain = 1e-6f;
constexpr double lfoPhaseScale = 16777216.0; // 2^24: LFO phase fraction bits
} // namespace

KInstrument::KInstrument()
{
    setInstrumentDefaults(record);
    noteVelocity.fill(127);
    noteOnTime.fill(0.0);
    controllerValue.fill(0);

    clear();

    createGroup(defaultGroupName);
    activateGroup(groups.front().get());
    current = groups.front().get();

    name = "Untitled";
    vendor = "Brackwood";
    layout = std::string(builtInLayout());

    update();

    // Building the conversion tables now keeps the first note from paying for it.
    (void) semitonesToRatio(0.0f);
    EngineServices::attach(this);
}

KInstrument::~KInstrument()
{
    stopping = true;
    EngineServices::detach(this);
    clear();
}

void KInstrument::serviceStreams()
{
    // Nothing streams until zones have sample sources; see the sample-source code.
}

void KInstrument::clear()
{
    current = nullptr;
    activeGroups.clear();
    for (auto& group : groups)
        group->removeAllZones();
    groups.clear();
    image.clear();
    info.clear();
}

void KInstrument::update()
{
    const float target = (float) std::pow(10.0, record.gainDb / 20.0);
    gainGoal = target < silentGain ? 0.0f : target;

    const float p = record.pan;
    if (p <= 0.0f)
    {
        panLeft = 1.0f;
        panRight = std::fabs(p + 1.0f);
    }
    else
    {
        panRight = 1.0f;
        panLeft = std::fabs(1.0f - p);
    }

    lfoIncrement = (uint32_t) (int64_t) (record.lfoRateHz * 256.0 / lfoRate * lfoPhaseScale);

    if (delegate != nullptr)
        delegate->settingsChanged();
}

void KInstrument::setSampleRate(float newRate)
{
    rate = newRate;
    lfoRate = newRate > 0.0f ? newRate : 44100.0f;
    if (! stopping)
        for (auto& group : groups)
            group->updateZones();
}

void KInstrument::setTempo(float bpm, int32_t denominator)
{
    if (std::fabs(bpm - tempoBpm) <= 0.1f && denominator == timeSignatureDenominator)
        return;
    tempoBpm = bpm;
    timeSignatureDenominator = denominator;
}

void KInstrument::setBendPosition(float position)
{
    bend = position;
    pitchRatioTarget = semitonesToRatio((float) bendRange * position);
}

Group* KInstrument::groupAt(int32_t index) const
{
    return index >= 0 && index < groupCount() ? groups[(size_t) index].get() : nullptr;
}

int32_t KInstrument::currentGroupIndex() const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == current)
            return (int32_t) i;
    return -1;
}

bool KInstrument::isGroupActive(const Group* group) const
{
    return std::find(activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

void KInstrument::activateGroup(Group* group)
{
    if (group == nullptr || isGroupActive(group))
        return;
    activeGroups.push_back(group);
    group->record.active = 1;
    if (delegate != nullptr)
        delegate->groupsChanged();
}

void KInstrument::deactivateGroup(Group* group)
{
    auto found = std::find(activeGroups.begin(), activeGroups.end(), group);
    if (group == nullptr || found == activeGroups.end())
        return;
    activeGroups.erase(found);
    group->record.active = 0;
    if (delegate != nullptr)
        delegate->groupsChanged();
}

Group* KInstrument::createGroup(const std::string& groupName)
{
    auto group = std::make_unique<Group>();
    group->name = groupName;
    groups.push_back(std::move(group));
    current = groups.back().get();
    return current;
}
