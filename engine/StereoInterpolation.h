#pragma once

// Four-point interpolation of a stereo frame with both channels in one SSE
// vector (lanes: left, right). Every lane performs exactly the single-precision
// operations of interpolate4, in the same order, so the results are identical
// to interpolating each channel on its own.

#include "Interpolation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #include <xmmintrin.h>
 #define TOLVANE_STEREO_SIMD 1
#else
 #define TOLVANE_STEREO_SIMD 0
#endif

#if TOLVANE_STEREO_SIMD
namespace StereoInterpolation
{
// The constants of the loads and the interpolations in all four lanes, made
// once before a loop over samples. They are hidden from the optimiser, which
// would otherwise build each from a scalar again on every sample (two
// instructions each) rather than keep it.
struct Constants
{
    __m128 scale, half, twoAndHalf, two, oneAndHalf;
    __m128 e1c0, e2c0, o1c1, o2c1, e1c2, e2c2, o1c3, o2c3;

    Constants()
    {
        __m128* all[] = { &scale, &half, &twoAndHalf, &two, &oneAndHalf, &e1c0, &e2c0, &o1c1, &o2c1, &e1c2, &e2c2, &o1c3, &o2c3 };
        const float values[] = { 1.0f / 32768.0f, 0.5f, 2.5f, 2.0f, 1.5f, 0.45868972f, 0.04131402f, 0.48068026f, 0.17577925f,
                                 -0.246185f, 0.24614027f, -0.36030924f, 0.10174986f };
        for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        {
            *all[i] = _mm_set1_ps(values[i]);
            asm("" : "+x"(*all[i]));
        }
    }
};

// Frames i - 1 ... i + 2 of interleaved stereo data as two vectors:
// ab = [L(-1) R(-1) L(0) R(0)], cd = [L(1) R(1) L(2) R(2)].
inline void load(const int16_t* frames, __m128& ab, __m128& cd, const Constants& k)
{
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames));
    // Sign-extend the eight 16-bit values to 32 bits.
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16);
    ab = _mm_mul_ps(_mm_cvtepi32_ps(low), k.scale);
    cd = _mm_mul_ps(_mm_cvtepi32_ps(high), k.scale);
}

inline void load(const float* frames, __m128& ab, __m128& cd, const Constants&)
{
    ab = _mm_loadu_ps(frames);
    cd = _mm_loadu_ps(frames + 4);
}

// Four consecutive values of a mono sample, [y(-1) y(0) y(1) y(2)].
inline __m128 loadFour(const int16_t* values, const Constants& k)
{
    const __m128i packed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16)), k.scale);
}

inline __m128 loadFour(const float* values, const Constants&) { return _mm_loadu_ps(values); }

// Two single frames (a and b) as [L(a) R(a) L(b) R(b)], exactly as sample()
// scales them one by one.
inline __m128 framePair(const int16_t* a, const int16_t* b, const Constants& k)
{
    int32_t first, second;
    std::memcpy(&first, a, sizeof first);
    std::memcpy(&second, b, sizeof second);
    const __m128i packed = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(second));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16)), k.scale);
}

inline __m128 framePair(const float* a, const float* b, const Constants&)
{
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)), reinterpret_cast<const __m64*>(b));
}

// The interpolation of every lane at once: ym1 ... y2 hold the four frames
// around each lane's position, xs each lane's fraction (Low, Mid) or the
// fraction less one half (High).
template <int Quality>
inline __m128 combine(__m128 ym1, __m128 y0, __m128 y1, __m128 y2, __m128 xs, const Constants& k)
{
    if constexpr (Quality == Interpolation::low)
    {
        return _mm_add_ps(y0, _mm_mul_ps(xs, _mm_sub_ps(y1, y0)));
    }
    else if constexpr (Quality == Interpolation::mid)
    {
        const __m128 c1 = _mm_mul_ps(k.half, _mm_sub_ps(y1, ym1));
        const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(ym1, _mm_mul_ps(k.twoAndHalf, y0)), _mm_mul_ps(k.two, y1)),
                                     _mm_mul_ps(k.half, y2));
        const __m128 c3 = _mm_add_ps(_mm_mul_ps(k.oneAndHalf, _mm_sub_ps(y0, y1)), _mm_mul_ps(k.half, _mm_sub_ps(y2, ym1)));
        return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, xs), c2), xs), c1), xs), y0);
    }
    else
    {
        const __m128 z = xs;
        const __m128 e1 = _mm_add_ps(y1, y0), o1 = _mm_sub_ps(y1, y0);
        const __m128 e2 = _mm_add_ps(y2, ym1), o2 = _mm_sub_ps(y2, ym1);
        const __m128 c0 = _mm_add_ps(_mm_mul_ps(k.e1c0, e1), _mm_mul_ps(k.e2c0, e2));
        const __m128 c1 = _mm_add_ps(_mm_mul_ps(k.o1c1, o1), _mm_mul_ps(k.o2c1, o2));
        const __m128 c2 = _mm_add_ps(_mm_mul_ps(k.e1c2, e1), _mm_mul_ps(k.e2c2, e2));
        const __m128 c3 = _mm_add_ps(_mm_mul_ps(k.o1c3, o1), _mm_mul_ps(k.o2c3, o2));
        return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, z), c2), z), c1), z), c0);
    }
}

// The value combine() takes for a fraction x.
template <int Quality>
inline float fractionTerm(float x)
{
    return Quality == Interpolation::high ? x - 0.5f : x;
}

// fractionTerm of each lane.
template <int Quality>
inline __m128 fractionTerms(__m128 x)
{
    if constexpr (Quality == Interpolation::high)
        return _mm_sub_ps(x, _mm_set1_ps(0.5f));
    else
        return x;
}

// One stereo frame at fraction x; returns [left right x x].
template <int Quality>
inline __m128 interpolate(float x, __m128 ab, __m128 cd, const Constants& k)
{
    // ab = [L(-1) R(-1) L(0) R(0)], cd = [L(1) R(1) L(2) R(2)]
    return combine<Quality>(ab, _mm_movehl_ps(ab, ab), cd, _mm_movehl_ps(cd, cd), _mm_set1_ps(fractionTerm<Quality>(x)), k);
}

// Two stereo frames at once, one at fraction xa from the frames in (aab, acd),
// one at xb from (bab, bcd); returns [left_a right_a left_b right_b].
template <int Quality>
inline __m128 interpolatePair(float xa, __m128 aab, __m128 acd, float xb, __m128 bab, __m128 bcd, const Constants& k)
{
    const __m128 ym1 = _mm_movelh_ps(aab, bab);
    const __m128 y0 = _mm_movehl_ps(bab, aab);
    const __m128 y1 = _mm_movelh_ps(acd, bcd);
    const __m128 y2 = _mm_movehl_ps(bcd, acd);
    const __m128 a = _mm_set1_ps(fractionTerm<Quality>(xa));
    const __m128 b = _mm_set1_ps(fractionTerm<Quality>(xb));
    return combine<Quality>(ym1, y0, y1, y2, _mm_movelh_ps(a, b), k);
}
} // namespace StereoInterpolation
#endif
