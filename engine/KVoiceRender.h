#pragma once

// The per-sample voice path, kept inline so the engine's render loop has no
// calls in it. Included by KInstrument.h, after the instrument is defined.

#include "StereoInterpolation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>

template <bool Streaming>
inline void KVoice::fetchFrame(int64_t index, float& left, float& right, bool fromNextBuffer) const
{
    if constexpr (Streaming)
    {
        int buffer = streamState->currentBuffer();
        if (fromNextBuffer)
            buffer = buffer == VoiceStream::inMemory ? 0 : 1 - buffer;
        if (buffer != VoiceStream::inMemory)
        {
            streamState->bufferFrame(buffer, index, left, right);
            return;
        }
    }
    playing->fetchZoneFrame(index, left, right);
}

template <bool Streaming>
inline void KVoice::readInterpolated(float& left, float& right)
{
    if constexpr (Streaming)
        if (engine.isNonRealtime())
            streamState->fillNow();
    const double x = Streaming ? streamState->position() : position;
    const double whole = std::trunc(x);
    int64_t i = (int64_t) whole;
    if constexpr (Streaming)
        i %= bufferFrames;
    const float f = (float) (x - whole);

    if (f == 0.0f)
    {
        fetchFrame<Streaming>(i, left, right, false);
    }
    else
    {
        float l[4] = {}, r[4] = {};
        if (i - 1 >= 0)
            fetchFrame<Streaming>(i - 1, l[0], r[0], false);
        if constexpr (Streaming)
        {
            if (i == 0)
            {
                l[0] = streamState->seamLeft();
                r[0] = streamState->seamRight();
            }
            // Frames at and beyond the buffer's end come from the next buffer.
            for (int k = 0; k < 3; ++k)
            {
                const int64_t at = i + k;
                if (at >= bufferFrames)
                    fetchFrame<Streaming>(at - bufferFrames, l[k + 1], r[k + 1], true);
                else
                    fetchFrame<Streaming>(at, l[k + 1], r[k + 1], false);
            }
        }
        else if (i >= 1 && i + 2 < playing->heldFrameCount())
        {
            // All four frames lie inside the sample: read them directly.
            playing->fourFrames(i - 1, l, r);
        }
        else
        {
            fetchFrame<Streaming>(i, l[1], r[1], false);
            fetchFrame<Streaming>(i + 1, l[2], r[2], false);
            fetchFrame<Streaming>(i + 2, l[3], r[3], false);
        }
        left = interpolate4(f, l[0], l[1], l[2], l[3], interpolation);
        right = mono ? left : interpolate4(f, r[0], r[1], r[2], r[3], interpolation);
    }

    if constexpr (Streaming)
        streamState->advance(increment, engine.isNonRealtime());
}

