/*
 * Draws an instrument's panel off screen and stores it as a PNG. Control runs straight down: the
 * arguments are checked, an engine loads the instrument, a panel built on that engine lays itself
 * out and is drawn into an image, and the image reaches its final name by way of a partial file. A
 * stage that fails fills `error` and returns false, so later stages can count on a loaded engine
 * and a panel with an area.
 */
#include "PanelPicture.h"

#include "CLookAndFeel.h"
#include "CPlayerGUI.h"
#include "KInstrument.h"
#include "LayoutLimits.h"
#include "platform/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

bool renderPanelPicture(const std::string& instrumentPath, const std::string& pngPath, float scale, std::string& error)
{
    const juce::File source = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(instrumentPath.c_str()));
    if (! source.existsAsFile())
    {
        error = "no such file: " + instrumentPath;
        return false;
    }
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (! (scale > 0.0f && scale <= 8.0f))
    {
        error = "the scale must be above 0 and at most 8";
        return false;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    // Drawn with the plug-in's own look.
    CLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    // Declared after `lookAndFeel` and so destroyed before it: JUCE's default pointer is cleared
    // on every return path while the object it points to still exists.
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

    // The picture is the panel at the scale asked for, and no larger than a
    // panel of the largest size at double density.
    constexpr double maximumPicturePixels = 4.0 * layout_limits::maximumPanelSide * layout_limits::maximumPanelSide;
    // The scale counts twice: a 1000 x 500 panel at scale 2 gives 2,000,000 pixels. The product is
    // taken in double, so large sides cannot overflow an int.
    if ((double) panel.getWidth() * scale * (double) panel.getHeight() * scale > maximumPicturePixels)
    {
        error = "the picture would be larger than " + juce::String((juce::int64) maximumPicturePixels).toStdString()
              + " pixels; choose a smaller scale";
        return false;
    }
    const auto picture = panel.createComponentSnapshot(panel.getLocalBounds(), true, scale);

    // Written beside the target under another name and put in place only
    // when complete: a failed write leaves no picture, and no old one replaced.
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(pngPath.c_str()));
    const juce::File partial = target.getSiblingFile(target.getFileName() + ".partial");
    bool written = false;
    {
        juce::FileOutputStream out(partial);
        written = out.openedOk() && out.truncate().wasOk() && juce::PNGImageFormat().writeImageToStream(picture, out);
        // Buffered bytes may fail only when they reach the disk, so the status is read after the
        // flush. The block then closes the file before it is renamed.
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (! written || ! platform::replaceFile(partial.getFullPathName().toStdString(), target.getFullPathName().toStdString()))
    {
        partial.deleteFile();
        error = "cannot write " + pngPath;
        return false;
    }
    return true;
}
