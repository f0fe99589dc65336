#pragma once

// The overlay the editor shows while an instrument loads: a spinner, "Please
// wait..." and a progress bar on the instrument's colour. Message thread.

#include "CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

class CLoadingComponent : public juce::Component
{
public:
    static constexpr juce::uint32 defaultColour = 0xffd3d3d3;
    static constexpr int spinnerSize = 50;

    CLoadingComponent();
    ~CLoadingComponent() override;

    // The instrument's colour: the overlay's fill, with contrasting text and bar.
    void setOverlayColour(juce::uint32 argb);
    juce::Colour overlayColour() const { return colour; }

    // Written by the processor as the load goes on; negative shows the busy pattern.
    double progress = -1.0;

    CSpinner& spinner() { return *spinnerComponent; }
    juce::Label& hint() { return *label; }
    juce::ProgressBar& progressBar() { return *bar; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

private:
    std::unique_ptr<juce::ProgressBar> bar;
    std::unique_ptr<juce::Label> label;
    std::unique_ptr<CSpinner> spinnerComponent;
    juce::Colour colour { defaultColour };
};
