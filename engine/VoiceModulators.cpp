/*
 * Works out the cutoff, pitch and level changes of a playing note from one envelope and two
 * triangle LFOs. start picks the amounts that apply and runs a first update at once. After that
 * the envelope is stepped before each update, so the sums use its new level. Pitch and cutoff hold
 * between updates, while the level glides sample by sample.
 */
#include "VoiceModulators.h"

#include <algorithm>
#include <cmath>

namespace
{
// Per-sample step of a linear segment that covers the full range in `ms`.
float stepFor(float ms, float rate)
{
    const float samples = ms * rate / 1000.0f;
    // A segment of one sample or less gets the step 1, which stepEnvelope takes as instant for the
    // attack and decay. At 48000 Hz, 10 ms are 480 samples and a step of 1/480.
    return samples >= 1.0f ? 1.0f / samples : 1.0f;
}
} // namespace

void VoiceModulators::Triangle::start(const ZoneVoiceSettings::Lfo& lfo, float rate)
{
    delayLeft = (double) lfo.delayMs * rate / 1000.0;
    value = 0.0f;
    // Four quarter swings a period; one step covers an update's samples.
    step = 4.0f * lfo.hz * (float) updateInterval / rate;
}

void VoiceModulators::Triangle::advance()
{
    if (delayLeft > 0.0)
    {
        // The delay runs out in whole updates: 40 samples take two calls (8 left, then -24), and
        // the third call makes the first move.
        delayLeft -= updateInterval;
        return;
    }
    value += step;
    if (value > 1.0f)
    {
        // The overshoot is folded back, which keeps the period exact: 0.9 plus a step of 0.3 gives
        // 1.2, played as 0.8 on the way down.
        value = 2.0f - value;
        step = -step;
    }
    else if (value < -1.0f)
    {
        value = -2.0f - value;
        step = -step;
    }
}

void VoiceModulators::start(const ZoneVoiceSettings& s, int velocity, float rate)
{
    envelopeToCutoff = s.filter ? s.modEnvelopeToCutoffCents : 0.0f;
    if (s.hasVelocityCurves())
        envelopeToCutoff += ZoneVoiceSettings::atVelocity(s.velocityToEnvelopeCutoffCurve, velocity);
    lfoToCutoff = s.filter ? s.modLfoToCutoffCents : 0.0f;
    envelopeToPitch = s.modulation ? s.modEnvelopeToPitchCents : 0.0f;
    vibratoToPitch = s.modulation ? s.vibratoToPitchCents : 0.0f;
    lfoToPitch = s.modulation ? s.modLfoToPitchCents : 0.0f;
    lfoToLevelCb = s.modulation ? s.modLfoToVolumeCb : 0.0f;
    pitchOrLevel = envelopeToPitch != 0.0f || vibratoToPitch != 0.0f || lfoToPitch != 0.0f || lfoToLevelCb != 0.0f;
    on = rate > 0.0f && (pitchOrLevel || envelopeToCutoff != 0.0f || lfoToCutoff != 0.0f);
    cutoff = pitch = 0.0f;
    level = 1.0f;
    levelStep = 0.0f;
    envelope = attackDone = 0.0f;
    if (! on)
        return;

    const auto& e = s.modEnvelope;
    stage = Stage::delay;
    samplesLeft = (double) e.delayMs * rate / 1000.0;
    attackStep = stepFor(e.attackMs, rate);
    holdSamples = e.holdMs * rate / 1000.0f;
    decayStep = stepFor(e.decayMs, rate);
    releaseStep = stepFor(e.releaseMs, rate);
    sustainLevel = e.sustain;
    vibrato.start(s.vibrato, rate);
    modLfo.start(s.modLfo, rate);
    stepEnvelope(false, 0.0); // stages of no length pass before the first sample
    update();
    // update has aimed a glide from the reset level of 1 at the first target. Taking its 32 steps
    // at once puts the note there from its first sample.
    level += levelStep * (float) updateInterval; // and the LFO's first level
    levelStep = 0.0f;
}

void VoiceModulators::update()
{
    untilUpdate = updateInterval;
    vibrato.advance();
    modLfo.advance();
    cutoff = envelope * envelopeToCutoff + modLfo.value * lfoToCutoff;
    pitch = envelope * envelopeToPitch + vibrato.value * vibratoToPitch + modLfo.value * lfoToPitch;
    // Centibels: a positive swing of a positive amount is louder.
    const float target = lfoToLevelCb != 0.0f ? std::exp2(modLfo.value * lfoToLevelCb * (3.32192809f / 200.0f)) : 1.0f;
    // Measured from the level actually reached, so rounding in the glide does not build up over
    // updates.
    levelStep = (target - level) / (float) updateInterval;
}

void VoiceModulators::stepEnvelope(bool released, double samples)
{
    // The release falls from wherever the envelope stands, so a half-risen one is down in half the
    // release time.
    if (released && stage != Stage::release && stage != Stage::done)
        stage = Stage::release;
    // Each stage takes what it can of the samples and hands the rest on; a
    // stage of no length passes at once.
    for (;;)
    {
        switch (stage)
        {
            case Stage::delay:
            case Stage::hold:
                if (samplesLeft > samples)
                {
                    samplesLeft -= samples;
                    return;
                }
                samples -= samplesLeft;
                samplesLeft = 0.0;
                stage = stage == Stage::delay ? Stage::attack : Stage::decay;
                break;
            case Stage::attack:
                // In the call from start, samples is 0: the logarithm is then minus infinity, and
                // the max below turns it into an envelope of 0.
                attackDone += (float) (attackStep * samples);
                if (attackDone < 1.0f && attackStep < 1.0f)
                {
                    // The standard's convex rise, fast at first: FluidSynth's
                    // cutoff follows it (measured on white noise).
                    envelope = std::max(1.0f + (40.0f / 96.0f) * std::log10(attackDone), 0.0f);
                    return;
                }
                // The overshoot is turned back into samples: with a step of 0.01, a share of 1.28
                // leaves 28 samples for the hold.
                samples = attackStep < 1.0f ? (attackDone - 1.0f) / attackStep : std::max(samples - 1.0, 0.0);
                envelope = 1.0f;
                stage = Stage::hold;
                samplesLeft = holdSamples;
                break;
            case Stage::decay:
                // The step is for the full range, so a fall to a sustain of 0.25 takes three
                // quarters of the decay time.
                envelope -= (float) (decayStep * samples);
                if (envelope > sustainLevel && decayStep < 1.0f)
                    return;
                samples = decayStep < 1.0f ? (sustainLevel - envelope) / decayStep : std::max(samples - 1.0, 0.0);
                envelope = sustainLevel;
                stage = Stage::sustain;
                break;
            case Stage::release:
                envelope = std::max(envelope - (float) (releaseStep * samples), 0.0f);
                if (envelope <= 0.0f)
                    stage = Stage::done;
                return;
            case Stage::sustain:
            case Stage::done:
                return;
        }
    }
}
