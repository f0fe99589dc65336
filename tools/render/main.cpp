// tolvane-render: renders a MIDI file through an instrument into a WAV file.
//
//   tolvane-render INSTRUMENT.kvx SONG.mid -o OUT.wav [--rate 48000] [--block 512]
//                  [--tail 2] [--all-outputs]

#include "KInstrument.h"
#include "SongRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
int usage()
{
    std::cerr << "usage: tolvane-render INSTRUMENT.kvx SONG.mid -o OUT.wav [--rate HZ] [--block FRAMES] [--tail SECONDS] [--all-outputs]\n";
    return 2;
}

int fail(const juce::String& message)
{
    std::cerr << "tolvane-render: " << message << "\n";
    return 1;
}

void showProgress(double fraction)
{
    static int shown = -1;
    const int percent = (int) (fraction * 100.0);
    if (percent == shown)
        return;
    shown = percent;
    const int filled = percent / 4;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string((size_t) filled, '#').c_str(),
                 std::string((size_t) (25 - filled), ' ').c_str(), percent);
    std::fflush(stderr);
}
} // namespace

int main(int argc, char** argv)
{
    juce::StringArray positional;
    juce::String outputPath;
    RenderSettings settings;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument(argv[i]);
        auto value = [&]() -> juce::String { return i + 1 < argc ? juce::String(argv[++i]) : juce::String(); };
        if (argument == "-o")
            outputPath = value();
        else if (argument == "--rate")
            settings.sampleRate = value().getDoubleValue();
        else if (argument == "--block")
            settings.blockSize = value().getIntValue();
        else if (argument == "--tail")
            settings.tailSeconds = value().getDoubleValue();
        else if (argument == "--all-outputs")
            settings.allOutputs = true;
        else if (argument.startsWith("-"))
            return fail("unknown option " + argument);
        else
            positional.add(argument);
    }
    if (positional.size() != 2 || outputPath.isEmpty())
        return usage();
    if (settings.sampleRate < 8000.0 || settings.sampleRate > 384000.0 || settings.blockSize < 1 || settings.blockSize > 65536
        || settings.tailSeconds < 0.0)
        return fail("rate must be 8000 ... 384000, block 1 ... 65536 and tail not negative");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto instrumentFile = cwd.getChildFile(positional[0]);
    const auto songFile = cwd.getChildFile(positional[1]);
    const auto outputFile = cwd.getChildFile(outputPath);

    if (! instrumentFile.existsAsFile())
        return fail("no such instrument: " + instrumentFile.getFullPathName());
    Song song;
    juce::String error;
    if (! readSong(songFile, song, error))
        return fail(error);

    KInstrument engine;
    engine.setSampleRate((float) settings.sampleRate);
    if (! engine.loadFile(instrumentFile.getFullPathName().toStdString()))
        return fail("cannot load instrument: " + instrumentFile.getFullPathName());

    // Written beside the target and renamed at the end: no partial WAV is left.
    const auto partial = outputFile.getSiblingFile(outputFile.getFileName() + ".part");
    partial.deleteFile();
    {
        std::unique_ptr<juce::FileOutputStream> stream(partial.createOutputStream());
        if (stream == nullptr || ! stream->openedOk())
            return fail("cannot write " + outputFile.getFullPathName());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), settings.sampleRate, settings.allOutputs ? 32 : 2, 32, {}, 0));
        if (writer == nullptr)
            return fail("cannot write " + outputFile.getFullPathName());
        stream.release(); // the writer owns it now

        const bool terminal = isatty(fileno(stderr)) != 0;
        const auto summary = renderSong(engine, song, settings, *writer, terminal ? showProgress : std::function<void(double)>());
        writer.reset();
        if (terminal)
            std::fprintf(stderr, "\n");

        if (! partial.moveFileTo(outputFile))
        {
            partial.deleteFile();
            return fail("cannot write " + outputFile.getFullPathName());
        }
        std::printf("%s: %.2f s, peak %.2f dBFS, at most %d voices, %.1fx real time\n",
                    outputFile.getFileName().toRawUTF8(), summary.seconds, summary.peakDbfs, summary.mostVoices,
                    summary.cpuSeconds > 0.0 ? summary.seconds / summary.cpuSeconds : 0.0);
    }
    return 0;
}