template <bool Streaming>
inline bool KVoice::render(float& left, float& right, const MasterFrame& master)
{
    if (! active)
        return false;
    left = right = 0.0f;

    readInterpolated<Streaming>(left, right);
    if (filter.isOn())
    {
        left = filter.processLeft(left);
        right = mono ? left : filter.processRight(right);
    }
    if (modulators.advance(released))
        applyModulation(master);
    stepEnvelope(master);
    left *= envelope;
    right *= envelope;
    if (modulators.movePitchOrLevel())
    {
        left *= modulators.levelGain();
        right *= modulators.levelGain();
    }

    // Gains move toward their targets by at most 0.01 per sample.
    const double targetLeft = playing->gain * playing->panLeft * velocityGain;
    const double targetRight = playing->gain * playing->panRight * velocityGain;
    if (std::abs(gainLeft - targetLeft) < 0.01)
        gainLeft = targetLeft;
    else
        gainLeft += gainLeft < targetLeft ? 0.01 : -0.01;
    if (std::abs(gainRight - targetRight) < 0.01)
        gainRight = targetRight;
    else
        gainRight += gainRight < targetRight ? 0.01 : -0.01;
    left = (float) (left * gainLeft);
    right = (float) (right * gainRight);

    if (glideTime > 0.0f)
    {
        if (std::abs(glideStep) > std::abs(glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;
        recomputeIncrement(master);
    }
    else if (master.bendMoving || engine.record.lfoDepth > 0.0f)
    {
        recomputeIncrement(master);
    }

    const ZoneRecord& zr = playing->record;
    if (zr.loopMode == LoopMode::loop && position + increment >= (double) zr.loopEnd)
        position = (double) zr.loopStart + (position + increment - (double) zr.loopEnd);
    else
        position += increment;
    if (position >= (double) zr.sampleEnd)
        stop(master);

    return active;
}

template <bool Streaming>
inline int KVoice::renderSteady(const RunMix& mix, int from, int count)
{
    // Pitch, level and hold stay with the per-sample path.
    if (! active || glideTime > 0.0f || engine.record.lfoDepth > 0.0f || modulators.movePitchOrLevel() || holdLeft > 0
        || (attacking && playing->holdSamples > 0))
        return from;
    const bool int16 = playing->usesInt16Storage();
    const bool stereo = playing->channelCount() == 2;
    switch (interpolation)
    {
        case Interpolation::low:
            if (int16)
                return stereo ? renderSteadyKernel<Streaming, 0, true, true>(mix, from, count) : renderSteadyKernel<Streaming, 0, true, false>(mix, from, count);
            return stereo ? renderSteadyKernel<Streaming, 0, false, true>(mix, from, count) : renderSteadyKernel<Streaming, 0, false, false>(mix, from, count);
        case Interpolation::mid:
            if (int16)
                return stereo ? renderSteadyKernel<Streaming, 1, true, true>(mix, from, count) : renderSteadyKernel<Streaming, 1, true, false>(mix, from, count);
            return stereo ? renderSteadyKernel<Streaming, 1, false, true>(mix, from, count) : renderSteadyKernel<Streaming, 1, false, false>(mix, from, count);
        case Interpolation::high:
            if (int16)
                return stereo ? renderSteadyKernel<Streaming, 2, true, true>(mix, from, count) : renderSteadyKernel<Streaming, 2, true, false>(mix, from, count);
            return stereo ? renderSteadyKernel<Streaming, 2, false, true>(mix, from, count) : renderSteadyKernel<Streaming, 2, false, false>(mix, from, count);
        default:
            return from;
    }
}

// Adds samples from .. to - 1 of a voice's frames to a pair of channels:
// out += frame * gain * pan, four samples at a time where the machine can.
inline void mixStretch(const float* frameLeft, const float* frameRight, const float* gain, const float* panLeft,
                       const float* panRight, float* outLeft, float* outRight, int from, int to)
{
    int s = from;
#if TOLVANE_STEREO_SIMD
    for (; s + 3 < to; s += 4)
    {
        const __m128 g = _mm_loadu_ps(gain + s);
        const __m128 left = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(frameLeft + s), g), _mm_loadu_ps(panLeft + s));
        const __m128 right = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(frameRight + s), g), _mm_loadu_ps(panRight + s));
        _mm_storeu_ps(outLeft + s, _mm_add_ps(_mm_loadu_ps(outLeft + s), left));
        _mm_storeu_ps(outRight + s, _mm_add_ps(_mm_loadu_ps(outRight + s), right));
    }
#endif
    for (; s < to; ++s)
    {
        outLeft[s] += frameLeft[s] * gain[s] * panLeft[s];
        outRight[s] += frameRight[s] * gain[s] * panRight[s];
    }
}

