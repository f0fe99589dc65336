/*
 * Paints an instrument panel with JUCE's software renderer and builds the text document that
 * places the live controls over it. background() and layout() both read the tables knobs, lamps
 * and lists, so a control moved there moves in the painted captions and in the document alike. The
 * fader, the meters and the two text labels have literal coordinates in both functions instead,
 * and those have to be kept in step by hand. layout() draws the knob strips, the lamp and the
 * meter bar itself and embeds them as PNG data under ids 1 to 5, which its control elements then
 * quote.
 */
#include "DemoPanelArt.h"

#include <cmath>

namespace DemoPanelArt
{
namespace
{
const juce::Colour bodyTop(0xff2b3340), bodyBottom(0xff161a21), bandTop(0xff2a6f97), bandBottom(0xff1d4f6e);
const juce::Colour ink(0xffdfe6ee), dimInk(0xff8b97a6), well(0xff0c1015), amber(0xffffb347), glow(0xff5fd0ff);

// The image starts fully transparent, so whatever a caller leaves unpainted stays see-through,
// such as the corners around a lamp. The software image type keeps the drawing off the platform's
// native renderer.
juce::Image blank(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Where the controls sit (shared by the picture and the layout).
struct Place { int x, y; const char* caption; };
// layout() passes this size to knobStrip() as a literal 56, and as 112 for the double-density
// strip, so a change here has to be repeated there.
constexpr int knobSize = 56;
// The coordinates are the top left corner of a control, not its centre. The order of the entries
// in all three tables counts too, because layout() pairs them by index with its own number arrays.
const Place knobs[] = { { 40, 138, "GAIN" }, { 120, 138, "PAN" }, { 220, 138, "ATTACK" }, { 300, 138, "RELEASE" },
                        { 400, 138, "CUTOFF" }, { 480, 138, "REVERB" } };
const Place lamps[] = { { 40, 232, "DRIVE" }, { 110, 232, "CABINET" }, { 180, 232, "DELAY" }, { 250, 232, "CHORUS" },
                        { 320, 232, "REVERB" } };
const Place lists[] = { { 400, 232, "QUALITY" }, { 400, 270, "PLAY" }, { 500, 232, "DELAY TIME" } };

// Leaves its colour and font set on the graphics context, so a caller has to choose its colour
// again before it draws the next shape.
void caption(juce::Graphics& g, const char* text, juce::Rectangle<int> area, juce::Colour colour = dimInk)
{
    g.setColour(colour);
    g.setFont(juce::Font(10.5f, juce::Font::bold));
    g.drawText(text, area, juce::Justification::centred);
}

// Wraps a picture as an element named after its id. The text comes from JUCE's own MemoryBlock
// encoding, which puts the byte count and a dot first and is not standard Base64, so a reader
// needs the matching fromBase64Encoding().
juce::String embedded(int id, const juce::Image& image, bool doubleDensity = false)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return "<" + juce::String(id) + (doubleDensity ? " 2x=\"1\"" : "") + ">" + out.getMemoryBlock().toBase64Encoding() + "</"
           + juce::String(id) + ">";
}
} // namespace

juce::Image background()
{
    auto image = blank(width, height);
    juce::Graphics g(image);
    g.setGradientFill(juce::ColourGradient(bodyTop, 0, 0, bodyBottom, 0, (float) height, false));
    g.fillAll();

    // Title band.
    g.setGradientFill(juce::ColourGradient(bandTop, 0, 0, bandBottom, 0, 56, false));
    g.fillRect(0, 0, width, 56);
    g.setColour(amber);
    g.fillRect(0, 56, width, 2);
    g.setColour(ink);
    g.setFont(juce::Font(28.0f, juce::Font::bold));
    g.drawText("TOLVANE DEMO", juce::Rectangle<int>(24, 8, 400, 40), juce::Justification::centredLeft);
    g.setFont(juce::Font(12.0f));
    g.setColour(ink.withAlpha(0.7f));
    g.drawText("SYNTHESISED KEYS  /  SOFT & BRIGHT LAYERS", juce::Rectangle<int>(260, 8, 330, 40), juce::Justification::centredLeft);

    // Display window for the instrument and its groups.
    const juce::Rectangle<float> display(24.0f, 70.0f, 560.0f, 50.0f);
    g.setColour(well);
    g.fillRoundedRectangle(display, 6.0f);
    g.setColour(glow.withAlpha(0.35f));
    g.drawRoundedRectangle(display, 6.0f, 1.0f);
    // Both captions share their top and height with the labels in layout(), 74 and 96 at 18 high.
    // They end at x 82, and the labels begin at 90.
    caption(g, "PATCH", { 32, 74, 50, 18 });
    caption(g, "LAYERS", { 32, 96, 50, 18 });

    // Knob wells.
    for (const auto& k : knobs)
    {
        g.setColour(well.withAlpha(0.8f));
        // The well is 68 across and starts 6 pixels up and left of the knob, which leaves an even
        // rim of 6 around it.
        g.fillEllipse((float) k.x - 6, (float) k.y - 6, knobSize + 12.0f, knobSize + 12.0f);
        // Widening the area by 20 on both sides keeps its middle on the knob's middle: for GAIN it
        // runs from 20 to 116, centred on 68, which is 40 + 28.
        caption(g, k.caption, { k.x - 20, k.y + knobSize + 6, knobSize + 40, 14 });
    }
    // Section headings and dividers.
    caption(g, "OUTPUT", { 40, 126, 136, 10 }, amber);
    caption(g, "ENVELOPE", { 220, 126, 136, 10 }, amber);
    caption(g, "TONE", { 400, 126, 136, 10 }, amber);
    caption(g, "EFFECTS", { 40, 220, 340, 10 }, amber);
    g.setColour(juce::Colours::white.withAlpha(0.08f));
    for (const int x : { 196, 376, 572 })
        g.drawVerticalLine(x, 130.0f, 290.0f);
    for (const auto& l : lamps)
        caption(g, l.caption, { l.x - 10, l.y + 24, 76, 14 });
    for (const auto& l : lists)
        caption(g, l.caption, { l.x, l.y - 12, 90, 12 });

    // Output section: fader slot and meter bezels.
    caption(g, "LEVEL", { 600, 66, 60, 12 }, amber);
    g.setColour(well);
    // The slot is centred on x 617, the middle of the fader that layout() puts at x 601 with width
    // 32.
    g.fillRoundedRectangle(612.0f, 82.0f, 10.0f, 150.0f, 4.0f);
    // The bezel leaves 2 pixels around the pair of meters in layout(), which cover 662 to 676 and
    // 680 to 694, from y 82 to 232.
    g.fillRoundedRectangle(660.0f, 80.0f, 36.0f, 154.0f, 4.0f);
    caption(g, "L   R", { 660, 236, 36, 12 });
    caption(g, "SWITCH", { 596, 252, 150, 12 }, amber);
    return image;
}

// Draws the frames from the lowest value to the highest, left to right or top to bottom. All
// measures are fractions of the frame size, so the strip at 112 shows the same knob as the one at
// 56 with twice the detail.
juce::Image knobStrip(int frames, int size, bool vertical)
{
    auto image = blank(vertical ? size : size * frames, vertical ? size * frames : size);
    juce::Graphics g(image);
    const float s = (float) size;
    const float start = juce::MathConstants<float>::pi * 1.25f, sweep = juce::MathConstants<float>::pi * 1.5f;
    for (int i = 0; i < frames; ++i)
    {
        const float x = vertical ? 0.0f : s * i, y = vertical ? s * i : 0.0f;
        // Dividing by frames - 1 makes the last frame reach exactly 1: of 64 frames, frame 0 gives
        // 0 and frame 63 gives 1. A single frame would divide by zero, so it is given 0.
        const float value = frames > 1 ? (float) i / (float) (frames - 1) : 0.0f;
        const juce::Rectangle<float> area(x, y, s, s);
        const auto centre = area.getCentre();
        // Half of the stroke width, 0.03 of the size, lies outside this radius. The ring therefore
        // ends 0.45 from the centre and stays inside its own frame, which matters because no clip
        // separates the frames.
        const float radius = s * 0.42f;
        // Track and lit arc.
        juce::Path track, lit;
        track.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, -start + juce::MathConstants<float>::twoPi, -start + juce::MathConstants<float>::twoPi + sweep, true);
        g.setColour(juce::Colours::white.withAlpha(0.12f));
        g.strokePath(track, juce::PathStrokeType(s * 0.06f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        if (value > 0.0f)
        {
            lit.addCentredArc(centre.x, centre.y, radius, radius, 0.0f, -start + juce::MathConstants<float>::twoPi,
                              -start + juce::MathConstants<float>::twoPi + sweep * value, true);
            g.setColour(glow);
            g.strokePath(lit, juce::PathStrokeType(s * 0.06f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        // Cap with a pointer.
        const float cap = s * 0.32f;
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff59626f), centre.x, centre.y - cap, juce::Colour(0xff252a31), centre.x,
                                               centre.y + cap, false));
        g.fillEllipse(centre.x - cap, centre.y - cap, cap * 2, cap * 2);
        // Angles run clockwise from upright. Value 0 gives -135 degrees (lower left), 0.5 points
        // straight up and 1 gives +135 degrees (lower right).
        const float angle = -juce::MathConstants<float>::pi * 0.75f + sweep * value;
        // The cosine is subtracted because y grows downwards. The tip stops at 0.8 of the cap's
        // radius, so the pointer stays on the cap.
        const juce::Point<float> tip(centre.x + std::sin(angle) * cap * 0.8f, centre.y - std::cos(angle) * cap * 0.8f);
        g.setColour(ink);
        g.drawLine({ centre.getPointOnCircumference(cap * 0.25f, angle), tip }, s * 0.045f);
    }
    return image;
}

// Two frames of 56 by 22 side by side, the same size as the effect buttons in layout(); the second
// one is lit.
juce::Image lamp()
{
    auto image = blank(112, 22);
    juce::Graphics g(image);
    for (int frame = 0; frame < 2; ++frame)
    {
        const juce::Rectangle<float> area(frame * 56.0f + 2.0f, 2.0f, 52.0f, 18.0f);
        g.setColour(juce::Colour(0xff20262e));
        g.fillRoundedRectangle(area, 4.0f);
        g.setColour(frame == 1 ? amber : juce::Colour(0xff4a4f57));
        // The bar is 20 by 6 pixels in the middle of the 52 by 18 body. The glow painted after it
        // in the lit frame is 32 by 12, so it shows as a halo around the bar.
        g.fillRoundedRectangle(area.reduced(16.0f, 6.0f), 2.0f);
        if (frame == 1)
        {
            g.setColour(amber.withAlpha(0.25f));
            g.fillRoundedRectangle(area.reduced(10.0f, 3.0f), 4.0f);
        }
        g.setColour(juce::Colours::black.withAlpha(0.5f));
        g.drawRoundedRectangle(area, 4.0f, 1.0f);
    }
    return image;
}

juce::Image meterBar()
{
    auto image = blank(14, 150);
    juce::Graphics g(image);
    // Segments repeat every 5 rows but fill only 4, so a transparent row follows each of the 30
    // segments.
    for (int y = 0; y < 150; y += 5)
    {
        const float fromTop = (float) y / 150.0f;
        // The colour depends on a segment's top row: rows 0 to 20 give 5 red segments, 25 to 50
        // give 6 amber ones and 55 to 145 give 19 green ones.
        const auto colour = fromTop < 0.15f ? juce::Colour(0xffff5a4f) : fromTop < 0.35f ? amber : juce::Colour(0xff63d471);
        g.setColour(colour);
        g.fillRect(0, y, 14, 4);
    }
    return image;
}

juce::String layout()
{
    // These ids are what the controls below quote as their picture, so renumbering one means
    // changing knobImages or the literal 4 and 5 in the button and meter elements.
    juce::String images = "<images>" + embedded(1, knobStrip(64, 56, false)) + embedded(2, knobStrip(64, 56, true))
                          + embedded(3, knobStrip(64, 112, false), true) + embedded(4, lamp()) + embedded(5, meterBar())
                          + "</images>";
    juce::String controls;
    // One entry for each knob, in the order of the table. The loop runs to the size of knobs, so a
    // knob added there without an entry in both arrays would read past their end.
    const int knobFunctions[] = { 2, 3, 101, 104, 10, 414 };
    // Between them the knobs use all three strips: ATTACK and RELEASE take the vertical one,
    // CUTOFF the double-density one and the others the plain horizontal one.
    const int knobImages[] = { 1, 1, 2, 2, 3, 1 };
    for (size_t i = 0; i < std::size(knobs); ++i)
        controls << "<knob x=\"" << knobs[i].x << "\" y=\"" << knobs[i].y << "\" 1=\"" << knobImages[i] << "\" 11=\"64\" 2=\""
                 << knobFunctions[i] << "\"/>\n";
    // Matched by index with lamps, so this array has to grow and be reordered together with it.
    const int effects[] = { 200, 204, 201, 202, 203 };
    for (size_t i = 0; i < std::size(lamps); ++i)
        controls << "<button x=\"" << lamps[i].x << "\" y=\"" << lamps[i].y << "\" width=\"56\" height=\"22\" 1=\"4\" 3=\"1\" 2=\""
                 << effects[i] << "\"/>\n";
    const int listFunctions[] = { 1, 3, 200 };
    for (size_t i = 0; i < std::size(lists); ++i)
        controls << "<combo x=\"" << lists[i].x << "\" y=\"" << lists[i].y << "\" width=\"90\" height=\"20\" 2=\"" << listFunctions[i]
                 << "\" 16780132=\"ff0c1015\" 16780388=\"ff3d6f8f\" 16779876=\"ffdfe6ee\" 16780900=\"ff5fd0ff\"/>\n";
    controls << "<label x=\"90\" y=\"74\" width=\"300\" height=\"18\" 2=\"1\" 7=\"14\" 16777957=\"ffdfe6ee\"/>\n"
                "<label x=\"90\" y=\"96\" width=\"480\" height=\"18\" 2=\"3\" 7=\"13\" 16777957=\"ff5fd0ff\"/>\n"
                "<fader x=\"601\" y=\"80\" width=\"32\" height=\"156\" 2=\"100\"/>\n"
                "<meter x=\"662\" y=\"82\" width=\"14\" height=\"150\" 1=\"5\" 2=\"1\" 4=\"-48,0\"/>\n"
                "<meter x=\"680\" y=\"82\" width=\"14\" height=\"150\" 1=\"5\" 2=\"2\" 4=\"-48,0\"/>\n"
                "<vu x=\"700\" y=\"8\" width=\"40\" height=\"40\" 2=\"33\"/>\n"
                "<button x=\"600\" y=\"266\" width=\"70\" height=\"22\" 2=\"10\" 10=\"24\" 8=\"Soft\" 16777572=\"ff2b3340\"/>\n"
                "<button x=\"676\" y=\"266\" width=\"70\" height=\"22\" 2=\"10\" 10=\"25\" 8=\"Bright\" 16777572=\"ff2b3340\"/>\n"
                "<keyboard x=\"10\" y=\"296\" width=\"740\" height=\"40\" 4=\"36,96\" 3=\"1\"/>\n";
    // The size comes from the same constants as background(), so positions in the document and in
    // the painted panel share one coordinate system.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<player width=\"" + juce::String(width) + "\" height=\"" + juce::String(height)
           + "\" website=\"https://example.org/tolvane\">\n" + images + "\n" + controls + "</player>";
}
} // namespace DemoPanelArt
