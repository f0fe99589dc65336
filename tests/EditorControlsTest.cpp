// The editor's building blocks, as real components painting real pixels: the
// look and feel's combo box, the filmstrip knob, the fader, the meters and
// their driver on a real timer, the spinner and loading overlay in a real
// window (Xvfb, which the test program starts for every test named Editor...),
// the keyboard, and the built-in pictures. Every test also writes what it drew
// into the build folder's snapshots/.

#include "BuiltInPictures.h"
#include "CKLV.h"
#include "CKnob.h"
#include "CLoadingComponent.h"
#include "CLookAndFeel.h"
#include "CPlayerKeyboard.h"
#include "Fixtures.h"
#include "InflatingPng.h"
#include "JpegWriter.h"
#include "PictureDecoding.h"
#include "PictureDensity.h"
#include "RFader.h"
#include "RLevelMeter.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
juce::Image paint(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

// A filmstrip whose frame i is filled with grey level 20 (i + 1).
juce::Image numberedStrip(int frameSide, int frames, bool doubleDensity)
{
    juce::Image strip(juce::Image::ARGB, frameSide, frameSide * frames, true, juce::SoftwareImageType());
    juce::Graphics g(strip);
    for (int i = 0; i < frames; ++i)
    {
        g.setColour(juce::Colour::greyLevel((float) (20 * (i + 1)) / 255.0f));
        g.fillRect(0, i * frameSide, frameSide, frameSide);
    }
    if (doubleDensity)
        strip.getProperties()->set(doubleDensityProperty, true);
    return strip;
}

int frameShown(const juce::Image& painted)
{
    return juce::roundToInt(painted.getPixelAt(painted.getWidth() / 2, painted.getHeight() / 2).getRed() / 20.0f) - 1;
}

juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, juce::Point<float> downAt, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return { source, position, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, downAt, now, clicks, false };
}

struct RecordingDelegate : RFaderDelegate
{
    void faderValueChanged(RFader* fader, bool final) override { calls.push_back({ fader->value(), final }); }
    std::vector<std::pair<float, bool>> calls;
};

// Runs the message loop until the condition holds (at most ten seconds: a
// loaded machine can be slow to map a window and hand it the focus).
bool pumpUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return condition();
}

bool hasInk(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getAlpha() > 0x20;
}

// Meters fall only with their driver's timer; these start at a given level.
struct MeterAt : RLevelMeter
{
    MeterAt(const juce::Image& image, float dB) : RLevelMeter(image) { levelDb = dB; }
};
struct VuAt : RVUMeter
{
    VuAt(const juce::Image& image, float dB) : RVUMeter(image) { levelDb = dB; }
};
} // namespace

TEST(EditorKnob, ShowsTheFrameForItsValue)
{
    struct Case { bool doubleDensity; double value; int frame; };
    for (const auto& c : { Case { false, 0.0, 0 }, Case { false, 0.05, 0 }, Case { false, 0.15, 1 }, Case { false, 1.0, 9 },
                           Case { true, 0.0, 0 }, Case { true, 0.15, 1 }, Case { true, 1.0, 9 } })
    {
        SCOPED_TRACE(juce::String(c.doubleDensity ? "2x " : "") + juce::String(c.value));
        CKnob knob;
        knob.setImage(numberedStrip(64, 10, c.doubleDensity));
        const int side = c.doubleDensity ? 32 : 64;
        EXPECT_EQ(knob.getWidth(), side);
        EXPECT_EQ(knob.getHeight(), side);
        EXPECT_EQ(knob.getFrameCount(), 10);
        knob.setValue(c.value, juce::dontSendNotification);
        EXPECT_EQ(knob.frameForValue(), c.frame);
        EXPECT_EQ(frameShown(paint(knob)), c.frame);
    }

    // The layout can say how many frames a strip holds; without a picture the knob is grey.
    CKnob counted;
    counted.setImage(numberedStrip(64, 10, false));
    counted.setFrameCount(5);
    EXPECT_EQ(counted.getHeight(), 128);
    CKnob bare;
    bare.setSize(40, 40);
    EXPECT_EQ(paint(bare).getPixelAt(20, 20), juce::Colour(CKnob::noPictureColour));

    // A frame count beyond the strip's pixels ("2x" with a huge "11") holds
    // one frame per pixel, and draws its last one.
    for (const bool doubleDensity : { false, true })
    {
        CKnob absurd;
        absurd.setImage(numberedStrip(64, 10, doubleDensity));
        absurd.setFrameCount(std::numeric_limits<int>::max());
        EXPECT_EQ(absurd.getFrameCount(), 640 / (doubleDensity ? 2 : 1));
        EXPECT_EQ(absurd.getHeight(), 1);
        absurd.setValue(1.0, juce::dontSendNotification);
        EXPECT_EQ(absurd.frameForValue(), absurd.getFrameCount() - 1);
        paint(absurd);
    }
}

