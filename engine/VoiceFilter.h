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
        __m128 h1 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(hist1)));
        __m128 h2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(hist2)));
        const __m128 y = stepPair(_mm_setr_ps(l, r, 0.0f, 0.0f), h1, h2, Coefficients(*this));
        _mm_store_sd(reinterpret_cast<double*>(hist2), _mm_castps_pd(h2));
        _mm_store_sd(reinterpret_cast<double*>(hist1), _mm_castps_pd(h1));
        l = _mm_cvtss_f32(y);
        r = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
#else
        l = processLeft(l);
        r = processRight(r);
#endif
    }

    // `count` frames in place, one after another, with the memory kept in
    // registers: the same operations, in the same order, as processLeft (mono,
    // `right` unused) or processPair (stereo) frame by frame. Each frame out
    // is then scaled by its `envelope` value and by the side's gain, as the
    // voice scales a frame after its filter.
    template <bool Stereo>
    void processRun(float* left, float* right, int count, const float* envelope, float gainLeft, float gainRight)
    {
#if TOLVANE_STEREO_SIMD
        if constexpr (Stereo)
        {
            const Coefficients c(*this);
            const __m128 gains = _mm_setr_ps(gainLeft, gainRight, 0.0f, 0.0f);
            __m128 h1 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(hist1)));
            __m128 h2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(hist2)));
            for (int i = 0; i < count; ++i)
            {
                __m128 y = stepPair(_mm_setr_ps(left[i], right[i], 0.0f, 0.0f), h1, h2, c);
                y = _mm_mul_ps(_mm_mul_ps(y, _mm_set1_ps(envelope[i])), gains);
                left[i] = _mm_cvtss_f32(y);
                right[i] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
            }
            _mm_store_sd(reinterpret_cast<double*>(hist2), _mm_castps_pd(h2));
            _mm_store_sd(reinterpret_cast<double*>(hist1), _mm_castps_pd(h1));
            return;
        }
#endif
        if constexpr (Stereo)
        {
            for (int channel = 0; channel < 2; ++channel)
            {
                float* x = channel == 0 ? left : right;
                const float gain = channel == 0 ? gainLeft : gainRight;
                float h1 = hist1[channel], h2 = hist2[channel];
                for (int i = 0; i < count; ++i)
                    x[i] = step(x[i], h1, h2) * envelope[i] * gain;
                hist1[channel] = h1;
                hist2[channel] = h2;
            }
        }
        else
        {
            // One channel filtered, then spread to both sides.
            float h1 = hist1[0], h2 = hist2[0];
            for (int i = 0; i < count; ++i)
            {
                const float y = step(left[i], h1, h2) * envelope[i];
                left[i] = y * gainLeft;
                right[i] = y * gainRight;
            }
            hist1[0] = h1;
            hist2[0] = h2;
        }
    }

    // The cutoff in Hz the filter plays now (after its limits), for tests.
    float cutoffHz() const { return cutoff; }

private:
    float process(float x, int channel) { return step(x, hist1[channel], hist2[channel]); }

    // Direct form II. The older memory is taken first, so that the chain from
    // one frame to the next is one multiply and one subtract.
    float step(float x, float& h1, float& h2) const
    {
        const float centre = (x - a2 * h2) - a1 * h1;
        const float y = b02 * (centre + h2) + b1 * h1;
        h2 = h1;
        h1 = centre;
        return y;
    }

#if TOLVANE_STEREO_SIMD
    struct Coefficients
    {
        explicit Coefficients(const VoiceFilter& f)
            : a1(_mm_set1_ps(f.a1)), a2(_mm_set1_ps(f.a2)), b02(_mm_set1_ps(f.b02)), b1(_mm_set1_ps(f.b1)) {}
        __m128 a1, a2, b02, b1;
    };

    static __m128 stepPair(__m128 x, __m128& h1, __m128& h2, const Coefficients& c)
    {
        const __m128 centre = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(c.a2, h2)), _mm_mul_ps(c.a1, h1));
        const __m128 y = _mm_add_ps(_mm_mul_ps(c.b02, _mm_add_ps(centre, h2)), _mm_mul_ps(c.b1, h1));
        h2 = h1;
        h1 = centre;
        return y;
    }
#endif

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
