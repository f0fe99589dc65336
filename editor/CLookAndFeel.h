#pragma once

// The drawing style of every window the plug-in shows: JUCE's V3 look with our
// default colours, a 15-pixel pop-up font, a plain menu bar, no toolbar
// background and our own combo box.

#include <juce_gui_basics/juce_gui_basics.h>

class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    static constexpr juce::uint32 snowWhite = 0xfffffafa;
    static constexpr juce::uint32 lightGrey = 0xffd3d3d3;
    static constexpr juce::uint32 cyan = 0xff00ffff;
    static constexpr juce::uint32 skyBlue = 0xff87ceeb;
    static constexpr float popupMenuFontHeight = 15.0f;

    CLookAndFeel();

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar, juce::MenuBarComponent&) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    void paintToolbarBackground(juce::Graphics&, int, int, juce::Toolbar&) override {}
};