TEST(EditorPictures, ProgressiveJpegsWithTooManyScansAreRefused)
{
    // The same picture with libjpeg's own progression, at the scan limit, and
    // one scan past it.
    struct Case { int scans; bool decodes; };
    for (const auto& c : { Case { 0, true }, Case { picture_decoding::maximumJpegScans, true },
                           Case { picture_decoding::maximumJpegScans + 1, false }, Case { 128, false } })
    {
        const auto jpeg = writeProgressiveGreyJpeg(64, c.scans);
        EXPECT_EQ(picture_decoding::decodePicture(jpeg.getData(), jpeg.getSize()).isValid(), c.decodes) << c.scans;
    }
}

TEST(EditorPictures, DataPastWhatThePicturesSizeNeedsIsNeverRead)
{
    // The same 16 x 16 picture, alone in its stream and followed by 64 MB of
    // zeros: both decode to the same pixels (the second without inflating
    // what follows its rows; bench/LayoutBench.cpp times it).
    const auto plain = writeInflatingPng(16, 0), padded = writeInflatingPng(16, 64u << 20);
    ASSERT_LT(padded.getSize(), 1u << 20);
    const auto expected = picture_decoding::decodePicture(plain.getData(), plain.getSize());
    const auto decoded = picture_decoding::decodePicture(padded.getData(), padded.getSize());
    ASSERT_TRUE(expected.isValid());
    ASSERT_TRUE(decoded.isValid());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(decoded.getPixelAt(x, y).getARGB(), expected.getPixelAt(x, y).getARGB()) << x << ", " << y;
    EXPECT_EQ(expected.getPixelAt(3, 2).getARGB(), juce::Colour(80, 24, 16).getARGB());
}

TEST(EditorFader, HandleFollowsValueMouseAndWheel)
{
    RFader fader;
    RecordingDelegate delegate;
    fader.setDelegate(&delegate);
    fader.setImage(builtInPicture(BuiltInPicture::faderHandle));
    fader.setSize(31, 134);

    EXPECT_EQ(fader.handleBounds(), juce::Rectangle<int>(0, 0, 31, 34)); // value 1 at the top
    fader.setValue(0.0f, false, false);
    EXPECT_EQ(fader.handleBounds().getY(), 100);
    EXPECT_TRUE(delegate.calls.empty());
    saveSnapshot(paint(fader), "fader-at-0");

    // A press and release beside the handle put its top edge there.
    fader.setValue(1.0f, false, false);
    fader.mouseDown(mouseAt(fader, { 15.0f, 50.0f }, { 15.0f, 50.0f }));
    fader.mouseUp(mouseAt(fader, { 15.0f, 50.0f }, { 15.0f, 50.0f }));
    EXPECT_FLOAT_EQ(fader.value(), 0.5f);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_TRUE(delegate.calls.back().second);

    // Dragging the handle moves it by the distance dragged; the release adds nothing.
    const float top = (float) fader.handleBounds().getY();
    fader.mouseDown(mouseAt(fader, { 15.0f, top + 10.0f }, { 15.0f, top + 10.0f }));
    fader.mouseDrag(mouseAt(fader, { 15.0f, top + 30.0f }, { 15.0f, top + 10.0f }));
    EXPECT_FLOAT_EQ(fader.value(), 1.0f - (top + 20.0f) / 100.0f);
    EXPECT_FALSE(delegate.calls.back().second);
    fader.mouseUp(mouseAt(fader, { 15.0f, top + 30.0f }, { 15.0f, top + 10.0f }));
    EXPECT_EQ(delegate.calls.size(), 2u);

    // The wheel stops at the end of the travel; a double click restores the default.
    fader.setValue(0.95f, false, false);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.1f;
    fader.mouseWheelMove(mouseAt(fader, { 15.0f, 10.0f }, { 15.0f, 10.0f }), wheel);
    EXPECT_FLOAT_EQ(fader.value(), 1.0f);
    EXPECT_TRUE(delegate.calls.back().second);
    fader.setDefaultValue(0.25f);
    fader.mouseDoubleClick(mouseAt(fader, { 15.0f, 10.0f }, { 15.0f, 10.0f }, 2));
    EXPECT_FLOAT_EQ(fader.value(), 0.25f);

    // A horizontal fader takes the wheel's sideways movement when there is one.
    RFader across;
    across.setVertical(false);
    across.setImage(builtInPicture(BuiltInPicture::faderHandle));
    across.setSize(131, 34);
    across.setValue(0.5f, false, false);
    wheel.deltaX = -0.2f;
    across.mouseWheelMove(mouseAt(across, { 5.0f, 5.0f }, { 5.0f, 5.0f }), wheel);
    EXPECT_FLOAT_EQ(across.value(), 0.3f);
    EXPECT_EQ(across.handleBounds().getX(), 30);

    // Disabled, it draws nothing.
    fader.setEnabled(false);
    EXPECT_FALSE(hasInk(paint(fader), 15, fader.handleBounds().getCentreY()));
}

