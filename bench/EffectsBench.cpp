// The insert chain with every stage on, one stereo sample per call, as the
// engine runs it, and each stage alone. Counter: ns per stereo sample.

#include "KEffects.h"
#include "Records.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
// BM_EffectsStage casts its argument to this enum, so the values also index its names table, and a
// new stage must be added to both in the same place.
enum Stage { all, distortion, cabinet, delay, chorus, reverb };

void runChain(benchmark::State& state, Stage stage)
{
    InstrumentRecord record {};
    setInstrumentDefaults(record);
    // Each switch is set outright, so a default that turns a stage on can't leak into a
    // single-stage run.
    record.distortionOn = stage == all || stage == distortion;
    record.cabinetOn = stage == all || stage == cabinet;
    record.delayOn = stage == all || stage == delay;
    record.chorusOn = stage == all || stage == chorus;
    record.reverbOn = stage == all || stage == reverb;
    KEffects effects;
    effects.prepare(48000.0);
    effects.applySettings(record);

    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(4096);
    for (auto& v : input)
        v = noise(random);

    size_t i = 0;
    for (auto _ : state)
    {
        // The right channel reads half the buffer ahead, so the two sides differ: at i = 3000 it
        // takes 5048 & 4095 = 952. The mask needs a power-of-two length.
        float left = input[i], right = input[(i + 2048) & 4095];
        effects.processSample(left, right);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        i = (i + 1) & 4095;
    }
    // A rate inverted is seconds per iteration, and one iteration is one stereo sample.
    state.counters["ns_per_stereo_sample"] = benchmark::Counter((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EffectsChain(benchmark::State& state)
{
    runChain(state, all);
}

void BM_EffectsStage(benchmark::State& state)
{
    const auto stage = (Stage) state.range(0);
    static const char* const names[] = { "all", "distortion", "cabinet", "delay", "chorus", "reverb" };
    state.SetLabel(names[stage]);
    runChain(state, stage);
}
} // namespace

BENCHMARK(BM_EffectsChain);
// Runs 1 to 5, as 0 is the whole chain.
BENCHMARK(BM_EffectsStage)->DenseRange(distortion, reverb);
