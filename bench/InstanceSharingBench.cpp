// Memory of N instances of the engine loading one instrument: the voice
// benchmarks' 64 stereo zones of two seconds (24.6 MB of 16-bit frames),
// played from memory or streamed. Instances share the frames they read;
// each has its own zones and voices. Counter: resident MB above the process
// before the loads, and that per instance; run one case per process
// (--benchmark_filter='BM_InstanceMemory/memory/16/'). With
// TOLVANE_BENCH_INSTRUMENT set to a .kvx file, that instrument is loaded
// instead, as its file says (the memory/streaming choice is then ignored).
// Counters also give the first load's time and the mean of the others'.

#include "KInstrument.h"
#include "ProcessMemory.h"
#include "VoiceFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
void instanceMemory(benchmark::State& state, bool streaming)
{
    const VoiceFixture fixture;
    const char* given = std::getenv("TOLVANE_BENCH_INSTRUMENT");
    const auto path = given != nullptr ? std::string(given) : fixture.instrument(streaming, 32);
    const int instances = (int) state.range(0);
    double added = 0.0, firstLoadMs = 0.0, laterLoadsMs = 0.0;
    for (auto _ : state)
    {
        const double before = residentMegabytes();
        std::vector<std::unique_ptr<KInstrument>> engines;
        for (int i = 0; i < instances; ++i)
        {
            const auto began = std::chrono::steady_clock::now();
            engines.push_back(std::make_unique<KInstrument>());
            if (! engines.back()->loadFile(path))
                state.SkipWithError("the instrument did not load");
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
            (i == 0 ? firstLoadMs : laterLoadsMs) += ms;
        }
        added = residentMegabytes() - before;
    }
    state.counters["resident_mb"] = added;
    state.counters["mb_per_instance"] = added / instances;
    state.counters["first_load_ms"] = firstLoadMs;
    state.counters["later_load_ms"] = instances > 1 ? laterLoadsMs / (instances - 1) : 0.0;
}
} // namespace

BENCHMARK_CAPTURE(instanceMemory, BM_InstanceMemory/memory, false)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(instanceMemory, BM_InstanceMemory/streaming, true)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
