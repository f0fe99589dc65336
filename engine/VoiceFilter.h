#pragma once

// The resonant low-pass a voice plays through when its zone asks for one: two
// poles (the bilinear-transformed analogue prototype), the cutoff in absolute
// cents and the resonance in centibels as SoundFont banks state them, with the
// gain lowered by half the resonance peak's height, as the SoundFont standard
// and FluidSynth do. The note's velocity moves the cutoff once, at its start;
// the voice's modulators move it while the note plays (new coefficients with
// each of their updates). The two channels of a stereo zone keep their own
// memory. Audio thread; allocates nothing.

#include "ZoneVoiceExtension.h"

class VoiceFilter
{
public:
    // Sets the filter up for a note of `velocity` at `rate` Hz, its cutoff
    // moved by `offsetCents`, and clears its memory; off when the settings
    // carry no filter.
    void start(const ZoneVoiceSettings& settings, int velocity, float rate, float offsetCents = 0.0f);

    bool isOn() const { return on; }

    // Moves the cutoff by `offsetCents` from where the note started it.
    void setCutoffOffset(float offsetCents) { updateCoefficients(offsetCents); }

    float processLeft(float x) { return process(x, left); }
    float processRight(float x) { return process(x, right); }

    // The cutoff in Hz the filter plays now (after its limits), for tests.
    float cutoffHz() const { return cutoff; }

private:
    struct Memory
    {
        float hist1 = 0.0f, hist2 = 0.0f;
    };

    float process(float x, Memory& m)
    {
        // Direct form II.
        const float centre = x - a1 * m.hist1 - a2 * m.hist2;
        const float y = b02 * (centre + m.hist2) + b1 * m.hist1;
        m.hist2 = m.hist1;
        m.hist1 = centre;
        return y;
    }

    void updateCoefficients(float offsetCents);

    bool on = false;
    float rate = 44100.0f;
    float baseCents = 13500.0f;
    float q = 0.707f, gain = 1.0f;
    float cutoff = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, b02 = 0.0f, b1 = 0.0f;
    Memory left, right;
};
