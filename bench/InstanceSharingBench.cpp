// Memory of N instances of the engine loading one instrument: the voice
// benchmarks' 64 stereo zones of two seconds (24.6 MB of 16-bit frames),
// played from memory or streamed. Instances share the frames they read;
// each has its own zones and voices. Counter: resident MB above the process
// before the loads, and that per instance; run one case per process
// (--benchmark_filter='BM_InstanceMemory/memory/16$').

#include "KInstrument.h"
#include "VoiceFixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return (double) resident * 4096.0 / (1 << 20);
}

void instanceMemory(benchmark::State& state, bool streaming)
{
    const VoiceFixture fixture;
    const auto path = fixture.instrument(streaming, 32);
    const int instances = (int) state.range(0);
    double added = 0.0;
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        std::vector<std::unique_ptr<KInstrument>> engines;
        for (int i = 0; i < instances; ++i)
        {
            engines.push_back(std::make_unique<KInstrument>());
            if (! engines.back()->loadFile(path))
                state.SkipWithError("the instrument did not load");
        }
        added = residentMegabytes() - before;
    }
    state.counters["resident_mb"] = added;
    state.counters["mb_per_instance"] = added / instances;
}
} // namespace

BENCHMARK_CAPTURE(instanceMemory, BM_InstanceMemory/memory, false)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(instanceMemory, BM_InstanceMemory/streaming, true)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
