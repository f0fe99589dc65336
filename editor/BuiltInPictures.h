#pragma once

// The five pictures the player panel falls back on when a layout brings none.

#include <juce_graphics/juce_graphics.h>

enum class BuiltInPicture
{
    background, // 593 x 242, made for the built-in layout
    button,     // 34 x 17: normal and lit frames side by side
    faderHandle, // 31 x 34
    meter,      // 2 x 14 segmented bar
    vu,         // 100 x 6000: sixty square frames, lowest level at the top
};

// The picture, decoded once and shared (message thread).
juce::Image builtInPicture(BuiltInPicture which);
