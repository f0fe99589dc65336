// Engine render cost per voice-sample with N sounding voices, 48 kHz, stereo
// 16-bit zones, High interpolation, no effects: voices playing from memory, and
// voices streaming from disk with the real worker thread.
//
// Streaming blocks are rendered at the pace of real time (as a host would call
// them), so the worker has real time to fill the stream buffers. Only the
// render calls are timed, by the render thread's CPU clock. Counters: ns_per_voice_sample, and late_fills (stream buffers the
// voices reached before their fill was done).

#include "KInstrument.h"
#include "VoiceFixture.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace
{
using namespace VoiceWorkload;

// CPU time of the calling thread: what the render call itself costs, without
// the time the machine gives to other processes meanwhile.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

const VoiceFixture& fixture()
{
    static const VoiceFixture instance;
    return instance;
}

void renderVoices(benchmark::State& state, bool streaming)
{
    const int voices = (int) state.range(0);
    KInstrument engine;
    engine.setSampleRate((float) sampleRate);
    if (! engine.loadFile(fixture().instrument(streaming, voices)))
    {
        state.SkipWithError("instrument did not load");
        return;
    }

    std::vector<std::vector<float>> channels(2, std::vector<float>(blockFrames));
    float* outputs[2] = { channels[0].data(), channels[1].data() };
    engine.render(outputs, 2, blockFrames); // takes the load's controller resets
    for (int v = 0; v < voices; ++v)
        engine.queueEvent(0x90, 0, (uint8_t) (v % 128), (uint8_t) (64 + v % 63), v % blockFrames);
    engine.render(outputs, 2, blockFrames);
    if (engine.activeVoiceCount() != voices)
        state.SkipWithError("not every voice sounds");

    const uint64_t lateBefore = VoiceStream::lateFills();
    const auto blockDuration = std::chrono::duration<double>((double) blockFrames / sampleRate);
    auto due = std::chrono::steady_clock::now();
    double rendered = 0.0;
    for (auto _ : state)
    {
        const double began = threadSeconds();
        engine.render(outputs, 2, blockFrames);
        const double took = threadSeconds() - began;
        state.SetIterationTime(took);
        rendered += took;
        benchmark::DoNotOptimize(channels[0][0]);

        // Streaming: the next block is due one block of real time later, so the
        // worker fills at the pace a host would give it. Voices playing from
        // memory need no worker and run back to back.
        if (streaming)
        {
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockDuration);
            std::this_thread::sleep_until(due);
        }
    }

    const double voiceSamples = (double) state.iterations() * blockFrames * voices;
    state.counters["ns_per_voice_sample"] = rendered * 1e9 / voiceSamples;
    state.counters["late_fills"] = (double) (VoiceStream::lateFills() - lateBefore);
    state.counters["voices"] = engine.activeVoiceCount();
}

void BM_VoicesInMemory(benchmark::State& state) { renderVoices(state, false); }
void BM_VoicesStreaming(benchmark::State& state) { renderVoices(state, true); }
} // namespace

// About four seconds of real time per case.
BENCHMARK(BM_VoicesInMemory)->Arg(16)->Arg(64)->Arg(256)->Iterations(375)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoicesStreaming)->Arg(16)->Arg(64)->Arg(256)->Iterations(375)->UseManualTime()->Unit(benchmark::kMicrosecond);