TEST(EditorMeters, BarOpacityAndVuFrames)
{
    // The built-in 2 x 14 bar: a new meter starts full, and only rises.
    RLevelMeter bar(builtInPicture(BuiltInPicture::meter));
    EXPECT_EQ(bar.getBounds(), juce::Rectangle<int>(0, 0, 2, 14));
    EXPECT_FALSE(bar.isHorizontal());
    EXPECT_FLOAT_EQ(bar.level(), 0.0f);
    bar.setLevel(-40.0f);
    EXPECT_FLOAT_EQ(bar.level(), 0.0f);
    EXPECT_EQ(bar.barHeight(-15.0f), 7);
    saveSnapshot(paint(bar).rescaled(20, 140, juce::Graphics::lowResamplingQuality), "meter-full");

    // Lit rows for a level on -30 ... 0: the bottom part of the picture.
    struct Row { float level; int litRows; };
    for (const auto& row : { Row { -15.0f, 7 }, Row { 0.0f, 14 }, Row { -30.0f, 0 }, Row { -29.0f, 0 } })
    {
        MeterAt meter(builtInPicture(BuiltInPicture::meter), row.level);
        const auto image = paint(meter);
        int lit = 0;
        for (int y = 0; y < 14; ++y)
            lit += hasInk(image, 0, y) ? 1 : 0;
        int bottomLit = 0;
        for (int y = 14 - row.litRows; y < 14; ++y)
            bottomLit += hasInk(image, 1, y) || y % 3 == 2 ? 1 : 0;
        EXPECT_LE(lit, row.litRows) << row.level;
        EXPECT_GE(lit, row.litRows - (row.litRows + 1) / 3) << row.level; // the gap rows are nearly clear
        EXPECT_EQ(bottomLit, row.litRows) << row.level;
    }

    // Opacity mode fades the whole picture: full at 0 dB, half at -15 dB.
    for (const auto& [level, alpha] : { std::pair { 0.0f, 255 }, std::pair { -15.0f, 128 }, std::pair { -30.0f, 0 } })
    {
        MeterAt meter(builtInPicture(BuiltInPicture::meter), level);
        meter.setOpacityMode(true);
        EXPECT_NEAR(paint(meter).getPixelAt(0, 0).getAlpha(), alpha, 2) << level;
    }

    // The scale top moves only while it is above the bottom.
    MeterAt scale(builtInPicture(BuiltInPicture::meter), -10.0f);
    scale.setMaxLevel(-6.0f);
    EXPECT_FLOAT_EQ(scale.maxLevel(), -6.0f);
    scale.setMinLevel(0.0f);
    scale.setMaxLevel(-3.0f);
    EXPECT_FLOAT_EQ(scale.maxLevel(), -6.0f);

    // The built-in VU: sixty 100 x 100 frames; -10 dB on -20 ... 0 shows frame 29.
    const auto vuPicture = builtInPicture(BuiltInPicture::vu);
    struct Frame { float level; int frame; };
    for (const auto& f : { Frame { -10.0f, 29 }, Frame { 0.0f, 59 }, Frame { -20.0f, 0 }, Frame { -40.0f, 0 } })
    {
        VuAt vu(vuPicture, f.level);
        EXPECT_EQ(vu.getFrameCount(), 60);
        EXPECT_EQ(vu.frameForLevel(), f.frame) << f.level;
        vu.setSize(100, 100); // the panel sizes it; it draws one frame at its top left
        const auto image = paint(vu);
        ASSERT_EQ(image.getWidth(), 100);
        const auto expected = vuPicture.getClippedImage({ 0, f.frame * 100, 100, 100 });
        int differing = 0;
        for (int y = 0; y < 100; y += 3)
            for (int x = 0; x < 100; x += 3)
                differing += image.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << f.level;
        if (f.frame == 29)
            saveSnapshot(image, "vu-at-minus-10dB");
    }
}

