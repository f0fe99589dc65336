// The cabinet stage's convolution, one sample per call, against a direct-form
// FIR of the same 4274 taps. Counter: ns per sample (one channel).

#include "DirectFir.h"
#include "ZeroLatencyConvolver.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr size_t taps = 4274;

std::vector<float> response()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> h(taps);
    for (size_t k = 0; k < taps; ++k)
        h[k] = noise(random) * std::exp(-(float) k / 300.0f);
    return h;
}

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
    const auto h = response();
    ZeroLatencyConvolver convolver;
    convolver.initialise(h.data(), h.size());
    run(state, convolver);
}

void BM_CabinetDirectFir(benchmark::State& state)
{
    const auto h = response();
    DirectFir fir;
    fir.setTaps(h.data(), h.size());
    run(state, fir);
}
} // namespace

BENCHMARK(BM_CabinetConvolver);
BENCHMARK(BM_CabinetDirectFir);
