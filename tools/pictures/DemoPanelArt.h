#pragma once

// The demo instrument's own player panel: its background and control pictures,
// and the layout that places the controls on it.

#include <juce_graphics/juce_graphics.h>

namespace DemoPanelArt
{
inline constexpr int width = 760, height = 340;

juce::Image background();                                  // the whole panel, captions included
juce::Image knobStrip(int frames, int size, bool vertical); // a filmstrip of a lit-arc knob
juce::Image lamp();                                          // two frames: an effect switch off and on
juce::Image meterBar();                                      // a tall segmented level bar

// The layout document, with the pictures embedded.
juce::String layout();
} // namespace DemoPanelArt