TEST(EditorMeters, OneDriverLetsEveryMeterFallOnARealTimer)
{
    auto first = std::make_unique<RLevelMeter>(builtInPicture(BuiltInPicture::meter));
    auto second = std::make_unique<RVUMeter>(builtInPicture(BuiltInPicture::vu));
    EXPECT_TRUE(RLevelMeterDriver::instance().isRunning());

    // 1 dB per 50 ms tick, stopping one step below each meter's minimum.
    std::vector<float> seen { first->level() };
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while ((first->level() > -31.0f || second->level() > -21.0f) && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        if (first->level() != seen.back())
            seen.push_back(first->level());
    }
    EXPECT_FLOAT_EQ(first->level(), -31.0f);
    EXPECT_FLOAT_EQ(second->level(), -21.0f);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_FLOAT_EQ(seen[i], seen[i - 1] - 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
    EXPECT_FLOAT_EQ(first->level(), -31.0f);

    first.reset();
    EXPECT_TRUE(RLevelMeterDriver::instance().isRunning());
    second.reset();
    EXPECT_FALSE(RLevelMeterDriver::instance().isRunning());
}

TEST(EditorLookAndFeel, ColoursFontAndComboBoxDrawing)
{
    CLookAndFeel lookAndFeel;
    EXPECT_EQ(lookAndFeel.findColour(juce::TextButton::buttonColourId), juce::Colour(0xfffffafa));
    EXPECT_EQ(lookAndFeel.findColour(juce::ScrollBar::thumbColourId), juce::Colour(0xffd3d3d3));
    EXPECT_EQ(lookAndFeel.findColour(juce::ProgressBar::backgroundColourId), juce::Colour(0xff00ffff));
    EXPECT_EQ(lookAndFeel.findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xff87ceeb));
    EXPECT_FLOAT_EQ(lookAndFeel.getPopupMenuFont().getHeight(), 15.0f);

    // A combo box in a real window, so it can hold the keyboard focus.
    juce::Component window;
    window.setLookAndFeel(&lookAndFeel);
    window.setSize(200, 60);
    juce::ComboBox box;
    box.setBounds(10, 10, 120, 24);
    box.setWantsKeyboardFocus(true);
    window.addAndMakeVisible(box);
    window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }));
    const juce::Colour outline(0xff0000ff), arrows(0xffff0000), background(0xffffffff);
    box.setColour(juce::ComboBox::outlineColourId, outline);
    box.setColour(juce::ComboBox::arrowColourId, arrows);
    box.setColour(juce::ComboBox::backgroundColourId, background);

    auto draw = [&](bool buttonDown)
    {
        juce::Image image(juce::Image::ARGB, 120, 24, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        lookAndFeel.drawComboBox(g, 120, 24, buttonDown, 96, 0, 24, 24, box);
        return image;
    };
    const juce::Point<int> arrowUp(96 + 12, 8), lozengeEdge(96 + 3, 12), insideOutline(1, 12);

    struct Case { const char* name; juce::Colour button; bool enabled; bool focused; bool arrowsDrawn; bool lozenge; bool twoPixelOutline; };
    for (const auto& c : { Case { "transparent button", juce::Colour(0x00000000), true, false, true, false, false },
                           Case { "focused", juce::Colour(0xff808080), true, true, true, true, true },
                           Case { "unfocused", juce::Colour(0xff808080), true, false, true, true, false },
                           Case { "disabled", juce::Colour(0xff808080), false, false, false, true, false } })
    {
        SCOPED_TRACE(c.name);
        box.setColour(juce::ComboBox::buttonColourId, c.button);
        box.setEnabled(c.enabled);
        if (c.focused)
        {
            ASSERT_TRUE(pumpUntil([&] { box.grabKeyboardFocus(); return box.hasKeyboardFocus(false); }));
        }
        else
        {
            box.giveAwayKeyboardFocus();
        }
        const auto image = draw(false);
        saveSnapshot(image, juce::String("combo-") + juce::String(c.name).replaceCharacter(' ', '-'));
        EXPECT_EQ(image.getPixelAt(0, 12), outline);
        EXPECT_EQ(image.getPixelAt(insideOutline.x, insideOutline.y) == outline, c.twoPixelOutline);
        EXPECT_EQ(image.getPixelAt(arrowUp.x, arrowUp.y) == arrows, c.arrowsDrawn);
        EXPECT_EQ(image.getPixelAt(lozengeEdge.x, lozengeEdge.y) != background, c.lozenge);
        if (! c.enabled)
            EXPECT_LT(image.getPixelAt(lozengeEdge.x + 6, lozengeEdge.y).getBrightness(), 1.0f);
    }
    window.removeFromDesktop();
    window.setLookAndFeel(nullptr);
}

