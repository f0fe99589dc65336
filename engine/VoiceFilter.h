#pragma once

// The resonant low-pass a voice plays through when its zone asks for one: two
// poles (the bilinear-transformed analogue prototype), the cutoff in absolute
// cents and the resonance in centibels as SoundFont banks state them, with the
// gain lowered by half the resonance peak's height, as the SoundFont standard
// and FluidSynth do. The note's velocity moves the cutoff once, at its start;
// the zone's modulation envelope moves it while the note plays (new
// coefficients every 32 samples). The two channels of a stereo zone keep
// their own memory. Audio thread; allocates nothing.

#include "ZoneVoiceExtension.h"

class VoiceFilter
{
public:
    // Sets the filter up for a note of `velocity` at `rate` Hz and clears its
    // memory; off when the settings carry no filter.
    void start(const ZoneVoiceSettings& settings, int velocity, float rate);

    bool isOn() const { return on; }

    // One sample on: the modulation envelope steps (into its release once the
    // note is released) and the coefficients follow it.
    void advance(bool released)
    {
        if (! envelopeMoves)
            return;
        stepEnvelope(released);
        if (--untilUpdate <= 0)
            updateCoefficients();
    }

    float processLeft(float x) { return process(x, left); }
    float processRight(float x) { return process(x, right); }

    // The cutoff in Hz the filter plays now (after its limits), and the
    // modulation envelope's level, for tests.
    float cutoffHz() const { return cutoff; }
    float envelopeLevel() const { return level; }

private:
    static constexpr int updateInterval = 32;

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

    void stepEnvelope(bool released);
    void updateCoefficients();

    bool on = false;
    float rate = 44100.0f;
    float baseCents = 13500.0f;
    float q = 0.707f, gain = 1.0f;
    float cutoff = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, b02 = 0.0f, b1 = 0.0f;
    Memory left, right;

    // The modulation envelope, in samples and steps per sample.
    enum class Stage { delay, attack, hold, decay, sustain, release, done };
    bool envelopeMoves = false;
    Stage stage = Stage::done;
    float level = 0.0f;
    float toCutoffCents = 0.0f;
    double samplesLeft = 0.0; // of the delay or hold
    float attackStep = 1.0f, decayStep = 1.0f, releaseStep = 1.0f, sustainLevel = 1.0f, holdSamples = 0.0f;
    int untilUpdate = 0;
};
