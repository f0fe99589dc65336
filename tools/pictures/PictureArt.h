#pragma once

// The artwork of the five built-in pictures of the player panel, drawn with
// JUCE's software renderer so the same program gives the same pixels.

#include <juce_graphics/juce_graphics.h>

namespace PictureArt
{
juce::Image background(); // 593 x 242: title band, display, knob captions
juce::Image button();     // 34 x 17: two red "!" squares, normal and lit
juce::Image faderHandle(); // 31 x 34: a grey handle cap
juce::Image meter();      // 2 x 14: five light grey segments
juce::Image vu();         // 100 x 6000: sixty needle frames, lowest level first
} // namespace PictureArt
