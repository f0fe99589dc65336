#pragma once

// The panel's playable keyboard: JUCE's MIDI keyboard whose keys always fill
// its width exactly, with the names on the C keys only when asked for.

#include <juce_audio_utils/juce_audio_utils.h>

class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard(juce::MidiKeyboardState& state);

    // White keys from low to high inclusive (a note is black when bit
    // note % 12 of 0x54a is set).
    static int whiteKeyCount(int low, int high);

    bool showNoteNames = false;

    void resized() override;
    juce::String getWhiteNoteText(int midiNoteNumber) override;
};
