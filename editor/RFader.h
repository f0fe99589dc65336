#pragma once

// A fader drawn as a picture of its handle that travels along the component,
// vertically (value 1 at the top) or horizontally (value 1 at the right).
// Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

class RFader;

class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    // The fader moved; final is true when the gesture that moved it has ended.
    virtual void faderValueChanged(RFader* fader, bool final) = 0;
};

class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader() = default;

    void setImage(const juce::Image& image);
    void setValue(float v, bool final, bool notify);
    float value() const { return position; }
    void setVertical(bool isVertical) { vertical = isVertical; repaint(); }
    bool isVertical() const { return vertical; }
    void setDefaultValue(float v) { defaultValue = v; }
    void setDelegate(RFaderDelegate* d) { delegate = d; }

    // The handle's size on screen and where it sits for the present value.
    int handleWidth() const;
    int handleHeight() const;
    juce::Rectangle<int> handleBounds() const;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

private:
    // Sets a value the user chose and tells the delegate the gesture is over.
    void setFinalValue(float v);
    float travel() const;

    bool density2x = false;
    juce::Image image;
    float position = 1.0f;
    int grabPosition = 0;
    bool dragging = false;
    bool vertical = true;
    float defaultValue = 1.0f;
    RFaderDelegate* delegate = nullptr;
};
