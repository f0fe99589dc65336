// A load whose zones all miss their samples where they are named, the samples
// lying in the instrument's folder behind 85,000 other entries: the plug-in
// finds each one by name. Reports seconds per load (through the processor, as
// a host loads an instrument) and how many zones loaded.

#include "CKLV.h"
#include "KvxWriter.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_MissingSamplesFoundLate(benchmark::State& state)
{
    static const juce::ScopedJuceInitialiser_GUI gui;
    const int zones = (int) state.range(0);
    const int otherEntries = 85000;
    const auto folder = juce::File::createTempFile("missing-samples");
    folder.createDirectory();
    // The samples lie one folder down: the breadth-first search meets every
    // other entry of the instrument's folder first.
    const auto samples = folder.getChildFile("found late");
    samples.createDirectory();
    for (int i = 0; i < otherEntries; ++i)
        folder.getChildFile("other " + juce::String(i)).create();
    WavDescription wav;
    wav.samples.assign(64, 0.25);
    KvxDescription d;
    d.groups.resize(1);
    setGroupDefaults(d.groups[0].record);
    for (int i = 0; i < zones; ++i)
    {
        const auto name = "sample " + std::to_string(i) + ".wav";
        writeWav(samples.getChildFile(name).getFullPathName().toStdString(), wav);
        KvxZoneEntry zone;
        zone.reference = "moved away\\" + name;
        zone.record.lowKey = 0;
        zone.record.highKey = 127;
        zone.record.highVelocity = 127;
        d.groups[0].zones.push_back(zone);
    }
    std::string error;
    const auto instrument = folder.getChildFile("late.kvx").getFullPathName();
    writeKvx(instrument.toStdString(), d, error);

    int loaded = 0;
    for (auto _ : state)
    {
        CKLV processor;
        processor.loadInstrument(-1, instrument, {}, false);
        do
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        while (processor.isLoading || processor.loadPool.getNumJobs() > 0);
        loaded = processor.engine.groupAt(0) != nullptr ? processor.engine.groupAt(0)->zoneCount() : 0;
    }
    state.counters["zones_loaded"] = loaded;
    folder.deleteRecursively();
}
BENCHMARK(BM_MissingSamplesFoundLate)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace
