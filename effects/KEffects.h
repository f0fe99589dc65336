#pragma once

// The insert chain on the main output pair, one stereo sample at a time:
// overdrive, cabinet, stereo delay, chorus, reverb. Each stage has its own
// switch in the instrument record; a stage that is off is skipped and keeps
// its state (lines, filters, ramps) until it is switched on again.

#include "KChorus.h"
#include "KDistortionUnit.h"
#include "KStereoDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

struct InstrumentRecord;

class KEffects
{
public:
    KEffects();

    KEffects(const KEffects&) = delete;
    KEffects& operator=(const KEffects&) = delete;

    // Copies the switches, and the settings of every stage that is on, from the
    // record. While the reverb is off but a reverb send (controller 91) is set,
    // the reverb runs anyway with the send as its mix and a fixed room, which
    // is written back into the record.
    void applySettings(InstrumentRecord& record);

    // A new host sample rate: clears the lines and the reverb, redesigns the
    // filters. Allocates (chorus lines): not while audio runs. A rate that is
    // not positive is ignored.
    void prepare(double sampleRate);

    // The host tempo and time-signature denominator, for synchronised delay times.
    void setTempo(float bpm, int32_t meterDenominator)
    {
        tempo = bpm;
        denominator = meterDenominator;
    }

    // Audio thread: one stereo sample through the stages that are on.
    void processSample(float& left, float& right)
    {
        if (distortionOn)
        {
            distortionLeft.processDrive(left);
            distortionRight.processDrive(right);
        }
        if (cabinetOn)
        {
            cabinetLeft.processCabinet(left);
            cabinetRight.processCabinet(right);
        }
        if (delayOn)
            delay.process(left, right);
        if (chorusOn)
            chorus.process(left, right);
        if (reverbOn)
            reverb.processStereo(&left, &right, 1);
    }

    bool anyOn() const { return distortionOn || cabinetOn || delayOn || chorusOn || reverbOn; }

    // Inspection.
    bool isReverbOn() const { return reverbOn; }
    const juce::Reverb::Parameters& reverbParameters() const { return reverb.getParameters(); }
    const KStereoDelay& stereoDelay() const { return delay; }
    const KChorus& chorusStage() const { return chorus; }
    const KDistortionUnit& distortionUnit(int side) const { return side == 0 ? distortionLeft : distortionRight; }

private:
    juce::Reverb reverb;
    KStereoDelay delay;
    KDistortionUnit distortionLeft, distortionRight;
    KDistortionUnit cabinetLeft, cabinetRight;
    KChorus chorus;
    double rate = 48000.0;
    bool distortionOn = false, delayOn = false, chorusOn = false, reverbOn = false, cabinetOn = false;
    float tempo = 120.0f;
    int32_t denominator = 4;
};
