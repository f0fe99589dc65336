#include "PanelPicture.h"

#include "CLookAndFeel.h"
#include "CPlayerGUI.h"
#include "KInstrument.h"

#include <juce_gui_basics/juce_gui_basics.h>

bool renderPanelPicture(const std::string& instrumentPath, const std::string& pngPath, float scale, std::string& error)
{
    const juce::File source = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(instrumentPath.c_str()));
    if (! source.existsAsFile())
    {
        error = "no such file: " + instrumentPath;
        return false;
    }
    if (! (scale > 0.0f && scale <= 8.0f))
    {
        error = "the scale must be above 0 and at most 8";
        return false;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    // Drawn with the plug-in's own look.
    CLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    const struct ResetLook { ~ResetLook() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); } } resetLook;
    KInstrument engine;
    if (! engine.loadFile(source.getFullPathName().toStdString()))
    {
        error = "cannot read the instrument " + instrumentPath;
        return false;
    }

    CPlayerGUI panel(&engine, nullptr);
    panel.showAlerts = false;
    panel.loadLayout();
    if (panel.layoutErrorTitle.isNotEmpty())
    {
        error = (panel.layoutErrorTitle + ": " + panel.layoutErrorMessage).toStdString();
        return false;
    }
    panel.refreshControls();
    if (panel.getWidth() <= 0 || panel.getHeight() <= 0)
    {
        error = "the layout's panel has no area";
        return false;
    }

    const auto picture = panel.createComponentSnapshot(panel.getLocalBounds(), true, scale);
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(pngPath.c_str()));
    target.deleteFile();
    juce::FileOutputStream out(target);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream(picture, out))
    {
        error = "cannot write " + pngPath;
        return false;
    }
    return true;
}
