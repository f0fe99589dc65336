/*
 * Draws the pictures of a player panel in code, each function returning a finished image of fixed
 * size that depends on no input. Pictures with several states are strips of equal cells: button()
 * puts its two side by side, vu() stacks its sixty downwards. Every function starts from a
 * transparent image made by blank() and paints from back to front, so later shapes cover earlier
 * ones and the order of the drawing calls matters. Nothing is kept between calls, so the functions
 * can be called in any order.
 */
#include "PictureArt.h"

#include <cmath>

namespace PictureArt
{
namespace
{
// Clearing the image matters here, since rounded corners and soft edges are blended over whatever
// it already holds.
juce::Image blank(int width, int height)
{
    return juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}

// Where the built-in layout puts its controls (the picture is made for it).
constexpr int knobX[] = { 75, 148, 222, 309, 393, 477 };
// Paired by index with knobX, whose length sets the loop in background(), so both need the same
// number of entries.
constexpr const char* knobCaptions[] = { "attack", "decay", "sustain", "release", "volume", "pan" };
constexpr int knobSize = 40;
constexpr int knobTop = 124;

const juce::Colour panelTop(0xff3a4150), panelBottom(0xff1f232b);
const juce::Colour titleTop(0xff5b6577), titleBottom(0xff434b5a);
const juce::Colour displayFill(0xff10151c), displayEdge(0xff6c7a8c);
const juce::Colour captionColour(0xffaeb8c6), accent(0xffe0a040);

// Places the bar and the dot as fractions of the width alone, vertical distances included, so the
// area has to be square. For a side of 16 the bar runs from 2.88 to 9.6 below the top and the dot
// from 10.56 to 13.76.
void drawExclamation(juce::Graphics& g, juce::Rectangle<float> square, juce::Colour colour)
{
    const float w = square.getWidth();
    g.setColour(colour);
    g.fillRoundedRectangle(square.getCentreX() - w * 0.09f, square.getY() + w * 0.18f, w * 0.18f, w * 0.42f, w * 0.06f);
    g.fillEllipse(square.getCentreX() - w * 0.1f, square.getY() + w * 0.66f, w * 0.2f, w * 0.2f);
}
} // namespace

juce::Image background()
{
    auto image = blank(593, 242);
    juce::Graphics g(image);
    const juce::Rectangle<float> all(0.0f, 0.0f, 593.0f, 242.0f);

    // Panel body and frame.
    g.setGradientFill(juce::ColourGradient(panelTop, 0.0f, 0.0f, panelBottom, 0.0f, 242.0f, false));
    g.fillRect(all);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawRect(all, 1.0f);

    // Title band: the product name on a brushed strip with an accent line.
    const juce::Rectangle<float> band(1.0f, 1.0f, 591.0f, 50.0f);
    g.setGradientFill(juce::ColourGradient(titleTop, 0.0f, band.getY(), titleBottom, 0.0f, band.getBottom(), false));
    g.fillRect(band);
    for (int y = 3; y < 50; y += 3)
    {
        // A faint white line on every third row, from 3 to 48, gives the brushed look.
        g.setColour(juce::Colours::white.withAlpha(0.035f));
        g.drawHorizontalLine(y, 1.0f, 592.0f);
    }
    g.setColour(accent);
    // Covers the band's last row, 50, and the row below it, so it has to be painted after the
    // band.
    g.fillRect(1.0f, 50.0f, 591.0f, 2.0f);
    g.setColour(juce::Colours::white.withAlpha(0.92f));
    g.setFont(juce::Font(30.0f, juce::Font::bold));
    g.drawText("TOLVANE", juce::Rectangle<int>(24, 6, 300, 40), juce::Justification::centredLeft);
    g.setColour(captionColour);
    g.setFont(juce::Font(13.0f));
    g.drawText("SAMPLE PLAYER", juce::Rectangle<int>(380, 6, 190, 40), juce::Justification::centredRight);

    // The display: two lines, instrument and group, with the panic button and
    // the two output meters at its right end.
    const juce::Rectangle<float> display(80.0f, 58.0f, 432.0f, 52.0f);
    g.setColour(displayFill);
    g.fillRoundedRectangle(display, 5.0f);
    g.setColour(displayEdge);
    // A one pixel outline is centred on its path. Pulling the path in by half a pixel keeps the
    // whole line inside the display's own area.
    g.drawRoundedRectangle(display.reduced(0.5f), 5.0f, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.06f));
    // A pale strip over the upper part of the display, y 60 to 80, which reads as a reflection on
    // glass.
    g.fillRoundedRectangle(display.reduced(2.0f).withHeight(20.0f), 4.0f);
    g.setColour(captionColour);
    g.setFont(juce::Font(12.0f));
    g.drawText("Instrument:", juce::Rectangle<int>(88, 62, 82, 21), juce::Justification::centredLeft);
    g.drawText("Groups:", juce::Rectangle<int>(88, 82, 58, 23), juce::Justification::centredLeft);
    g.setColour(displayEdge.withAlpha(0.5f));
    g.drawVerticalLine(466, 62.0f, 106.0f);

