#pragma once

// A knob drawn from a filmstrip: one frame per position, stacked vertically or
// laid side by side. Without a picture it is a light grey square.

#include <juce_gui_basics/juce_gui_basics.h>

class CKnob : public juce::Slider
{
public:
    static constexpr juce::uint32 noPictureColour = 0xffd3d3d3;

    CKnob();

    // Takes the strip's frames as square, along its longer side.
    void setImage(const juce::Image& image);
    // The layout says how many frames the strip holds (n >= 1).
    void setFrameCount(int n);

    // The frame paint() draws for the present value.
    int frameForValue();

    int getFrameCount() const { return frameCount; }
    int getFrameWidth() const { return frameWidth; }
    int getFrameHeight() const { return frameHeight; }
    bool isVerticalStrip() const { return vertical; }

    void paint(juce::Graphics& g) override;

private:
    juce::Image image;
    int frameCount = 1;
    int frameWidth = 0;
    int frameHeight = 0;
    bool vertical = false;
    bool density2x = false;
};
