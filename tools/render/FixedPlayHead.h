#pragma once

// A host transport standing still at one tempo and time signature: what the
// renderer and the tests hand a plug-in as its play head.

#include <juce_audio_basics/juce_audio_basics.h>

struct FixedPlayHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    int denominator = 4;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature { 4, denominator });
        info.setIsPlaying(true);
        return info;
    }
};
