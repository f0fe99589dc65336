/*
 * Runs two circular delay lines whose single index serves for both reading and writing: the old
 * sample is taken out before the new one replaces it, so the delay equals the line's length.
 * setTime sets the lengths, and process wraps the indices against them. touchedLength links
 * setTime to prepare by recording how far the buffers may hold data.
 */
#include "KStereoDelay.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double highPassFrequency = 150.0, lowPassFrequency = 12000.0;
constexpr double filterQ = 0.70710677;
enum { highPassLeft, highPassRight, lowPassLeft, lowPassRight };

int rampSteps(double sampleRate) { return (int) std::floor(0.01 * sampleRate); }
} // namespace

KStereoDelay::KStereoDelay()
    : lineLeft(sizeof(float) * (size_t) bufferLength), lineRight(sizeof(float) * (size_t) bufferLength)
{
    mixRamp.reset(rampSteps(48000.0));
}

// Clearing the full lines would write to, and so back, every page; only the part that may hold
// data is cleared. The fills must use the old touchedLength before it is lowered to the present
// lengths.
void KStereoDelay::prepare(double sampleRate)
{
    // Writes land below the longest length in force since the last clear.
    std::fill(lineLeft.as<float>(), lineLeft.as<float>() + touchedLength, 0.0f);
    std::fill(lineRight.as<float>(), lineRight.as<float>() + touchedLength, 0.0f);
    touchedLength = std::max({ 1, lengthLeft, lengthRight });
    writeLeft = writeRight = 0;
    mixRamp.reset(rampSteps(sampleRate)); // the present target, reached at once
    filters[highPassLeft].design(CookbookType::highPass, highPassFrequency, filterQ, sampleRate);
    filters[highPassRight].design(CookbookType::highPass, highPassFrequency, filterQ, sampleRate);
    filters[lowPassLeft].design(CookbookType::lowPass, lowPassFrequency, filterQ, sampleRate);
    filters[lowPassRight].design(CookbookType::lowPass, lowPassFrequency, filterQ, sampleRate);
}

void KStereoDelay::setTime(int side, float seconds, double sampleRate)
{
    // The negated test also turns away a NaN.
    if (! (seconds <= longestTime))
        return;
    // Limited before the cast, so the conversion cannot overflow: 0.5 s at 48000 Hz gives 24000,
    // and a negative time gives 0.
    const int32_t samples = (int32_t) std::min<double>(std::max(0.0, std::trunc(seconds * sampleRate)), bufferLength);
    // It only grows here: after a line is shortened, its write index may still lie beyond the new
    // length until process wraps it.
    touchedLength = std::max({ touchedLength, samples, 1 }); // a length of 0 writes at 0
    if (side == 0)
    {
        timeLeft = seconds;
        lengthLeft = samples;
    }
    else
    {
        timeRight = seconds;
        lengthRight = samples;
    }
}

void KStereoDelay::process(float& left, float& right)
{
    float* const bufferLeft = lineLeft.as<float>();
    float* const bufferRight = lineRight.as<float>();
    const float delayedLeft = bufferLeft[(size_t) writeLeft];
    const float delayedRight = bufferRight[(size_t) writeRight];
    bufferLeft[(size_t) writeLeft] = delayedLeft * feedback + left;
    bufferRight[(size_t) writeRight] = delayedRight * feedback + right;
    ++writeLeft;
    ++writeRight;

    const float m = mixRamp.getNextValue();
    const float wetLeft = filters[highPassLeft].process(filters[lowPassLeft].process(delayedLeft));
    const float wetRight = filters[highPassRight].process(filters[lowPassRight].process(delayedRight));
    left = (1.0f - m) * left + m * wetLeft;
    right = (1.0f - m) * right + m * wetRight;

    // The test is >= because setTime can move the length below the index. A length of 0 wraps
    // after each sample and so acts as a delay of one.
    if (writeLeft >= lengthLeft)
        writeLeft = 0;
    if (writeRight >= lengthRight)
        writeRight = 0;
}
