#include "VoiceFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
// Per-sample step of a linear segment that covers the full range in `ms`.
float stepFor(float ms, float rate)
{
    const float samples = ms * rate / 1000.0f;
    return samples >= 1.0f ? 1.0f / samples : 1.0f;
}
} // namespace

void VoiceFilter::start(const ZoneVoiceSettings& settings, int velocity, float sampleRate)
{
    left = right = Memory {};
    on = settings.filter && sampleRate > 0.0f;
    envelopeMoves = false;
    if (! on)
        return;
    rate = sampleRate;

    baseCents = settings.filterCutoffCents;
    if (! settings.velocityToCutoffFromMiddle || velocity >= 64)
        baseCents += settings.velocityToCutoffCents * (1.0f - (float) velocity / 127.0f);

    // The resonance is the peak's height over a flat (Butterworth) response.
    const float qDb = std::clamp(settings.filterResonanceCb / 10.0f, 0.0f, 96.0f) - 3.01f;
    q = std::pow(10.0f, qDb / 20.0f);
    gain = 1.0f / std::sqrt(q);

    const auto& e = settings.modEnvelope;
    toCutoffCents = settings.modEnvelopeToCutoffCents;
    envelopeMoves = toCutoffCents != 0.0f;
    level = 0.0f;
    stage = Stage::delay;
    samplesLeft = (double) e.delayMs * rate / 1000.0;
    attackStep = stepFor(e.attackMs, rate);
    holdSamples = e.holdMs * rate / 1000.0f;
    decayStep = stepFor(e.decayMs, rate);
    releaseStep = stepFor(e.releaseMs, rate);
    sustainLevel = e.sustain;
    if (envelopeMoves)
        stepEnvelope(false); // the first sample plays the envelope's first value
    updateCoefficients();
}

void VoiceFilter::stepEnvelope(bool released)
{
    if (released && stage != Stage::release && stage != Stage::done)
        stage = Stage::release;
    switch (stage)
    {
        case Stage::delay:
            if (samplesLeft >= 1.0)
            {
                samplesLeft -= 1.0;
                break;
            }
            stage = Stage::attack;
            [[fallthrough]];
        case Stage::attack:
            level += attackStep;
            if (level >= 1.0f)
            {
                level = 1.0f;
                stage = Stage::hold;
                samplesLeft = holdSamples;
            }
            break;
        case Stage::hold:
            if (samplesLeft >= 1.0)
            {
                samplesLeft -= 1.0;
                break;
            }
            stage = Stage::decay;
            [[fallthrough]];
        case Stage::decay:
            level -= decayStep;
            if (level <= sustainLevel)
            {
                level = sustainLevel;
                stage = Stage::sustain;
            }
            break;
        case Stage::sustain:
            break;
        case Stage::release:
            level -= releaseStep;
            if (level <= 0.0f)
            {
                level = 0.0f;
                stage = Stage::done;
            }
            break;
        case Stage::done:
            break;
    }
}

void VoiceFilter::updateCoefficients()
{
    untilUpdate = updateInterval;
    const float cents = baseCents + level * toCutoffCents;
    // Absolute cents: 0 is 8.176 Hz. Above 0.45 of the rate the filter still
    // runs, as an anti-alias filter.
    cutoff = std::clamp(8.176f * std::exp2(cents / 1200.0f), 5.0f, 0.45f * rate);
    const double omega = 2.0 * 3.14159265358979323846 * cutoff / rate;
    const float sine = (float) std::sin(omega), cosine = (float) std::cos(omega);
    const float alpha = sine / (2.0f * q);
    const float a0Inverse = 1.0f / (1.0f + alpha);
    a1 = -2.0f * cosine * a0Inverse;
    a2 = (1.0f - alpha) * a0Inverse;
    b1 = (1.0f - cosine) * a0Inverse * gain;
    b02 = b1 * 0.5f;
}
