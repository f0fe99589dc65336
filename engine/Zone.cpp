#include "Zone.h"

#include "Group.h"
#include "KInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// One-pole coefficient that reaches 1 - 1/e of the way in `ms` milliseconds.
float segmentCoefficient(float ms, float sampleRate)
{
    return (float) (1.0 - std::exp(-1.0 / ((double) ms * sampleRate / 1000.0)));
}
} // namespace

Zone::Zone(KInstrument* owner) : ownerInstrument(owner)
{
    std::memset(&record, 0, sizeof record);
}

void Zone::updateEnvelopeAndGains()
{
    const float rate = ownerInstrument != nullptr ? ownerInstrument->sampleRate() : 44100.0f;
    const GroupRecord* g = owningGroup != nullptr ? &owningGroup->record : nullptr;

    float attack = record.attackMs, decay = record.decayMs, release = record.releaseMs;
    float sustainDb = record.sustainDb;
    if (g != nullptr)
    {
        attack *= g->attackScale;
        decay *= g->decayScale;
        release *= g->releaseScale;
        sustainDb += (g->sustainScale - 1.0f) * 30.0f;
    }

    sustainDb = std::min(sustainDb, 0.0f);
    if (sustainDb < 0.0f && decay == 0.0f)
        decay = 1.0f;
    if (release <= 0.0f && record.loopMode != LoopMode::oneShot)
        release = 1.0f;

    attackCoefficient = attack <= 0.0f ? 1.0f : segmentCoefficient(attack, rate);
    decayCoefficient = decay <= 0.0f ? 0.0f : segmentCoefficient(decay, rate);
    releaseCoefficient = release <= 0.0f ? 0.0f : segmentCoefficient(release, rate);
    sustainGain = std::pow(10.0f, sustainDb / 20.0f);

    if (g != nullptr)
        gain = g->groupGainDb <= -30.0f ? 0.0f : std::pow(10.0f, (record.gainDb + g->groupGainDb) / 20.0f);
    else
        gain = std::pow(10.0f, record.gainDb / 20.0f);

    const float p = std::clamp(record.pan + (g != nullptr ? g->groupPan : 0.0f), -1.0f, 1.0f);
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
}