template <bool Streaming, int Quality, bool Int16, bool Stereo>
inline int KVoice::renderSteadyKernel(const RunMix& mix, int from, int count)
{
    constexpr int channels = Stereo ? 2 : 1;
    constexpr float scale = 1.0f / 32768.0f;
    const Zone& zone = *playing;
    const ZoneRecord& zr = zone.record;
    const bool looping = zr.loopMode == LoopMode::loop;
    const double loopStart = (double) zr.loopStart, loopEnd = (double) zr.loopEnd, sampleEnd = (double) zr.sampleEnd;
    const float attackCoefficient = currentAttackCoefficient(), decayCoefficient = zone.decayCoefficient;
    const float attackLevel = attackTarget;
    const float releaseCoefficient = zone.releaseCoefficient, sustainGain = zone.sustainGain;
    const double targetLeft = zone.gain * zone.panLeft * velocityGain;
    const double targetRight = zone.gain * zone.panRight * velocityGain;
    const float releaseRate = (pending || fastReleasing) ? 0.02242f : releaseCoefficient;
    const bool inRelease = released;
    const double step = increment;
    // A voice through its low-pass filters each frame before the envelope,
    // one sample after another (the four-at-a-time frame loops are left out).
    const bool filtered = filter.isOn();
    auto filterFrame = [&](float& left, float& right)
    {
        if constexpr (Stereo)
            filter.processPair(left, right);
        else
            right = left = filter.processLeft(left);
        if (modulators.advance(inRelease))
            filter.setCutoffOffset(modulators.cutoffCents());
    };

    // Where frames come from (in the zone's storage format), and how many may be read directly.
    using Sample = std::conditional_t<Int16, int16_t, float>;
    const Sample* frames;
    if constexpr (Int16)
        frames = zone.int16Frames();
    else
        frames = zone.floatFrames();
    int64_t held = zone.heldFrameCount();
    double regionStart = 0.0, regionEnd = 0.0;
    if constexpr (Streaming)
    {
        const int buffer = streamState->currentBuffer();
        if (buffer != VoiceStream::inMemory)
        {
            if constexpr (Int16)
                frames = streamState->int16Buffer(buffer);
            else
                frames = streamState->floatBuffer(buffer);
        }
        held = std::min<int64_t>(held, bufferFrames);
        if (buffer != VoiceStream::inMemory)
            held = bufferFrames;
        regionStart = streamState->regionStart();
        regionEnd = streamState->regionEnd();
    }
    const int64_t regionFirst = (int64_t) regionStart;
    // A stretch's envelope and frames, indexed by the run's sample.
    alignas(16) float stretchEnvelope[RunMix::maxLength];
    alignas(16) float stretchLeft[RunMix::maxLength];
    alignas(16) float stretchRight[RunMix::maxLength];
    auto sample = [frames](int64_t index, int channel) -> float
    {
        if constexpr (Int16)
            return (float) frames[index * channels + channel] * scale;
        else
            return frames[index * channels + channel];
    };

    // One frame at whole index i (in the frames read) and fraction f.
#if TOLVANE_STEREO_SIMD
    const StereoInterpolation::Constants simdConstants;
#endif
    auto frameAt = [&](int64_t i, float f, float& left, float& right)
    {
        if (f == 0.0f)
        {
            left = sample(i, 0);
            right = Stereo ? sample(i, 1) : left;
            return;
        }
#if TOLVANE_STEREO_SIMD
        if constexpr (Stereo)
        {
            __m128 ab, cd;
            StereoInterpolation::load(frames + (i - 1) * 2, ab, cd, simdConstants);
            const __m128 pair = StereoInterpolation::interpolate<Quality>(f, ab, cd, simdConstants);
            left = _mm_cvtss_f32(pair);
            right = _mm_cvtss_f32(_mm_shuffle_ps(pair, pair, 1));
            return;
        }
#endif
        left = interpolate4(f, sample(i - 1, 0), sample(i, 0), sample(i + 1, 0), sample(i + 2, 0), Quality);
        right = Stereo ? interpolate4(f, sample(i - 1, 1), sample(i, 1), sample(i + 1, 1), sample(i + 2, 1), Quality) : left;
    };

    // One step of the envelope from e; false when a release has reached
    // silence (that sample is left to the per-sample path, which stops the voice).
    auto stepEnvelopeFrom = [&](float& e, bool& attackNow) -> bool
    {
        if (inRelease)
        {
            if (releaseCoefficient == 0.0f)
                e = 0.0f;
            e += (-0.5873016f - e) * releaseRate;
            return ! (e <= 0.0f);
        }
        if (attackNow)
        {
            e += (attackLevel - e) * attackCoefficient;
            if (e > 1.0f)
            {
                e = 1.0f;
                attackNow = false;
            }
        }
        else if (decayCoefficient != 0.0f)
        {
            e += (sustainGain - e) * decayCoefficient;
        }
        return true;
    };

    // Local, non-aliasing copies: the output stores cannot change them.
    const MasterFrame* __restrict master = mix.master;
    const float* __restrict gain = mix.gain;
    const float* __restrict panLeft = mix.panLeft;
    const float* __restrict panRight = mix.panRight;
    float* __restrict mainLeft = mix.mainLeft;
    float* __restrict mainRight = mix.mainRight;
    float* __restrict busLeft = mix.busLeft;
    float* __restrict busRight = mix.busRight;

#if TOLVANE_STEREO_SIMD
    if constexpr (Streaming)
    {
        // Stream buffers were just written by the worker on another core: ask
        // for every cache line this run will read before the loop needs them.
        const int64_t first = std::max<int64_t>((int64_t) streamState->position() - (int64_t) regionStart - 1, 0);
        const int64_t last = std::min<int64_t>(first + (int64_t) std::ceil((count - from) * step) + 3, held);
        const char* base = reinterpret_cast<const char*>(frames);
        const int64_t frameBytes = channels * (Int16 ? 2 : 4);
        for (int64_t at = first * frameBytes; at < last * frameBytes; at += 64)
            _mm_prefetch(base + at, _MM_HINT_T0);
    }
#endif

    double pos = position;
    double streamPos = Streaming ? streamState->position() : 0.0;
    float env = envelope;
    double gl = gainLeft, gr = gainRight;
    // Gains that have reached their targets stay there for the whole run.
    const bool gainsSettled = gl == targetLeft && gr == targetRight && (double) (float) gl == gl && (double) (float) gr == gr;
    const float settledLeft = (float) gl, settledRight = (float) gr;
    bool attack = attacking;

    // No bend moves before the run's first moving sample: up to there the
    // loop need not look; after it, every sample is checked.
    const bool bendMayMove = from >= mix.firstBendMoving;
    const int end = bendMayMove ? count : std::min(count, mix.firstBendMoving);
    // The samples before `unchecked` are known to be clear of the loop's end,
    // the sample's end and the edges of the frames held (and of the stream's
    // region): the checks below are made once per stretch instead of once per
    // sample. `clearOf` bounds the position in the sample, `clearOfHeld` the
    // position read (in a stream buffer when streaming).
    int unchecked = from;
    const double clearOf = std::min(looping ? loopEnd : sampleEnd, sampleEnd) - step;
    const double clearOfHeld = (Streaming ? std::min(regionEnd, regionStart + (double) held - 3.0) : (double) held - 3.0) - step;
    int k = from;
    while (k < end)
    {
        if (bendMayMove && master[k].bendMoving)
            break;

        double next = pos + step;
        if (k >= unchecked)
        {
            // Everything that could end or reroute this sample is checked first.
            next = looping && pos + step >= loopEnd ? loopStart + (pos + step - loopEnd) : pos + step;
            if (next >= sampleEnd)
                break;
            const double x = Streaming ? streamPos : pos;
            if constexpr (Streaming)
            {
                if (x + step >= regionEnd)
                    break;
            }
            const int64_t whole = (int64_t) x;
            const int64_t i = whole - regionFirst;
            if ((float) (x - (double) whole) == 0.0f ? (i < 0 || i >= held) : (i < 1 || i + 2 >= held))
                break;
            // How many more samples stay clear: two steps are kept in hand for
            // the rounding of the positions' running sum, which over at most
            // 512 additions of a step of at least 1/256 frame stays far
            // below them.
            if (step >= 1.0 / 256.0 && pos < clearOf && x >= regionStart + 1.0 && x < clearOfHeld)
                unchecked = k + 1 + (int) std::min({ (clearOf - pos) / step - 2.0, (clearOfHeld - x) / step - 2.0, 512.0 });
        }

        if (gainsSettled && k < unchecked)
        {
            // A stretch known clear of every edge, with nothing to change on
            // the way but the envelope: the envelope, the frames and the mix
            // each run in a loop of their own, which keeps the per-sample
            // branches out of the frames and lets the mix go four samples at a
            // time. Every sample gets exactly the operations of the loop below.
            int stop = std::min(unchecked, end);
            if (bendMayMove)
            {
                int moving = k + 1;
                while (moving < stop && ! master[moving].bendMoving)
                    ++moving;
                stop = moving;
            }

            // The envelope; a release reaching silence ends the stretch there
            // and leaves that sample to the per-sample path, which stops the voice.
            bool envelopeEnded = false;
            float settledEnvelope = env;
            if (! inRelease && ! attack && stepEnvelopeFrom(settledEnvelope, attack) && settledEnvelope == env)
            {
                // A sustain the envelope no longer moves: each step would give
                // back the same value.
                std::fill(stretchEnvelope + k, stretchEnvelope + stop, env);
            }
            else
            {
                for (int s = k; s < stop; ++s)
                {
                    float e = env;
                    if (! stepEnvelopeFrom(e, attack))
                    {
                        envelopeEnded = true;
                        stop = s;
                        break;
                    }
                    stretchEnvelope[s] = e;
                    env = e;
                }
            }

            // The frames, through the filter for a filtered voice, times the
            // envelope and the settled gains, from sample `s` up to `upTo`.
            // The filter is stepped inside this loop, so that its recursion
            // runs beside the next frames' reading and interpolation.
            double x = Streaming ? streamPos : pos;
            auto frameLoop = [&](auto filteredTag, int s, const int upTo)
            {
                constexpr bool throughFilter = decltype(filteredTag)::value;
                std::optional<VoiceFilter::Run<Stereo>> run;
                if constexpr (throughFilter)
                    run.emplace(filter);
#if TOLVANE_STEREO_SIMD
                if constexpr (Stereo)
                {
                    const __m128 settled = _mm_setr_ps(settledLeft, settledRight, settledLeft, settledRight);
                    for (; s + 1 < upTo; s += 2)
                    {
                        const double xa = x, xb = xa + step;
                        x = xb + step;
                        if constexpr (Streaming)
                        {
                            pos += step; // the zone position moves on beside the stream's
                            pos += step;
                        }
                        const int64_t wa = (int64_t) xa, wb = (int64_t) xb;
                        const float fa = (float) (xa - (double) wa), fb = (float) (xb - (double) wb);
                        const int64_t ia = wa - regionFirst, ib = wb - regionFirst;
                        __m128 both;
                        // Fractions are never negative: a zero is all bits clear.
                        const uint32_t aBits = std::bit_cast<uint32_t>(fa), bBits = std::bit_cast<uint32_t>(fb);
                        if ((aBits | bBits) == 0)
                        {
                            // Both on whole frames, as at the sample's own pitch.
                            both = StereoInterpolation::framePair(frames + ia * 2, frames + ib * 2, simdConstants);
                        }
                        else if (aBits != 0 && bBits != 0)
                        {
                            __m128 aab, acd, bab, bcd;
                            StereoInterpolation::load(frames + (ia - 1) * 2, aab, acd, simdConstants);
                            StereoInterpolation::load(frames + (ib - 1) * 2, bab, bcd, simdConstants);
                            both = StereoInterpolation::interpolatePair<Quality>(fa, aab, acd, fb, bab, bcd, simdConstants);
                        }
                        else
                        {
                            float la, ra, lb, rb;
                            frameAt(ia, fa, la, ra);
                            frameAt(ib, fb, lb, rb);
                            both = _mm_setr_ps(la, ra, lb, rb);
                        }
                        if constexpr (throughFilter)
                            both = run->twoFrames(both);
                        const __m128 envelopes = _mm_movelh_ps(_mm_set1_ps(stretchEnvelope[s]), _mm_set1_ps(stretchEnvelope[s + 1]));
                        both = _mm_mul_ps(_mm_mul_ps(both, envelopes), settled);
                        // [left_a left_b right_a right_b]
                        const __m128 sides = _mm_shuffle_ps(both, both, _MM_SHUFFLE(3, 1, 2, 0));
                        _mm_storel_pi(reinterpret_cast<__m64*>(stretchLeft + s), sides);
                        _mm_storeh_pi(reinterpret_cast<__m64*>(stretchRight + s), sides);
                    }
                }
                else
                {
                    // Mono: four samples at once, one in each lane. A sample on a
                    // whole frame takes that frame as it is (the stretch's bounds
                    // keep the neighbours read beside it inside the frames).
                    const __m128 zero = _mm_setzero_ps();
                    const __m128 settledLeftGain = _mm_set1_ps(settledLeft), settledRightGain = _mm_set1_ps(settledRight);
                    for (; s + 3 < upTo; s += 4)
                    {
                        double at[4];
                        for (double& a : at)
                        {
                            a = x;
                            x += step;
                            if constexpr (Streaming)
                                pos += step;
                        }
                        __m128 around[4];
                        float fraction[4];
                        for (int lane = 0; lane < 4; ++lane)
                        {
                            const int64_t whole = (int64_t) at[lane];
                            fraction[lane] = (float) (at[lane] - (double) whole);
                            around[lane] = StereoInterpolation::loadFour(frames + (whole - regionFirst - 1), simdConstants);
                        }
                        // The fractions go into their lanes as a vector, which
                        // keeps the compiler from assembling them in integer
                        // registers.
                        const __m128 fractions = _mm_setr_ps(fraction[0], fraction[1], fraction[2], fraction[3]);
                        // Lanes become samples: ym1, y0, y1, y2 of the four.
                        _MM_TRANSPOSE4_PS(around[0], around[1], around[2], around[3]);
                        __m128 value = StereoInterpolation::combine<Quality>(around[0], around[1], around[2], around[3],
                                                                             StereoInterpolation::fractionTerms<Quality>(fractions), simdConstants);
                        const __m128 whole = _mm_cmpeq_ps(fractions, zero);
                        value = _mm_or_ps(_mm_and_ps(whole, around[1]), _mm_andnot_ps(whole, value));
                        if constexpr (throughFilter)
                        {
                            // The filter takes the four one after another.
                            alignas(16) float four[4];
                            _mm_store_ps(four, value);
                            for (int lane = 0; lane < 4; ++lane)
                            {
                                const float y = run->mono(four[lane]) * stretchEnvelope[s + lane];
                                stretchLeft[s + lane] = y * settledLeft;
                                stretchRight[s + lane] = y * settledRight;
                            }
                        }
                        else
                        {
                            value = _mm_mul_ps(value, _mm_loadu_ps(stretchEnvelope + s));
                            _mm_storeu_ps(stretchLeft + s, _mm_mul_ps(value, settledLeftGain));
                            _mm_storeu_ps(stretchRight + s, _mm_mul_ps(value, settledRightGain));
                        }
                    }
                }
#endif
                for (; s < upTo; ++s)
                {
                    const int64_t whole = (int64_t) x;
                    float left, right;
                    frameAt(whole - regionFirst, (float) (x - (double) whole), left, right);
                    x += step;
                    if constexpr (Streaming)
                        pos += step;
                    if constexpr (throughFilter)
                    {
                        if constexpr (Stereo)
                            run->pair(left, right);
                        else
                            right = left = run->mono(left);
                    }
                    left *= stretchEnvelope[s];
                    right *= stretchEnvelope[s];
                    stretchLeft[s] = left * settledLeft;
                    stretchRight[s] = right * settledRight;
                }
            };
            if (filtered)
            {
                // From one of the modulators' updates to the next, which may
                // move the cutoff.
                for (int s = k; s < stop;)
                {
                    const int n = modulators.isOn() ? std::min(stop - s, modulators.samplesToUpdate()) : stop - s;
                    frameLoop(std::true_type {}, s, s + n);
                    if (modulators.advance(n, inRelease))
                        filter.setCutoffOffset(modulators.cutoffCents());
                    s += n;
                }
            }
            else
            {
                frameLoop(std::false_type {}, k, stop);
            }
            if constexpr (Streaming)
                streamPos = x;
            else
                pos = x;

            // The mix, in the order of the per-sample path's operations.
            mixStretch(stretchLeft, stretchRight, gain, panLeft, panRight, mainLeft, mainRight, k, stop);
            if (busLeft != nullptr)
                mixStretch(stretchLeft, stretchRight, gain, panLeft, panRight, busLeft, busRight, k, stop);

            k = stop;
            if (envelopeEnded)
                break;
            continue;
        }
        const double x = Streaming ? streamPos : pos;
        const int64_t whole = (int64_t) x;
        const int64_t i = whole - regionFirst;
        const float f = (float) (x - (double) whole);
        float e = env;
        bool attackNow = attack;
        if (! stepEnvelopeFrom(e, attackNow))
            break;

        float left, right;
        frameAt(i, f, left, right);
        if (filtered)
            filterFrame(left, right);

        env = e;
        attack = attackNow;
        left *= env;
        right *= env;

        if (gainsSettled)
        {
            // Settled gains are float values (products of floats): a float
            // product rounds exactly as the double one converted back.
            left *= settledLeft;
            right *= settledRight;
        }
        else
        {
            if (std::abs(gl - targetLeft) < 0.01)
                gl = targetLeft;
            else
                gl += gl < targetLeft ? 0.01 : -0.01;
            if (std::abs(gr - targetRight) < 0.01)
                gr = targetRight;
            else
                gr += gr < targetRight ? 0.01 : -0.01;
            left = (float) (left * gl);
            right = (float) (right * gr);
        }

        pos = next;
        if constexpr (Streaming)
            streamPos += step;

        const float ml = left * gain[k] * panLeft[k];
        const float mr = right * gain[k] * panRight[k];
        mainLeft[k] += ml;
        mainRight[k] += mr;
        if (busLeft != nullptr)
        {
            busLeft[k] += ml;
            busRight[k] += mr;
        }
        ++k;
    }

    position = pos;
    envelope = env;
    gainLeft = gl;
    gainRight = gr;
    attacking = attack;
    if constexpr (Streaming)
        streamState->moveWithinBuffer(streamPos - streamState->position());
    return k;
}
