/*
 * Turns an instrument record into stage switches and parameters, and passes sample-rate changes on
 * to the stages. applySettings should follow prepare: the chorus returns to default frequencies
 * there, and the delay lengths stay in samples of the old rate until setTime converts them again.
 */
#include "KEffects.h"

#include "TempoDivisions.h"
#include "engine/Records.h"

KEffects::KEffects()
{
    for (KDistortionUnit* unit : { &distortionLeft, &distortionRight, &cabinetLeft, &cabinetRight })
    {
        // 0.9 differs from the ramp's starting value of 0.99, so this call does design the tone
        // filter.
        unit->setDrive(0.9f, 44100.0f);
        unit->loadCabinet();
    }
}

void KEffects::applySettings(InstrumentRecord& r)
{
    distortionOn = r.distortionOn != 0;
    if (distortionOn)
        for (KDistortionUnit* unit : { &distortionLeft, &distortionRight })
        {
            unit->setDrive(r.distortionDrive, (float) rate);
            unit->setGain(r.distortionGain);
            unit->setMix(r.distortionMix);
        }

    cabinetOn = r.cabinetOn != 0;

    delayOn = r.delayOn != 0;
    if (delayOn)
    {
        // Tempo is read only here, so a setTempo takes effect at the next applySettings. At 120
        // bpm with denominator 4, division 3 gives 4 x 60 / 120 / 4 = 0.5 s.
        delay.setTime(0, TempoDivisions::delayTime(r.delayDivisionLeft, r.delayTimeSec, tempo, denominator), rate);
        delay.setTime(1, TempoDivisions::delayTime(r.delayDivisionRight, r.delayTimeSec, tempo, denominator), rate);
        delay.setFeedback(r.delayFeedback);
        delay.setMix(r.delayMix);
    }

    chorusOn = r.chorusOn != 0;
    if (chorusOn)
    {
        chorus.setFrequency(r.chorusFrequency);
        chorus.setDepth(r.chorusMod);
        chorus.setMix(r.chorusMix);
    }

    // A reverb send without the reverb switched on plays a fixed room.
    reverbOn = r.reverbOn != 0;
    // The record's own switch stays 0, so later calls come back here and follow the send; once it
    // drops to 0 the reverb goes off.
    if (r.reverbOn == 0 && r.reverbSend > 0.0f)
    {
        reverbOn = true;
        r.reverbMix = r.reverbSend;
        r.reverbDamping = 1.0f;
        r.reverbSize = 0.6f;
        r.reverbWidth = 0.7f;
    }
    if (reverbOn)
    {
        juce::Reverb::Parameters parameters;
        parameters.roomSize = r.reverbSize;
        parameters.damping = r.reverbDamping;
        parameters.wetLevel = r.reverbMix;
        parameters.dryLevel = 1.0f - r.reverbMix;
        parameters.width = r.reverbWidth;
        parameters.freezeMode = 0.0f;
        reverb.setParameters(parameters);
    }
}

void KEffects::prepare(double sampleRate)
{
    // Written as a negation so that a NaN rate is rejected too.
    if (! (sampleRate > 0.0))
        return;
    rate = sampleRate;
    reverb.setSampleRate(sampleRate);
    chorus.setSampleRate(sampleRate);
    for (KDistortionUnit* unit : { &distortionLeft, &distortionRight, &cabinetLeft, &cabinetRight })
        unit->prepare();
    delay.prepare(sampleRate);
    reverb.reset();
}
