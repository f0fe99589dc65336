#pragma once

// The per-sample voice path, kept inline so the engine's render loop has no
// calls in it. Included by KInstrument.h, after the instrument is defined.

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
        streamState->advance(increment);
}

template <bool Streaming>
inline bool KVoice::render(float& left, float& right, const MasterFrame& master)
{
    if (! active)
        return false;
    left = right = 0.0f;

    readInterpolated<Streaming>(left, right);
    stepEnvelope(master);
    left *= envelope;
    right *= envelope;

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
