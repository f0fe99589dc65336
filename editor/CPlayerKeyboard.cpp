/*
 * Stretches a MIDI keyboard to its component's width by dividing that width among the white keys
 * in its range.
 */
#include "CPlayerKeyboard.h"

namespace
{
// Bits 1, 3, 6, 8 and 10, counted from C: the five black keys of an octave.
constexpr int blackKeyMask = 0x54a;
}

CPlayerKeyboard::CPlayerKeyboard(juce::MidiKeyboardState& state)
    : juce::MidiKeyboardComponent(state, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setScrollButtonsVisible(false);
}

int CPlayerKeyboard::whiteKeyCount(int low, int high)
{
    int count = 0;
    for (int note = low; note <= high; ++note)
        if (((blackKeyMask >> (note % 12)) & 1) == 0)
            ++count;
    return count;
}

void CPlayerKeyboard::resized()
{
    juce::MidiKeyboardComponent::resized();
    if (getWidth() < 1)
        return;
    // A range of black keys only has no width to share out: keep the default.
    const int whiteKeys = whiteKeyCount(getRangeStart(), getRangeEnd());
    if (whiteKeys == 0)
        return;
    const float keyWidth = (float) getWidth() / (float) whiteKeys;
    // setKeyWidth calls resized again, so the comparison ends the recursion; 700 pixels over notes
    // 60 to 71 gives seven keys of 100.
    if (keyWidth > 0.0f && ! juce::approximatelyEqual(keyWidth, getKeyWidth()))
        setKeyWidth(keyWidth);
}

juce::String CPlayerKeyboard::getWhiteNoteText(int midiNoteNumber)
{
    return showNoteNames ? juce::MidiKeyboardComponent::getWhiteNoteText(midiNoteNumber) : juce::String();
}