TEST(EditorLookAndFeel, SharedDefaultOutlivesEveryProcessorButTheLast)
{
    auto first = std::make_unique<CKLV>();
    auto second = std::make_unique<CKLV>();
    auto* shared = &juce::Desktop::getInstance().getDefaultLookAndFeel();
    EXPECT_NE(dynamic_cast<CLookAndFeel*>(shared), nullptr);
    first.reset();
    EXPECT_EQ(&juce::Desktop::getInstance().getDefaultLookAndFeel(), shared);
    EXPECT_EQ(juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(juce::TextButton::buttonColourId), juce::Colour(0xfffffafa));
    second.reset();
    EXPECT_EQ(dynamic_cast<CLookAndFeel*>(&juce::Desktop::getInstance().getDefaultLookAndFeel()), nullptr);
}

TEST(EditorKeyboard, KeysFillTheWidthAndNameTheCs)
{
    juce::MidiKeyboardState state;
    struct Case { int low, high, width; float keyWidth; };
    for (const auto& c : { Case { 36, 95, 574, 16.4f }, Case { 60, 71, 140, 20.0f }, Case { 60, 71, 280, 40.0f } })
    {
        CPlayerKeyboard keyboard(state);
        keyboard.setAvailableRange(c.low, c.high);
        keyboard.setSize(c.width, 60);
        EXPECT_NEAR(keyboard.getKeyWidth(), c.keyWidth, 1e-4) << c.width;
        EXPECT_EQ(CPlayerKeyboard::whiteKeyCount(c.low, c.high), juce::roundToInt((float) c.width / c.keyWidth));
        if (c.width == 574)
            saveSnapshot(paint(keyboard), "keyboard-36-95");
    }

    // A keyboard resized later lays its keys out again.
    CPlayerKeyboard keyboard(state);
    keyboard.setAvailableRange(60, 71);
    keyboard.setSize(140, 60);
    keyboard.setSize(280, 60);
    EXPECT_NEAR(keyboard.getKeyWidth(), 40.0f, 1e-4);

    EXPECT_EQ(keyboard.getWhiteNoteText(60), "");
    keyboard.showNoteNames = true;
    EXPECT_EQ(keyboard.getWhiteNoteText(60), "C3");
    EXPECT_EQ(keyboard.getWhiteNoteText(62), "");
    saveSnapshot(paint(keyboard), "keyboard-with-names");
}

TEST(EditorLoadingOverlay, SpinnerTurnsOnlyWhileShownAndLeavesNoPetals)
{
    juce::Component window;
    window.setSize(593, 242);
    CLoadingComponent overlay;
    overlay.setBounds(window.getLocalBounds());
    window.addChildComponent(overlay);
    window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.isShowing(); }));

    // Geometry and colours.
    EXPECT_EQ(overlay.spinner().getBounds(), juce::Rectangle<int>(271, 58, 50, 50));
    EXPECT_EQ(overlay.hint().getBounds(), juce::Rectangle<int>(0, 118, 593, 50));
    EXPECT_EQ(overlay.progressBar().getBounds(), juce::Rectangle<int>(50, 178, 493, 25));
    EXPECT_EQ(overlay.hint().getText(), "Please wait...");
    EXPECT_EQ(overlay.overlayColour(), juce::Colour(0xffd3d3d3));
    const juce::Colour instrument(0xff203060);
    overlay.setOverlayColour(instrument.getARGB());
    EXPECT_EQ(overlay.hint().findColour(juce::Label::textColourId), instrument.contrasting(0.7f));
    EXPECT_EQ(overlay.progressBar().findColour(juce::ProgressBar::foregroundColourId), instrument.contrasting(0.5f));
    EXPECT_EQ(overlay.progressBar().findColour(juce::ProgressBar::backgroundColourId), instrument);

    EXPECT_FALSE(overlay.spinner().isTurning());
    overlay.setVisible(true);
    overlay.progress = 0.4;
    EXPECT_TRUE(overlay.spinner().isTurning());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
    EXPECT_GT(overlay.spinner().movingPetal(), 0);
    // Petals fade out over half a second: never more than those lit in that time.
    EXPECT_GT(overlay.spinner().fadingPetals(), 0);
    EXPECT_LE(overlay.spinner().fadingPetals(), CSpinner::fadeMs / CSpinner::stepMs + 1);
    EXPECT_EQ(overlay.spinner().getNumChildComponents(), overlay.spinner().fadingPetals());
    saveSnapshot(window.createComponentSnapshot(window.getLocalBounds()), "loading-overlay");

    overlay.setVisible(false);
    EXPECT_FALSE(overlay.spinner().isTurning());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(700);
    EXPECT_EQ(overlay.spinner().getNumChildComponents(), 0);
    window.removeFromDesktop();
}

