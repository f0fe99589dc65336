// Loading an instrument of many small groups: 5000 groups of 2 zones each (one
// key range split by velocity), the zones playing one short sample held whole,
// embedded once in the file or as one WAV beside it. What a group costs when it
// holds little: seconds per load and the process's peak resident memory (run
// one benchmark per process for a meaningful peak:
// --benchmark_filter=BM_LoadManyGroups/embedded).

#include "KInstrument.h"
#include "KvxWriter.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace
{
constexpr int groupCount = 5000;
constexpr int sampleFrames = 1000;

class ManyGroups
{
public:
    ManyGroups()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("tolvane-groups", "", false);
        folder.createDirectory();
        const auto wavPath = folder.getChildFile("tone.wav").getFullPathName().toStdString();
        WavDescription wav;
        for (int f = 0; f < sampleFrames; ++f)
            wav.samples.push_back(0.5 * std::sin(f * 0.05));
        writeWav(wavPath, wav);

        for (const bool embedded : { false, true })
        {
            KvxDescription d;
            d.samplesEmbedded = embedded;
            d.record.storedDiskStreaming = 0;
            for (int g = 0; g < groupCount; ++g)
            {
                KvxGroupEntry group;
                setGroupDefaults(group.record);
                group.name = "Group " + std::to_string(g);
                for (const auto& [low, high] : { std::pair { 0, 63 }, std::pair { 64, 127 } })
                {
                    KvxZoneEntry zone;
                    zone.reference = "tone.wav";
                    zone.wavPath = wavPath;
                    zone.record.lowKey = g % 100;
                    zone.record.highKey = g % 100 + 27;
                    zone.record.lowVelocity = low;
                    zone.record.highVelocity = high;
                    zone.record.rootKey = 60;
                    zone.record.sampleEnd = sampleFrames - 1;
                    zone.record.releaseMs = 100.0f;
                    group.zones.push_back(zone);
                }
                d.groups.push_back(group);
            }
            std::string error;
            if (! writeKvx(path(embedded), d, error))
                std::fprintf(stderr, "fixture: %s\n", error.c_str());
        }
    }

    ~ManyGroups() { folder.deleteRecursively(); }

    std::string path(bool embedded) const
    {
        return folder.getChildFile(embedded ? "embedded.kvx" : "disk.kvx").getFullPathName().toStdString();
    }

private:
    juce::File folder;
};

void loadManyGroups(benchmark::State& state, bool embedded)
{
    static const ManyGroups fixture;
    const auto path = fixture.path(embedded);
    KInstrument engine;
    for (auto _ : state)
        if (! engine.loadFile(path))
            state.SkipWithError("the instrument did not load");

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["groups"] = engine.groupCount();
    state.counters["file_MB"] = (double) juce::File(path).getSize() / 1e6;
    state.counters["peak_RSS_MiB"] = (double) usage.ru_maxrss / 1024.0;
}
} // namespace

BENCHMARK_CAPTURE(loadManyGroups, BM_LoadManyGroups/embedded, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(loadManyGroups, BM_LoadManyGroups/disk, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