    // Knob wells and their captions.
    g.setFont(juce::Font(11.0f));
    for (size_t i = 0; i < std::size(knobX); ++i)
    {
        // The well extends 3 pixels past the 40 pixel knob on each side. The gradient set next,
        // dark at the top and light at the bottom, makes it look sunk into the panel.
        const auto well = juce::Rectangle<float>((float) knobX[i] - 3.0f, (float) knobTop - 3.0f, knobSize + 6.0f, knobSize + 6.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.55f), well.getCentreX(), well.getY(),
                                               juce::Colours::white.withAlpha(0.10f), well.getCentreX(), well.getBottom(), false));
        g.fillEllipse(well);
        g.setColour(captionColour);
        // The area is 80 wide around the knob's middle and covers y 166 to 178, so it ends exactly
        // where the keyboard's bed begins.
        g.drawText(knobCaptions[i], juce::Rectangle<int>(knobX[i] - 20, knobTop + knobSize + 2, knobSize + 40, 12),
                   juce::Justification::centred);
    }
    // A divider between the envelope knobs and the output knobs.
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    // This dark line and the light one right beside it look like an engraved groove. They stand
    // about halfway between the release knob, which ends at 349, and the volume knob, which starts
    // at 393.
    g.drawVerticalLine(370, 122.0f, 172.0f);
    g.setColour(juce::Colours::white.withAlpha(0.08f));
    g.drawVerticalLine(371, 122.0f, 172.0f);

    // The keyboard's bed.
    g.setColour(juce::Colours::black.withAlpha(0.7f));
    // Ends at y 241 and so leaves the bottom row of the frame uncovered.
    g.fillRect(7.0f, 178.0f, 578.0f, 63.0f);
    return image;
}

juce::Image button()
{
    auto image = blank(34, 17);
    juce::Graphics g(image);
    for (int frame = 0; frame < 2; ++frame)
    {
        const bool lit = frame == 1;
        // The half pixel offset lets the one pixel outline fill whole pixels. In frame 1 the
        // square spans 17.5 to 33.5 and its outline reaches 17 to 34, which is exactly that
        // frame's cell.
        const juce::Rectangle<float> square((float) (17 * frame) + 0.5f, 0.5f, 16.0f, 16.0f);
        const juce::Colour top = lit ? juce::Colour(0xffff5a4a) : juce::Colour(0xffc0281e);
        const juce::Colour bottom = lit ? juce::Colour(0xffd8241a) : juce::Colour(0xff7a1410);
        g.setGradientFill(juce::ColourGradient(top, 0.0f, square.getY(), bottom, 0.0f, square.getBottom(), false));
        g.fillRoundedRectangle(square, 2.5f);
        g.setColour(lit ? juce::Colour(0xffffc0b0) : juce::Colour(0xff3c0806));
        g.drawRoundedRectangle(square, 2.5f, 1.0f);
        drawExclamation(g, square, lit ? juce::Colours::white : juce::Colour(0xfff2dcd8));
    }
    return image;
}

// Paints the shadow, the cap, its outline and the markings in that order, so only the shadow's
// lower edge shows from under the cap.
juce::Image faderHandle()
{
    auto image = blank(31, 34);
    juce::Graphics g(image);
    const juce::Rectangle<float> cap(1.0f, 1.0f, 29.0f, 32.0f);
    g.setColour(juce::Colours::black.withAlpha(0.45f));
    // Moved down by one pixel, the shadow ends at y 34, the last row of the image, which is why
    // the image is one row taller below the cap than above it.
    g.fillRoundedRectangle(cap.translated(0.0f, 1.0f), 3.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffe4e6ea), 0.0f, cap.getY(), juce::Colour(0xff8c9096), 0.0f, cap.getBottom(), false));
    g.fillRoundedRectangle(cap, 3.0f);
    g.setColour(juce::Colour(0xff50545a));
    g.drawRoundedRectangle(cap, 3.0f, 1.0f);
    // Grip ridges and the centre line that marks the value.
    for (int y : { 8, 11, 22, 25 })
    {
        // A dark row with a light row directly below it makes each ridge look raised.
        g.setColour(juce::Colours::black.withAlpha(0.25f));
        g.drawHorizontalLine(y, 5.0f, 26.0f);
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        g.drawHorizontalLine(y + 1, 5.0f, 26.0f);
    }
    g.setColour(juce::Colour(0xff202226));
    // Fills rows 16 and 17, on either side of the cap's middle at y 17.
    g.fillRect(3.0f, 16.0f, 25.0f, 2.0f);
    return image;
}

