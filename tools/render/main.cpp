// tolvane-render: renders a MIDI file through an instrument into a WAV file.
//
//   tolvane-render INSTRUMENT.kvx SONG.mid -o OUT.wav [--rate 48000] [--block 512]
//                  [--tail 2] [--all-outputs] [--realtime]
//   tolvane-render --plugin MODULE INSTRUMENT.kvx SONG.mid -o OUT.wav [options]
//   tolvane-render --plugin MODULE --state STATE SONG.mid -o OUT.wav [options]
//
// With --plugin the song plays through a built plug-in module (a .vst3 bundle
// or a VST2 .so), loaded as a host loads it and given a saved-state block.
//
// With --realtime the blocks are paced at real time and streamed samples are
// read from a cold cache (the system is asked to drop the instrument's files
// from it first), as in a live session after a restart: the render reports
// the stream fills that came late and the blocks that took longer than they
// last.

#include "KInstrument.h"
#include "PluginRenderer.h"
#include "PluginState.h"
#include "SongRenderer.h"
#include "platform/Platform.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#ifdef _WIN32
 #include <io.h>
 #define isatty _isatty
 #define fileno _fileno
#else
 #include <unistd.h>
#endif

namespace
{
int usage()
{
    std::cerr << "usage: tolvane-render [--plugin MODULE] INSTRUMENT.kvx SONG.mid -o OUT.wav [--rate HZ] [--block FRAMES] [--tail SECONDS] [--all-outputs] [--realtime]\n"
                 "       tolvane-render --plugin MODULE --state STATE SONG.mid -o OUT.wav [options]\n";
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
    juce::ScopedJuceInitialiser_GUI initialiser; // hosting a plug-in needs JUCE's message manager
    juce::StringArray positional;
    juce::String outputPath, pluginPath, statePath;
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
        else if (argument == "--realtime")
            settings.realtime = true;
        else if (argument == "--plugin")
            pluginPath = value();
        else if (argument == "--state")
            statePath = value();
        else if (argument.startsWith("-"))
            return fail("unknown option " + argument);
        else
            positional.add(argument);
    }
    const int expected = statePath.isNotEmpty() ? 1 : 2;
    if (positional.size() != expected || outputPath.isEmpty() || (statePath.isNotEmpty() && pluginPath.isEmpty()))
        return usage();
    if (settings.sampleRate < 8000.0 || settings.sampleRate > 384000.0 || settings.blockSize < 1 || settings.blockSize > 65536
        || settings.tailSeconds < 0.0)
        return fail("rate must be 8000 ... 384000, block 1 ... 65536 and tail not negative");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outputFile = cwd.getChildFile(outputPath);
    const auto songFile = cwd.getChildFile(positional[positional.size() - 1]);

    // The instrument: named on the command line, or the one a saved state names.
    juce::File instrumentFile;
    juce::MemoryBlock state;
    if (statePath.isNotEmpty())
    {
        if (! cwd.getChildFile(statePath).loadFileAsData(state))
            return fail("cannot read state " + statePath);
        StateBlock block;
        if (! readStateBlock(state.getData(), (int) state.getSize(), block) || block.instrumentPath.isEmpty())
            return fail("the state names no instrument: " + statePath);
        instrumentFile = juce::File(block.instrumentPath);
    }
    else
    {
        instrumentFile = cwd.getChildFile(positional[0]);
        state = stateForInstrument(instrumentFile);
    }

    if (! instrumentFile.existsAsFile())
        return fail("no such instrument: " + instrumentFile.getFullPathName());
    Song song;
    juce::String error;
    if (! readSong(songFile, song, error))
        return fail(error);

    // Both paths render as a host bounces a project: the instrument is in place,
    // then the engine is prepared (renderSong, prepareAgain) and plays.
    KInstrument engine;
    if (! engine.loadFile(instrumentFile.getFullPathName().toStdString()))
        return fail("cannot load instrument: " + instrumentFile.getFullPathName());

    std::unique_ptr<HostedPlugin> plugin;
    if (pluginPath.isNotEmpty())
    {
        plugin = HostedPlugin::load(cwd.getChildFile(pluginPath), settings.sampleRate, settings.blockSize, error);
        if (plugin == nullptr)
            return fail(error.isNotEmpty() ? error : "cannot load plug-in " + pluginPath);
        if (! restoreAndWait(*plugin, state, 120000))
            return fail("the plug-in did not load " + instrumentFile.getFullPathName());
        plugin->prepareAgain();
    }

    // A cold cache: the instrument's files as a fresh session finds them.
    if (settings.realtime)
    {
        platform::dropFromFileCache(instrumentFile.getFullPathName().toStdString());
        for (int g = 0; g < engine.groupCount(); ++g)
            for (int z = 0; z < engine.groupAt(g)->zoneCount(); ++z)
                if (const auto* source = engine.groupAt(g)->zoneAt(z)->source(); source != nullptr && ! source->path().empty())
                    platform::dropFromFileCache(source->path());
    }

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
        const auto progress = terminal ? std::function<void(double)>(showProgress) : std::function<void(double)>();
        const auto summary = plugin != nullptr ? renderSongThroughPlugin(*plugin, song, settings, *writer, progress)
                                               : renderSong(engine, song, settings, *writer, progress);
        writer.reset();
        if (terminal)
            std::fprintf(stderr, "\n");

        if (! partial.moveFileTo(outputFile))
        {
            partial.deleteFile();
            return fail("cannot write " + outputFile.getFullPathName());
        }
        const juce::String voices = plugin != nullptr ? juce::String() // not visible through a plug-in interface
                                                      : ", at most " + juce::String(summary.mostVoices) + " voices";
        std::printf("%s: %.2f s, peak %.2f dBFS%s, %.1fx real time\n", outputFile.getFileName().toRawUTF8(), summary.seconds,
                    summary.peakDbfs, voices.toRawUTF8(), summary.cpuSeconds > 0.0 ? summary.seconds / summary.cpuSeconds : 0.0);
        if (settings.realtime)
        {
            const juce::String late = plugin != nullptr ? juce::String("not visible through a plug-in interface")
                                                        : juce::String((juce::int64) summary.lateFills);
            std::printf("real time: %d of %d blocks ran over their %.1f ms (slowest %.2f ms); late stream fills: %s\n",
                        summary.blocksOverTime, summary.blocks, 1000.0 * settings.blockSize / settings.sampleRate, summary.slowestBlockMs,
                        late.toRawUTF8());
        }
    }
    return 0;
}
