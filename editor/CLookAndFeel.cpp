/*
 * Sets default colours in the constructor and replaces some of JUCE's drawing callbacks, which
 * components call through their look-and-feel when they paint. The combo box is drawn in layers,
 * from fill and outline to button and arrows, with colours looked up through the box, so a colour
 * set on one box wins over the defaults.
 */
#include "CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    setColour(juce::TextButton::buttonColourId, juce::Colour(snowWhite));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(lightGrey));
    setColour(juce::ProgressBar::backgroundColourId, juce::Colour(cyan));
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(skyBlue));
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font(popupMenuFontHeight);
}

void CLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour(juce::Colour(lightGrey));
    g.fillRect(0, 0, width, height);
}

void CLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                                int buttonW, int buttonH, juce::ComboBox& box)
{
    const auto* parent = box.getParentComponent();
    const bool enabled = box.isEnabled() && (parent == nullptr || parent->isEnabled());

    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));

    // A 2-pixel outline while the box itself has the keyboard focus, else 1 pixel.
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRect(0, 0, width, height, enabled && box.hasKeyboardFocus(false) ? 2 : 1);

    const float thickness = ! enabled ? 0.3f : (isButtonDown ? 1.2f : 0.5f);
    const auto buttonColourSetting = box.findColour(juce::ComboBox::buttonColourId);
    // Passing true also counts focus in a child, such as the box's text label, so the button can
    // look focused while the outline stays thin.
    auto buttonColour = buttonColourSetting.withMultipliedSaturation(box.hasKeyboardFocus(true) ? 1.3f : 0.9f);
    if (isButtonDown)
        buttonColour = buttonColour.contrasting(0.2f);
    buttonColour = buttonColour.withMultipliedAlpha(enabled ? 1.0f : 0.5f);

    // A transparent button colour means no button, only the arrows.
    if (buttonColourSetting.getAlpha() != 0)
        drawGlassLozenge(g, (float) buttonX + thickness, (float) buttonY + thickness, (float) buttonW - 2.0f * thickness,
                         (float) buttonH - 2.0f * thickness, buttonColour, thickness, -1.0f, true, true, true, true);

    // A disabled box keeps its half-transparent button but gets no arrows.
    if (! enabled)
        return;

    const float x = (float) buttonX, y = (float) buttonY, w = (float) buttonW, h = (float) buttonH;
    juce::Path arrows;
    // For a 20 by 20 button at 0, 0 the upper arrow has its tip at 10, 5 and its base at height 9
    // from x 6 to 14; the lower one mirrors it, with its base at 11 and its tip at 15.
    arrows.addTriangle(x + 0.5f * w, y + 0.25f * h, x + 0.7f * w, y + 0.45f * h, x + 0.3f * w, y + 0.45f * h);
    arrows.addTriangle(x + 0.5f * w, y + 0.75f * h, x + 0.7f * w, y + 0.55f * h, x + 0.3f * w, y + 0.55f * h);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrows);
}
