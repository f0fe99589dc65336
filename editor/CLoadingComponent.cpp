/*
 * Covers its area with one colour and stacks a spinner, a hint and a progress bar on it. The
 * spinner's visibility follows the overlay's own.
 */
#include "CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    setOpaque(false);
    // The bar keeps a reference to progress, so later writes to that member reach it without a
    // call.
    bar = std::make_unique<juce::ProgressBar>(progress);
    label = std::make_unique<juce::Label>("Hint", "Please wait...");
    label->setJustificationType(juce::Justification::centred);
    spinnerComponent = std::make_unique<CSpinner>();
    addAndMakeVisible(*bar);
    addAndMakeVisible(*label);
    // The spinner shows (and turns) only while the overlay itself is shown.
    addChildComponent(*spinnerComponent);
}

void CLoadingComponent::visibilityChanged()
{
    spinnerComponent->setVisible(isVisible());
}

CLoadingComponent::~CLoadingComponent()
{
    removeAllChildren();
}

void CLoadingComponent::setOverlayColour(juce::uint32 argb)
{
    colour = juce::Colour(argb);
    label->setColour(juce::Label::textColourId, colour.contrasting(0.7f));
    bar->setColour(juce::ProgressBar::foregroundColourId, colour.contrasting(0.5f));
    bar->setColour(juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::paint(juce::Graphics& g)
{
    g.fillAll(colour);
}

void CLoadingComponent::resized()
{
    // Each part is placed from the bottom of the one above, so the order matters: at height 325
    // the spinner starts at 100, the label at 160 and the bar at 220.
    spinnerComponent->setBounds((getWidth() - spinnerSize) / 2, (getHeight() - 125) / 2, spinnerSize, spinnerSize);
    label->setBounds(0, spinnerComponent->getBottom() + 10, getWidth(), 50);
    bar->setBounds(50, label->getBottom() + 10, getWidth() - 100, 25);
}
