/*
 * Drives a sample through an oversampled gain filter, a tabulated clipping curve and a decimating
 * low-pass, and prepares the cabinet convolution. The ramps advance at different paces: drive once
 * per setDrive call, gain once per sub-sample, mix once per input sample. The tone filter passes
 * its input unchanged until setDrive first designs it.
 */
#include "KDistortionUnit.h"

#include "CabinetResponse.h"
#include "DiodeClipper.h"
#include "engine/Interpolation.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace
{
// Op-amp gain stage H(s) = 1 + Z2 / Z1, Z1 = Rt + 1 / (s C1), Z2 = R2 || 1 / (s C2),
// where the drive control sets Rt.
constexpr double c1 = 0.047e-6, r2 = 1.0e6, c2 = 10.0e-12;

constexpr std::align_val_t responseAlignment { 32 };
} // namespace

// The storage comes from the aligned operator new[], so it has to be released through the overload
// with the same alignment.
void KDistortionUnit::AlignedDelete::operator()(float* p) const
{
    ::operator delete[](p, responseAlignment);
}

KDistortionUnit::KDistortionUnit()
    : clipperTable(DiodeClipper::table())
{
    driveRamp.reset(rampSteps);
    gainRamp.reset(rampSteps);
    mixRamp.reset(rampSteps);
    prepare();
}

void KDistortionUnit::setDrive(float drive, float sampleRate)
{
    driveRamp.setTargetValue(drive);
    const float stepped = driveRamp.getNextValue();
    // Once the ramp has settled, repeated calls with the same drive and rate end here without a
    // redesign.
    if (stepped == lastDrive && sampleRate == unitRate)
        return;
    unitRate = sampleRate;
    lastDrive = stepped;

    // Bilinear transform at the oversampled rate, from the drive setting itself.
    const double rt = (1.0 - drive) * 1.0e6 + 4700.0;
    const double k = 2.0 * oversamplingFactor * sampleRate;
    // H(s) = (1 + a s + p s^2) / (1 + b s + p s^2), with s replaced by k (1 - z^-1) / (1 + z^-1).
    // At drive 0.9, rt is 104700 and the mid-band gain roughly 1 + r2 / rt = 10.6.
    const double a = c1 * r2 + c1 * rt + c2 * r2;
    const double b = c1 * rt + c2 * r2;
    const double p = c1 * c2 * rt * r2;
    tone.b0 = (float) (1.0 + a * k + p * k * k);
    tone.b1 = tone.a1 = (float) (2.0 - 2.0 * p * k * k);
    tone.b2 = (float) (1.0 - a * k + p * k * k);
    tone.a0 = (float) (1.0 + b * k + p * k * k);
    tone.a2 = (float) (1.0 - b * k + p * k * k);
    inverseA0 = 1.0f / tone.a0;
}

void KDistortionUnit::prepare()
{
    // Cutoff over rate is 1/16 whatever unitRate is, so b0 is about 0.166 and a1 about -0.668 at
    // every rate.
    antiAlias.design(unitRate / 2.0, unitRate * (double) oversamplingFactor);
    tone.u1 = tone.u2 = tone.y1 = tone.y2 = 0.0f;
}

void KDistortionUnit::processDrive(float& sample)
{
    const float x = sample;
    const float p = previousInput;
    const float step = (x - p) / (float) oversamplingFactor;
    float r = 0.0f; // decimation keeps the last sub-sample
    for (int k = 1; k <= oversamplingFactor; ++k)
    {
        const float u = 1.5f * gainRamp.getNextValue() * (p + (float) k * step);
        const float y = (tone.b0 * u + tone.b1 * tone.u1 + tone.b2 * tone.u2 - tone.a1 * tone.y1 - tone.a2 * tone.y2) * inverseA0;
        tone.u2 = tone.u1;
        tone.u1 = u;
        tone.y2 = tone.y1;
        tone.y1 = y;

        // The clamp is written so that a NaN lands on a limit: the table
        // index must stay in range whatever arrives.
        const float v = y < DiodeClipper::inputLimit ? (y > -DiodeClipper::inputLimit ? y : -DiodeClipper::inputLimit)
                                                     : DiodeClipper::inputLimit;
        // The clamp keeps q within 500 ... 9500, so t[-1] to t[2] stay inside the table. An input
        // of 0.2504 gives q = 5250.4: entry 5250, fraction 0.4.
        const float q = v * DiodeClipper::inputsPerEntry + (float) DiodeClipper::centre;
        const int i = (int) std::floor(q);
        const float f = q - (float) i;
        const float* t = clipperTable + i;
        const float clipped = f == 0.0f ? t[0] : interpolate4(f, t[-1], t[0], t[1], t[2], Interpolation::high);

        // The low-pass is recursive, so it must see every sub-sample although only the last result
        // is used.
        r = antiAlias.process(clipped);
    }
    previousInput = x;
    const float m = mixRamp.getNextValue();
    sample = (1.0f - m) * x + m * r * makeup * outputLevel;
}

void KDistortionUnit::loadCabinet()
{
    impulseResponse.reset(static_cast<float*>(::operator new[](CabinetResponse::length * sizeof(float), responseAlignment)));
    CabinetResponse::copyTo(impulseResponse.get());
    // The convolver builds its own taps and spectra from the array and keeps no pointer to it.
    convolver.initialise(impulseResponse.get(), CabinetResponse::length);
}
