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
        Run<true> run(*this);
        run.pair(l, r);
    }

private:
    // Direct form II. The older memory is taken first, so that the chain from
    // one frame to the next is one multiply and one subtract.
    static float step(float x, float& h1, float& h2, float a1, float a2, float b02, float b1)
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
        Coefficients() = default;
        explicit Coefficients(const VoiceFilter& f)
            : a1(_mm_set1_ps(f.a1)), a2(_mm_set1_ps(f.a2)), b02(_mm_set1_ps(f.b02)), b1(_mm_set1_ps(f.b1)) {}
        __m128 a1 {}, a2 {}, b02 {}, b1 {};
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

public:
    // The filter over a stretch of frames, its coefficients and memory held
    // in registers from construction until destruction, which stores the
    // memory back. Each step takes the same operations, in the same order, as
    // processLeft (mono) or processPair (stereo), so a voice may step it from
    // inside its own frame loop, where the recursion's latency overlaps with
    // the next frames' reading and interpolation. The coefficients must not
    // change while one is alive.
    template <bool Stereo>
    class Run
    {
    public:
        explicit Run(VoiceFilter& f) : filter(f), a1(f.a1), a2(f.a2), b02(f.b02), b1(f.b1)
        {
#if TOLVANE_STEREO_SIMD
            if constexpr (Stereo)
            {
                c = Coefficients(f);
                v1 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(f.hist1)));
                v2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(f.hist2)));
                return;
            }
#endif
            for (int channel = 0; channel < 2; ++channel)
            {
                h1[channel] = f.hist1[channel];
                h2[channel] = f.hist2[channel];
            }
        }

        ~Run()
        {
#if TOLVANE_STEREO_SIMD
            if constexpr (Stereo)
            {
                _mm_store_sd(reinterpret_cast<double*>(filter.hist2), _mm_castps_pd(v2));
                _mm_store_sd(reinterpret_cast<double*>(filter.hist1), _mm_castps_pd(v1));
                return;
            }
#endif
            for (int channel = 0; channel < 2; ++channel)
            {
                filter.hist1[channel] = h1[channel];
                filter.hist2[channel] = h2[channel];
            }
        }

        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // One mono frame.
        float mono(float x) { return step(x, h1[0], h2[0]); }

        // One stereo frame.
        void pair(float& l, float& r)
        {
#if TOLVANE_STEREO_SIMD
            if constexpr (Stereo)
            {
                const __m128 y = pair(_mm_setr_ps(l, r, 0.0f, 0.0f));
                l = _mm_cvtss_f32(y);
                r = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
                return;
            }
#endif
            l = step(l, h1[0], h2[0]);
            r = step(r, h1[1], h2[1]);
        }

#if TOLVANE_STEREO_SIMD
        // One stereo frame in lanes 0 (left) and 1 (right); lanes 2 and 3
        // carry nothing that is kept.
        __m128 pair(__m128 x) { return stepPair(x, v1, v2, c); }

        // Two stereo frames, a in lanes 0 and 1 and b in lanes 2 and 3, one
        // after the other: each lane takes exactly the operations pair()
        // would, with the parts that do not wait on the recursion done for
        // both frames at once.
        __m128 twoFrames(__m128 x)
        {
            const __m128 older = _mm_movelh_ps(v2, v1); // each frame's second memory
            const __m128 partial = _mm_sub_ps(x, _mm_mul_ps(c.a2, older));
            const __m128 centreA = _mm_sub_ps(partial, _mm_mul_ps(c.a1, v1));
            const __m128 centreB = _mm_sub_ps(_mm_movehl_ps(partial, partial), _mm_mul_ps(c.a1, centreA));
            const __m128 newer = _mm_movelh_ps(v1, centreA); // each frame's first memory
            const __m128 y = _mm_add_ps(_mm_mul_ps(c.b02, _mm_add_ps(_mm_movelh_ps(centreA, centreB), older)), _mm_mul_ps(c.b1, newer));
            v2 = centreA;
            v1 = centreB;
            return y;
        }
#endif

    private:
        float step(float x, float& m1, float& m2) const { return VoiceFilter::step(x, m1, m2, a1, a2, b02, b1); }

        VoiceFilter& filter;
        const float a1, a2, b02, b1;
        float h1[2] = {}, h2[2] = {};
#if TOLVANE_STEREO_SIMD
        Coefficients c;
        __m128 v1 = _mm_setzero_ps(), v2 = _mm_setzero_ps();
#endif
    };

    // The cutoff in Hz the filter plays now (after its limits), for tests.
    float cutoffHz() const { return cutoff; }

private:
    float process(float x, int channel) { return step(x, hist1[channel], hist2[channel], a1, a2, b02, b1); }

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
