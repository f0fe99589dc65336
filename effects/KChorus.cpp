/*
 * Delays both channels in circular buffers whose read positions follow sine oscillators, then
 * blends the result with the input. Each process call advances the ramps and oscillators, reads
 * both lines and only then writes them. setSampleRate sizes the lines and also restores the
 * default oscillator rates, so a chosen frequency has to be set again after it.
 */
#include "KChorus.h"

#include <algorithm>
#include <cmath>

KChorus::KChorus()
{
    setSampleRate(44100.0);
}

void KChorus::setSampleRate(double sampleRate)
{
    // At least one slot, so that the wrap in read never divides by zero; 44100 Hz gives 4410.
    const int32_t length = std::max(1, (int32_t) std::floor(0.1 * sampleRate));
    for (Line* l : { &lineLeft, &lineRight })
    {
        l->buffer.assign((size_t) length, 0.0f);
        l->length = length;
        l->writeIndex = 0;
    }
    delayLeft = delayRight = 0.0f;
    oscillator1.set(0.7f, (float) sampleRate);
    oscillator2.set(0.9f, (float) sampleRate);

    // Depth and mix glide over 10 ms.
    const int steps = (int) std::floor(0.01 * sampleRate);
    depthRamp.reset(steps);
    mixRamp.reset(steps);
}

void KChorus::setFrequency(float frequency)
{
    oscillator1.set(frequency, oscillator1.sampleRate);
    oscillator2.set(1.2f * frequency, oscillator2.sampleRate);
}

float KChorus::Line::read(float delay) const
{
    // Wrap into [0, length). The remainder, rather than repeated steps of one
    // length, keeps even an absurd depth read from a file to one operation.
    float position = (float) writeIndex - delay;
    if (position < 0.0f || position >= (float) length)
    {
        position = std::fmod(position, (float) length);
        if (position < 0.0f)
            position += (float) length;
    }
    // Adding length to a tiny negative remainder can round to length itself. The clamp then gives
    // i = length - 1 with fraction 1, which lands on buffer[0] as it should.
    const int32_t i = std::clamp((int32_t) position, 0, length - 1);
    const float fraction = position - (float) i;
    const float here = buffer[(size_t) i];
    if (std::fabs(fraction) < 1.1920929e-7f)
        return here;
    const float next = buffer[i + 1 < length ? (size_t) (i + 1) : 0];
    return here + fraction * (next - here);
}

void KChorus::process(float& left, float& right)
{
    const float depth = depthRamp.getNextValue();
    const float s1 = oscillator1.next();
    const float s2 = oscillator2.next();
    // Counted in samples whatever the rate: at depth 0.5 the left delay swings between about 100.5
    // and 200.5.
    delayLeft = base * 200.0f + (s1 + 1.01f) * depth * 100.0f + 0.002f;
    delayRight = base * 220.0f + (s2 + 1.01f) * depth * 100.0f + 0.0015f;

    const float readLeft = lineLeft.read(delayLeft);
    const float readRight = lineRight.read(delayRight);
    lineLeft.write(feedback * readRight + left);
    lineRight.write(feedback * readLeft + right);

    const float w = mixRamp.getNextValue();
    left = (1.0f - w) * left + w * readLeft;
    right = (1.0f - w) * right + w * readRight;
}
