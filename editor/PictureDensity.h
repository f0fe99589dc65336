#pragma once

// Pictures marked "2x" by a layout hold twice the pixels of their size on
// screen; controls divide every picture dimension by this density.

#include <juce_graphics/juce_graphics.h>

inline constexpr const char* doubleDensityProperty = "2x";

inline bool isDoubleDensity(const juce::Image& image)
{
    return image.isValid() && (bool) image.getProperties()->getWithDefault(doubleDensityProperty, false);
}

inline int densityOf(const juce::Image& image)
{
    return isDoubleDensity(image) ? 2 : 1;
}
