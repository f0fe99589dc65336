#pragma once

// One channel of the overdrive, or one channel of the cabinet stage.
//
// Overdrive (processDrive): each input sample is interpolated to 8 sub-samples,
// which pass the tone filter of an op-amp gain stage (drive sets its gain), the
// diode-clipper curve and an anti-alias low-pass; the last sub-sample is kept.
// Cabinet (processCabinet): zero-latency convolution with the built-in
// speaker-cabinet response.

#include "KOnePoleLowpass.h"
#include "ZeroLatencyConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class KDistortionUnit
{
public:
    static constexpr int oversamplingFactor = 8;
    static constexpr int rampSteps = 441;
    static constexpr float outputLevel = 0.38f;

    KDistortionUnit();

    KDistortionUnit(const KDistortionUnit&) = delete;
    KDistortionUnit& operator=(const KDistortionUnit&) = delete;

    // Steps the drive ramp towards drive; when the stepped value moved or the
    // rate is new, takes sampleRate as the unit's rate and redesigns the tone
    // filter for drive.
    void setDrive(float drive, float sampleRate);

    void setGain(float gain) { gainRamp.setTargetValue(gain); }
    void setMix(float mix) { mixRamp.setTargetValue(mix); }

    // Redesigns the anti-alias filter for the unit's rate and clears the tone
    // filter's state.
    void prepare();

    // Audio thread.
    void processDrive(float& sample);
    void processCabinet(float& sample) { sample = convolver.process(sample * 0.02f) * 2.7f; }

    // Loads the built-in cabinet response into the convolver. Allocates.
    void loadCabinet();

    // Tone filter coefficients (not normalised; a1 = b1) and state.
    struct ToneFilter
    {
        float a0 = 1, a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
        float u1 = 0, u2 = 0, y1 = 0, y2 = 0;
    };
    const ToneFilter& toneFilter() const { return tone; }
    float unitSampleRate() const { return unitRate; }
    const ZeroLatencyConvolver& cabinetConvolver() const { return convolver; }
    const float* cabinetResponse() const { return impulseResponse.get(); }

    // 1 / T[10000]: full-scale clipper output back to unity.
    static constexpr float makeup = 6.2215986f;

private:
    float previousInput = 0.0f;
    ToneFilter tone;
    float inverseA0 = 1.0f;
    KOnePoleLowpass antiAlias;
    float lastDrive = 0.99f;
    juce::LinearSmoothedValue<float> driveRamp { 0.99f }, gainRamp { 1.0f }, mixRamp { 1.0f };
    float unitRate = 44100.0f;
    ZeroLatencyConvolver convolver;
    struct AlignedDelete
    {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], AlignedDelete> impulseResponse; // 32-byte aligned
    const float* clipperTable;
};
