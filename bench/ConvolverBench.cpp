// The cabinet stage, one sample per call, against a direct-form FIR of the
// same 4274 taps of the built-in response. Counter: ns per sample (one channel).

#include "CabinetResponse.h"
#include "DirectFir.h"
#include "KDistortionUnit.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr size_t taps = 4274; // the response without its silent end

// The cabinet unit's stage, with the process(sample) shape of a filter.
struct CabinetStage
{
    CabinetStage() { unit.loadCabinet(); }
    float process(float x)
    {
        unit.processCabinet(x);
        return x;
    }
    KDistortionUnit unit;
};

template <typename Filter>
void run(benchmark::State& state, Filter& filter)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input(4096);
    for (auto& v : input)
        v = noise(random);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(filter.process(input[i]));
        i = (i + 1) & 4095;
    }
    state.counters["ns_per_sample"] = benchmark::Counter((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CabinetConvolver(benchmark::State& state)
{
    CabinetStage stage;
    run(state, stage);
}

void BM_CabinetDirectFir(benchmark::State& state)
{
    std::vector<float> h(CabinetResponse::length);
    CabinetResponse::copyTo(h.data());
    DirectFir fir;
    fir.setTaps(h.data(), taps);
    run(state, fir);
}
} // namespace

BENCHMARK(BM_CabinetConvolver);
BENCHMARK(BM_CabinetDirectFir);
