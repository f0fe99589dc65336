// Player layouts built to hurt, each up to 50 MB with its pictures: every one
// is drawn or refused. Reports seconds per layout (parse, pictures, controls,
// a refresh and a full-size drawing) and the process's peak memory; run one
// case at a time (--benchmark_filter) for each case's own peak.

#include "CPlayerGUI.h"
#include "InflatingPng.h"
#include "JpegWriter.h"
#include "KInstrument.h"
#include "LayoutLimits.h"
#include "PictureDecoding.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

namespace
{
constexpr size_t fiftyMegabytes = 50u << 20;

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

std::string repeatedTo(const std::string& part, size_t size)
{
    std::string out;
    out.reserve(size + part.size());
    while (out.size() + part.size() <= size)
        out += part;
    return out;
}

std::string encoded(const juce::MemoryBlock& bytes)
{
    return bytes.toBase64Encoding().toStdString();
}

juce::MemoryBlock png(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

std::string layoutFor(int kind)
{
    switch (kind)
    {
        case 0: return "<player>" + repeatedTo("<a>", fiftyMegabytes) + "</player>";
        case 1: return "<player>" + repeatedTo("<knob/>", fiftyMegabytes) + "</player>";
        case 2: return "<player " + repeatedTo("a=\"1\" ", fiftyMegabytes) + "/>";
        case 3: return "<player><label 8=\"" + std::string(fiftyMegabytes, 'x') + "\"/></player>";
        case 4: return "<player>" + repeatedTo("&#65;&amp;text ", fiftyMegabytes) + "</player>";
        case 5: return "<player><!--" + std::string(fiftyMegabytes, '-').replace(0, 1, "x") + "x--></player>";
        case 6:
        {
            // The most a layout may hold: the largest panel, every control it
            // may have (labels full of text, knobs with distinct 1000-digit
            // masks) and 32 distinct filmstrips of 256 frames (the pixels it
            // may have), each used, the controls covering what they may.
            std::string layout = "<player width=\"2048\" height=\"2048\"><images>";
            for (int i = 0; i < 32; ++i)
                layout += "<" + std::to_string(i) + ">" + encoded(png(64, 64 * 256, juce::Colour((juce::uint32) (0xff000000u | (unsigned) i * 7919u)))) + "</" + std::to_string(i) + ">";
            layout += "</images>";
            for (int i = 0; i < 1000; ++i)
                layout += "<label x=\"" + std::to_string(i % 30 * 68) + "\" y=\"" + std::to_string(i / 30 * 60) + "\" width=\"68\" height=\"20\" 8=\""
                        + std::string(4000, 'w') + "\"/><knob x=\"" + std::to_string(i % 30 * 68) + "\" y=\"" + std::to_string(i / 30 * 60 + 20)
                        + "\" 1=\"" + std::to_string(i % 32) + "\" 11=\"256\" 2=\"101\" 9=\"" + std::to_string(i + 1) + std::string(999, '7') + "\"/>";
            return layout + "</player>";
        }
        // The costliest JPEG allowed: the largest, with as many scans as a
        // picture may have (each a pass over the whole picture).
        case 7: return "<player width=\"2048\" height=\"2048\"><images><1>" + encoded(writeProgressiveGreyJpeg(4096, picture_decoding::maximumJpegScans)) + "</1></images><knob 1=\"1\"/></player>";
        case 8:
        {
            // One picture entry of 50 MB of text: a PNG that claims a small
            // picture and carries a huge ancillary chunk.
            auto bytes = png(8, 8, juce::Colours::red);
            juce::MemoryBlock padded(bytes.getData(), 33); // signature and IHDR
            const juce::uint32 length = (juce::uint32) (fiftyMegabytes * 3 / 4 - 64);
            const juce::uint8 header[] = { (juce::uint8) (length >> 24), (juce::uint8) (length >> 16), (juce::uint8) (length >> 8),
                                           (juce::uint8) length, 't', 'E', 'X', 't' };
            padded.append(header, sizeof header);
            padded.append(std::string(length, 'p').data(), length);
            padded.append("\0\0\0\0", 4); // a wrong checksum: a damaged picture
            padded.append(static_cast<const char*>(bytes.getData()) + 33, bytes.getSize() - 33);
            return "<player><images><1>" + encoded(padded) + "</1></images><knob 1=\"1\"/></player>";
        }
        case 9:
        {
            // Three 16 x 16 pictures whose data inflates to a gigabyte each,
            // on three knobs and as the background would be.
            const auto bomb = encoded(writeInflatingPng(16, size_t(1) << 30));
            return "<player><images><1>" + bomb + "</1><2>" + bomb + "</2><3>" + bomb
                 + "</3></images><knob 1=\"1\"/><knob 1=\"2\"/><knob 1=\"3\"/></player>";
        }
        case 10:
        {
            // Every element the limits allow, each with every attribute it may have.
            std::string attributes;
            for (int a = 0; a < 256; ++a)
                attributes += " a" + std::to_string(a) + "=\"" + std::to_string(a) + "\"";
            return "<player>" + repeatedTo("<x" + attributes + "/>", 4094 * (attributes.size() + 4)) + "</player>";
        }
        default: return {};
    }
}

const char* const kindNames[] = { "deep nesting", "flat elements", "attributes", "one huge text", "entities and text",
                                  "comment", "the most allowed", "slowest JPEG", "huge picture entry", "inflating pictures",
                                  "every element with every attribute" };

void BM_HostileLayout(benchmark::State& state)
{
    static const juce::ScopedJuceInitialiser_GUI gui;
    KInstrument engine;
    engine.layout = layoutFor((int) state.range(0));
    state.SetLabel(kindNames[state.range(0)]);
    bool refused = false;
    for (auto _ : state)
    {
        CPlayerGUI panel(&engine, nullptr);
        panel.showAlerts = false;
        panel.loadLayout();
        panel.refreshControls();
        refused = panel.layoutErrorTitle.isNotEmpty();
        if (! refused && panel.getWidth() > 0 && panel.getHeight() > 0)
            benchmark::DoNotOptimize(panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f));
    }
    state.counters["megabytes"] = (double) engine.layout.size() / (1 << 20);
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
}
BENCHMARK(BM_HostileLayout)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

namespace
{
// A full repaint of the largest panel a layout may have (2048 x 2048), its
// background a 4096 x 4096 picture stretched over it, and controls of one kind
// covering as much as they may (twice the panel's area): 0 image knobs, 1
// plain knobs, 2 labels full of text, 3 keyboards, 4 image buttons, 5 labels
// full of text at the largest font, 6 text buttons full of text. The first
// paint draws the background once; the timed repaints are what the editor
// does whenever the panel is drawn again.
void BM_LargestPanelRepaint(benchmark::State& state)
{
    static const juce::ScopedJuceInitialiser_GUI gui;
    const int kind = (int) state.range(0);
    using namespace layout_limits;
    const int side = 2048;
    static_assert((juce::int64) side * side == maximumPanelPixels);
    KInstrument engine;
    const auto picture = png(4096, 4096, juce::Colours::darkslategrey);
    engine.image.assign(static_cast<const char*>(picture.getData()), static_cast<const char*>(picture.getData()) + picture.getSize());
    std::string layout = "<player width=\"2048\" height=\"2048\"><images><1>" + encoded(png(side, side, juce::Colours::teal.withAlpha(0.5f)))
                       + "</1><2>" + encoded(png(2 * side, side, juce::Colours::orange.withAlpha(0.5f))) + "</2></images>";
    for (int i = 0; i < maximumControlAreaMultiple; ++i)
    {
        const char* tags[] = { "<knob 1=\"1\"/>", "<knob width=\"2048\" height=\"2048\"/>",
                               "<label width=\"2048\" height=\"2048\" 7=\"14\" 8=\"", "<keyboard width=\"2048\" height=\"2048\"/>",
                               "<Button 1=\"2\" width=\"2048\" height=\"2048\"/>",
                               "<label width=\"2048\" height=\"2048\" 7=\"10000\" 8=\"",
                               "<Button width=\"2048\" height=\"2048\" 8=\"" };
        layout += tags[kind];
        if (kind == 2 || kind == 5 || kind == 6)
            layout += std::string(maximumTextLength, 'w') + "\"/>";
    }
    engine.layout = layout + "</player>";
    CPlayerGUI panel(&engine, nullptr);
    panel.showAlerts = false;
    panel.loadLayout();
    panel.refreshControls();
    juce::Image canvas(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g(canvas);
        panel.paintEntireComponent(g, true);
    }
    for (auto _ : state)
    {
        juce::Graphics g(canvas);
        panel.paintEntireComponent(g, true);
    }
    state.counters["refused"] = panel.layoutErrorTitle.isNotEmpty() ? 1 : 0;
}
BENCHMARK(BM_LargestPanelRepaint)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
