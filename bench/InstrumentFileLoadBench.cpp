// Loading one instrument the way a musician meets it: a fresh engine loads the
// file, from a warm page cache (the file was read a moment ago) and from a cold
// one (before each load the system is asked to drop the cached pages of every
// file in the instrument's folder, posix_fadvise DONTNEED, which needs no
// privileges; pages another process maps stay). Nothing of an earlier load
// stays alive, so instances share nothing here.
//
// TOLVANE_BENCH_INSTRUMENT names the .kvx (the demo, an imported preset ...);
// without it the voice benchmarks' instrument, streamed, is loaded.
// Counters: load_ms per load, cold (1) or warm (0).

#include "KInstrument.h"
#include "VoiceFixture.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace
{
// Asks the system to forget the cached pages of the files below `folder`.
void dropCachedPages(const juce::File& folder)
{
    int visited = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
    {
        if (++visited > 100000)
            break;
        const int fd = ::open(entry.getFile().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void loadInstrumentFile(benchmark::State& state, bool cold)
{
    const VoiceFixture fixture;
    const char* given = std::getenv("TOLVANE_BENCH_INSTRUMENT");
    const std::string path = given != nullptr ? std::string(given) : fixture.instrument(true, 32);
    const juce::File folder = juce::File(path).getParentDirectory();
    {
        KInstrument warmUp;
        if (! warmUp.loadFile(path))
        {
            state.SkipWithError("the instrument did not load");
            return;
        }
    }
    double total = 0.0;
    for (auto _ : state)
    {
        if (cold)
            dropCachedPages(folder);
        const auto began = std::chrono::steady_clock::now();
        auto engine = std::make_unique<KInstrument>();
        benchmark::DoNotOptimize(engine->loadFile(path));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["load_ms"] = total * 1e3 / (double) state.iterations();
    state.counters["cold"] = cold ? 1 : 0;
}
} // namespace

BENCHMARK_CAPTURE(loadInstrumentFile, BM_LoadInstrumentFile/warm, false)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadInstrumentFile, BM_LoadInstrumentFile/cold, true)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
