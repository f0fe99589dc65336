// Player layouts built to hurt, each up to 50 MB with its pictures: every one
// is drawn or refused. Reports seconds per layout (parse, pictures, controls,
// a refresh and a full-size drawing) and the process's peak memory; run one
// case at a time (--benchmark_filter) for each case's own peak.

#include "CPlayerGUI.h"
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
            // may have (labels and knobs, distinct 1000-digit masks) and 128
            // distinct 512 x 512 pictures (the pixels it may have), each used.
            std::string layout = "<player width=\"4096\" height=\"4096\"><images>";
            for (int i = 0; i < 128; ++i)
                layout += "<" + std::to_string(i) + ">" + encoded(png(512, 512, juce::Colour((juce::uint32) (0xff000000u | (unsigned) i * 7919u)))) + "</" + std::to_string(i) + ">";
            layout += "</images>";
            for (int i = 0; i < 1000; ++i)
                layout += "<label x=\"" + std::to_string(i % 60 * 68) + "\" y=\"" + std::to_string(i / 60 * 120) + "\" width=\"68\" 8=\""
                        + std::string(4000, 'w') + "\"/><knob x=\"" + std::to_string(i % 60 * 68) + "\" y=\"" + std::to_string(i / 60 * 120 + 60)
                        + "\" 1=\"" + std::to_string(i % 128) + "\" 2=\"101\" 9=\"" + std::to_string(i + 1) + std::string(999, '7') + "\"/>";
            return layout + "</player>";
        }
        // The costliest JPEG allowed: the largest, with as many scans as a
        // picture may have (each a pass over the whole picture).
        case 7: return "<player width=\"4096\" height=\"4096\"><images><1>" + encoded(writeProgressiveGreyJpeg(4096, picture_decoding::maximumJpegScans)) + "</1></images><knob 1=\"1\"/></player>";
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
        default: return {};
    }
}

const char* const kindNames[] = { "deep nesting", "flat elements", "attributes", "one huge text", "entities and text",
                                  "comment", "the most allowed", "slowest JPEG", "huge picture entry" };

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
BENCHMARK(BM_HostileLayout)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