TEST(BuiltInPictures, AreWhatTheGeneratorDrawsAndFitTheirRoles)
{
    ScratchFolder scratch;
    juce::String output;
    ASSERT_EQ(runProgram({ TOLVANE_MAKE_PICTURES, scratch.folder().getFullPathName() }, output), 0) << output;

    struct Picture { BuiltInPicture role; const char* file; int width, height; bool hasText; };
    for (const auto& p : { Picture { BuiltInPicture::background, "background.png", 593, 242, true },
                           Picture { BuiltInPicture::button, "button.png", 34, 17, false },
                           Picture { BuiltInPicture::faderHandle, "fader.png", 31, 34, false },
                           Picture { BuiltInPicture::meter, "meter.png", 2, 14, false },
                           Picture { BuiltInPicture::vu, "vu.png", 100, 6000, false } })
    {
        SCOPED_TRACE(p.file);
        const auto embedded = builtInPicture(p.role);
        ASSERT_EQ(embedded.getWidth(), p.width);
        ASSERT_EQ(embedded.getHeight(), p.height);
        const auto stored = juce::ImageFileFormat::loadFrom(juce::File(TOLVANE_PICTURES_DIR).getChildFile(p.file));
        const auto drawn = juce::ImageFileFormat::loadFrom(scratch.folder().getChildFile(p.file));
        ASSERT_TRUE(stored.isValid() && drawn.isValid());
        saveSnapshot(embedded, juce::String("builtin-") + juce::File(p.file).getFileNameWithoutExtension());

        // Pictures without text are the generator's, pixel for pixel; text
        // depends on the machine's fonts, so the background is compared away from it.
        int differing = 0;
        for (int y = 0; y < p.height; y += p.height > 1000 ? 7 : 1)
            for (int x = 0; x < p.width; ++x)
            {
                const bool nearText = p.hasText && (y < 52 || (y > 58 && y < 110 && x < 170) || (y > 164 && y < 178));
                if (! nearText)
                    differing += stored.getPixelAt(x, y) != drawn.getPixelAt(x, y) ? 1 : 0;
                differing += embedded.getPixelAt(x, y) != stored.getPixelAt(x, y) ? 1 : 0;
            }
        EXPECT_EQ(differing, 0);
    }

    // Key pixels of the roles: the meter's light grey segments and clear gaps,
    // the button's two red frames, the display's dark area, the opaque handle.
    const auto meter = builtInPicture(BuiltInPicture::meter);
    for (int y = 0; y < 14; ++y)
        EXPECT_EQ(meter.getPixelAt(0, y).getAlpha() == 255, y % 3 != 2) << y;
    EXPECT_EQ(meter.getPixelAt(1, 0), juce::Colour((juce::uint8) 225, 225, 225));
    const auto button = builtInPicture(BuiltInPicture::button);
    for (const int frameX : { 0, 17 })
    {
        const auto red = button.getPixelAt(frameX + 3, 13);
        EXPECT_GT(red.getRed(), 2 * red.getGreen()) << frameX;
    }
    EXPECT_GT(button.getPixelAt(20, 13).getBrightness(), button.getPixelAt(3, 13).getBrightness()); // lit is brighter
    const auto background = builtInPicture(BuiltInPicture::background);
    EXPECT_LT(background.getPixelAt(300, 100).getBrightness(), 0.15f);
    EXPECT_EQ(builtInPicture(BuiltInPicture::faderHandle).getPixelAt(15, 17).getAlpha(), 255);
}
