#pragma once

// The resonant low-pass a voice plays through when its zone asks for one: two
// poles (the bilinear-transformed analogue prototype), the cutoff in absolute
// cents and the resonance in centibels as SoundFont banks state them, with the
// gain lowered by half the resonance peak's height, as the SoundFont standard
// and FluidSynth do. The note's velocity moves the cutoff once, at its start;
// the voice's modulators move it while the note plays (new coefficients with
// each of their updates). The two channels of a stereo zone keep their own
// memory. Audio thread; allocates nothing.

#include "StereoInterpolation.h"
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

    float processLeft(float x) { return process(x, 0); }
    float processRight(float x) { return process(x, 1); }

    // Both channels of a stereo frame at once: the same operations, in the
    // same order, as processLeft and processRight.
    void processPair(float& l, float& r)
    {
#if TOLVANE_STEREO_SIMD
        const __m128 x = _mm_setr_ps(l, r, 0.0f, 0.0f);
        const __m128 h1 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(hist1)));
        const __m128 h2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(hist2)));
        const __m128 centre = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(_mm_set1_ps(a1), h1)), _mm_mul_ps(_mm_set1_ps(a2), h2));
        const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(b02), _mm_add_ps(centre, h2)), _mm_mul_ps(_mm_set1_ps(b1), h1));
        _mm_store_sd(reinterpret_cast<double*>(hist2), _mm_castps_pd(h1));
        _mm_store_sd(reinterpret_cast<double*>(hist1), _mm_castps_pd(centre));
        l = _mm_cvtss_f32(y);
        r = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
#else
        l = processLeft(l);
        r = processRight(r);
#endif
    }

    // The cutoff in Hz the filter plays now (after its limits), for tests.
    float cutoffHz() const { return cutoff; }

private:
    float process(float x, int channel)
    {
        // Direct form II.
        const float centre = x - a1 * hist1[channel] - a2 * hist2[channel];
        const float y = b02 * (centre + hist2[channel]) + b1 * hist1[channel];
        hist2[channel] = hist1[channel];
        hist1[channel] = centre;
        return y;
    }

    void updateCoefficients(float offsetCents);

    bool on = false;
    float rate = 44100.0f;
    float baseCents = 13500.0f;
    float q = 0.707f, gain = 1.0f;
    float cutoff = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, b02 = 0.0f, b1 = 0.0f;
    // The memory of each channel (left, right), side by side for processPair.
    alignas(8) float hist1[2] = {}, hist2[2] = {};
};
