#pragma once

#include "Records.h"

class Group;
class KInstrument;

// One sample mapped to a key and velocity range. The record comes from the
// instrument file; the rest is derived at run time.
class Zone
{
public:
    explicit Zone(KInstrument* owner = nullptr);

    ZoneRecord record {};

    KInstrument* owner() const { return ownerInstrument; }
    Group* group() const { return owningGroup; }
    void setGroup(Group* g) { owningGroup = g; }

    // Recomputes the envelope coefficients, sustain level, gain and pan from the
    // record, the owning group's scales and the engine's sample rate.
    void updateEnvelopeAndGains();

    // Derived values (read by voices on the audio thread).
    float attackCoefficient = 1.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainGain = 1.0f;
    float gain = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;

private:
    KInstrument* ownerInstrument = nullptr;
    Group* owningGroup = nullptr;
};
