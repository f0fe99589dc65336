/*
 * Turns a zone's filter settings and a note's velocity into the coefficients the sample loop runs
 * on. start settles the note's base cutoff, q and gain, and updateCoefficients derives a1, a2, b1
 * and b02 from them. A later cutoff move repeats just the second step, counted from the base, so
 * offsets do not add up from one call to the next.
 */
#include "VoiceFilter.h"

#include <algorithm>
#include <cmath>

void VoiceFilter::start(const ZoneVoiceSettings& settings, int velocity, float sampleRate, float offsetCents)
{
    hist1[0] = hist1[1] = hist2[0] = hist2[1] = 0.0f;
    on = settings.filter && sampleRate > 0.0f;
    if (! on)
        return;
    rate = sampleRate;

    baseCents = settings.filterCutoffCents;
    // Full velocity adds nothing; with -2400 cents, velocity 64 adds -2400 * 63/127, about -1191.
    if (! settings.velocityToCutoffFromMiddle || velocity >= 64)
        baseCents += settings.velocityToCutoffCents * (1.0f - (float) velocity / 127.0f);
    if (settings.hasVelocityCurves())
        baseCents += ZoneVoiceSettings::atVelocity(settings.velocityToCutoffCurve, velocity);

    // The resonance is the peak's height over a flat (Butterworth) response.
    const float qDb = settings.resonanceCbAt(velocity) / 10.0f - 3.01f;
    q = std::pow(10.0f, qDb / 20.0f);
    gain = 1.0f / std::sqrt(q);

    updateCoefficients(offsetCents);
}

void VoiceFilter::updateCoefficients(float offsetCents)
{
    const float cents = baseCents + offsetCents;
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