juce::Image meter()
{
    // Five lit segments two rows high, each pair parted by an almost transparent white row.
    auto image = blank(2, 14);
    for (int y = 0; y < 14; ++y)
    {
        // Rows 2, 5, 8 and 11 are gaps. With 14 rows the strip begins and ends on a lit pair, so
        // another height would cut a segment or end on a gap.
        const bool gap = y % 3 == 2;
        const auto colour = gap ? juce::Colour((juce::uint8) 255, 255, 255, (juce::uint8) 0x0c) : juce::Colour((juce::uint8) 225, 225, 225);
        // Pixels are set directly because setPixelAt() replaces a value without blending, so the
        // gap rows keep their exact alpha of 12 out of 255.
        for (int x = 0; x < 2; ++x)
            image.setPixelAt(x, y, colour);
    }
    return image;
}

// Every frame repaints the whole instrument, face and scale included, and differs from the others
// only in the needle. All angles run clockwise from upright around a pivot near the bottom of the
// face.
juce::Image vu()
{
    constexpr int side = 100, frames = 60;
    auto image = blank(side, side * frames);
    juce::Graphics g(image);
    const float pivotX = 50.0f, pivotY = 88.0f, radius = 64.0f;
    constexpr float sweep = 0.8f; // radians either side of upright
    for (int frame = 0; frame < frames; ++frame)
    {
        const float top = (float) (frame * side);
        g.saveState();
        // Confines the frame's drawing to its own cell. The clip can only shrink, so without the
        // saved state restored at the end of the loop the next frame's cell would lie outside it
        // and stay empty.
        g.reduceClipRegion(0, frame * side, side, side);

        // Face.
        const juce::Rectangle<float> face(2.0f, top + 2.0f, 96.0f, 96.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xfff6edd2), 0.0f, face.getY(), juce::Colour(0xffdccca0), 0.0f, face.getBottom(), false));
        g.fillRoundedRectangle(face, 6.0f);
        g.setColour(juce::Colour(0xff3a3226));
        g.drawRoundedRectangle(face, 6.0f, 2.0f);

        // Scale: ticks along the arc, the top fifth in red.
        for (int tick = 0; tick <= 10; ++tick)
        {
            // Spreads eleven ticks evenly from -0.8 to 0.8 radians, 0.16 apart. Ticks 0, 5 and 10
            // are the longer and thicker ones, and tick 5 stands upright.
            const float a = -sweep + 2.0f * sweep * (float) tick / 10.0f;
            const float inner = tick % 5 == 0 ? radius - 11.0f : radius - 7.0f;
            const float s = std::sin(a), c = std::cos(a);
            g.setColour(tick >= 8 ? juce::Colour(0xffc0281e) : juce::Colour(0xff3a3226));
            g.drawLine(pivotX + s * inner, top + pivotY - c * inner, pivotX + s * radius, top + pivotY - c * radius, tick % 5 == 0 ? 2.0f : 1.2f);
        }
        juce::Path arc;
        arc.addCentredArc(pivotX, top + pivotY, radius, radius, 0.0f, -sweep, sweep, true);
        g.setColour(juce::Colour(0xff3a3226));
        g.strokePath(arc, juce::PathStrokeType(1.2f));
        juce::Path red;
        // Starts at 0.6 * 0.8 = 0.48 radians, the angle of tick 8, where the ticks turn red as
        // well. Changing one of the two limits means changing the other.
        red.addCentredArc(pivotX, top + pivotY, radius + 2.0f, radius + 2.0f, 0.0f, sweep * 0.6f, sweep, true);
        g.setColour(juce::Colour(0xffc0281e));
        g.strokePath(red, juce::PathStrokeType(3.0f));

        // Needle: frame 0 rests at the left end, frame 59 at the right.
        const float a = -sweep + 2.0f * sweep * (float) frame / (float) (frames - 1);
        const float s = std::sin(a), c = std::cos(a);
        g.setColour(juce::Colour(0xff14110c));
        // Painted after the scale so that it lies on top, reaching 4 pixels past the arc; the
        // round hub then covers its lower end.
        g.drawLine(pivotX, top + pivotY, pivotX + s * (radius + 4.0f), top + pivotY - c * (radius + 4.0f), 1.6f);
        g.fillEllipse(pivotX - 5.0f, top + pivotY - 5.0f, 10.0f, 10.0f);
        g.restoreState();
    }
    return image;
}
} // namespace PictureArt
