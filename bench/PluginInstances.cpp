// Memory of several instances of a built plug-in module hosted in one process,
// each loading the same instrument, as a project with many tracks of one
// instrument does: the process's resident memory before the first instance
// and after 1, 4, 16 ... instances have loaded the instrument and played one
// silent block each.
//
//   tolvane_plugin_instances MODULE INSTRUMENT.kvx [COUNT ...]   (default 1 4 16)
//
// Prints one line per count: resident MB above the start, and that per instance.

#include "PluginRenderer.h"
#include "ProcessMemory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: tolvane_plugin_instances MODULE INSTRUMENT.kvx [COUNT ...]\n");
        return 2;
    }
    std::vector<int> counts;
    for (int a = 3; a < argc; ++a)
        counts.push_back(std::atoi(argv[a]));
    if (counts.empty())
        counts = { 1, 4, 16 };

    juce::ScopedJuceInitialiser_GUI initialiser; // hosting a plug-in needs JUCE's message manager
    const juce::File module(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const juce::File instrument(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    const auto state = stateForInstrument(instrument);

    const double start = residentMegabytes();
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (const int count : counts)
    {
        while ((int) plugins.size() < count)
        {
            juce::String error;
            auto plugin = HostedPlugin::load(module, 48000.0, 512, error);
            if (plugin == nullptr)
            {
                std::fprintf(stderr, "tolvane_plugin_instances: %s\n", error.toRawUTF8());
                return 1;
            }
            if (! restoreAndWait(*plugin, state, 120000))
            {
                std::fprintf(stderr, "tolvane_plugin_instances: the instrument did not load\n");
                return 1;
            }
            buffer.clear();
            plugin->process(buffer, midi);
            plugins.push_back(std::move(plugin));
        }
        const double added = residentMegabytes() - start;
        std::printf("instances %d resident_mb %.1f per_instance_mb %.2f\n", count, added, added / count);
        std::fflush(stdout);
    }
    return 0;
}
