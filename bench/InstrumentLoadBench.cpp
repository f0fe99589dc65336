// Loading a large instrument from the page cache: 1000 zones of 3-second 16-bit
// stereo samples at 48 kHz, embedded and on disk, streamed and held whole.
// Reports seconds per load and the memory the loaded instrument holds.
//
// The fixture (about 1.2 GB of WAV and .kvx files) is written once into a
// temporary folder and removed when the program ends.

#include "KInstrument.h"
#include "KvxWriter.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cstdio>
#include <sys/resource.h>

namespace
{
// At 144000 stereo frames of 16 bits, a zone's sample is 576000 bytes, so a thousand held whole
// take about 576 MB.
constexpr int zoneCount = 1000;
constexpr int sampleRate = 48000;
constexpr int sampleFrames = 3 * sampleRate;

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0; // ru_maxrss is in kilobytes
}

// The constructor writes the WAVs and four instruments, one for each pairing of embedded or on
// disk with streamed or whole. The object owns the folder, and its destructor deletes everything
// in it.
class Fixture
{
public:
    Fixture()
    {
        // A name not yet taken keeps two runs at the same time out of each other's files.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("tolvane-bench", "", false);
        folder.createDirectory();

        WavDescription wav;
        wav.channels = 2;
        wav.sampleRate = sampleRate;
        wav.hasSampler = true;
        wav.loops = { { sampleFrames / 2, sampleFrames - 1000 } };
        wav.samples.resize((size_t) sampleFrames * 2);
        // Encoded once and written under a thousand names, so the files have equal contents but
        // distinct paths.
        const auto bytes = [&]
        {
            for (size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = 0.5 * std::sin((double) i * 0.01);
            return makeWav(wav);
        }();

        // The order matters: false comes first in both loops, so the first pass writes the WAVs
        // that the other three variants refer to.
        for (const bool embedded : { false, true })
            for (const bool streaming : { false, true })
            {
                KvxDescription d;
                d.samplesEmbedded = embedded;
                d.record.storedDiskStreaming = streaming ? 1 : 0;
                KvxGroupEntry group;
                setGroupDefaults(group.record);
                group.name = "All";
                for (int z = 0; z < zoneCount; ++z)
                {
                    const auto name = "s" + std::to_string(z) + ".wav";
                    const auto path = folder.getChildFile(name).getFullPathName().toStdString();
                    if (! embedded && ! streaming)
                        writeFileBytes(path, bytes); // written once, used by every variant
                    KvxZoneEntry zone;
                    zone.reference = name;
                    zone.wavPath = path;
                    // Each zone covers one key. As 1000 = 7 x 128 + 104, keys 0 to 103 get eight
                    // zones and the rest seven.
                    zone.record.lowKey = z % 128;
                    zone.record.highKey = z % 128;
                    zone.record.highVelocity = 127;
                    zone.record.sampleEnd = sampleFrames - 1;
                    zone.record.loopMode = 2;
                    zone.record.loopStart = sampleFrames / 2;
                    zone.record.loopEnd = sampleFrames - 1000;
                    zone.record.releaseMs = 100.0f;
                    group.zones.push_back(zone);
                }
                d.groups.push_back(group);
                std::string error;
                // A failed write is reported and the remaining variants are still written.
                if (! writeKvx(instrument(embedded, streaming), d, error))
                    std::fprintf(stderr, "fixture: %s\n", error.c_str());
            }
    }

    ~Fixture() { folder.deleteRecursively(); }

    // Used for both writing and loading, so the names agree: (true, false) gives
    // embedded-whole.kvx.
    std::string instrument(bool embedded, bool streaming) const
    {
        return folder.getChildFile(juce::String(embedded ? "embedded" : "disk") + (streaming ? "-stream" : "-whole") + ".kvx")
            .getFullPathName().toStdString();
    }

private:
    juce::File folder;
};

// Built on the first call, so a run that selects none of these benchmarks writes nothing, and
// destroyed at normal program exit, which removes the folder.
const Fixture& fixture()
{
    static const Fixture instance;
    return instance;
}

void loadInstrument(benchmark::State& state, bool embedded, bool streaming)
{
    // The first call builds the whole fixture, so it has to stay outside the timed loop.
    const auto path = fixture().instrument(embedded, streaming);
    KInstrument engine;
    engine.loadFile(path); // warm the page cache

    // The same engine is loaded again each time, so the timed loads start from one that has
    // already been used.
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.loadFile(path));

    // Sample memory the loaded zones hold.
    int zones = 0;
    double frames = 0.0, bytes = 0.0;
    for (int g = 0; g < engine.groupCount(); ++g)
        for (int z = 0; z < engine.groupAt(g)->zoneCount(); ++z)
        {
            const Zone* zone = engine.groupAt(g)->zoneAt(z);
            ++zones;
            frames += (double) zone->framesInMemory();
            // Frames times channels times 2 bytes for 16-bit storage or 4 otherwise. A stereo
            // 16-bit zone held whole gives 144000 x 2 x 2 = 576000 bytes, shown as 576 KB because
            // the counter divides by 1000.
            bytes += (double) zone->framesInMemory() * zone->channelCount() * (zone->usesInt16Storage() ? 2 : 4);
        }
    state.counters["zones"] = zones;
    // The floor of 1 avoids dividing by zero when no zone was loaded.
    state.counters["frames_per_zone"] = frames / std::max(zones, 1);
    state.counters["KB_per_zone"] = bytes / 1e3 / std::max(zones, 1);
    state.counters["peak_RSS_MiB"] = peakResidentMegabytes(); // of the whole process so far
}
} // namespace

// The two flags are embedded, then streaming. Real time is used so that waiting for files, or for
// work on other threads, counts too.
BENCHMARK_CAPTURE(loadInstrument, BM_LoadDiskStreaming, false, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(loadInstrument, BM_LoadEmbeddedStreaming, true, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(loadInstrument, BM_LoadDiskWhole, false, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(loadInstrument, BM_LoadEmbeddedWhole, true, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
