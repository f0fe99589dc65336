// The voice workload for counting instructions: 256 voices of the benchmark
// instrument rendered for a fixed number of blocks, from memory or streamed.
// Streamed voices render offline (the rendering thread fills its own stream
// buffers, as in a bounce), so the count does not depend on how a worker
// thread happens to be scheduled. Run under callgrind by scripts/voice-cost.sh,
// which counts only renderMeasuredBlocks. "mono" plays the instrument's mono
// twin from memory (most imported SoundFont samples are mono); "filtered" the
// mono twin with every voice through its low-pass, moved by its modulation
// envelope.
//
//   tolvane_voice_cost memory|streaming|mono|filtered [VOICES] [BLOCKS]

#include "KInstrument.h"
#include "VoiceFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace VoiceWorkload;

// Kept out of line so that callgrind can count exactly these calls.
__attribute__((noinline)) void renderMeasuredBlocks(KInstrument& engine, float** outputs, int blocks)
{
    for (int b = 0; b < blocks; ++b)
        engine.render(outputs, 2, blockFrames);
}

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "memory" && mode != "streaming" && mode != "mono" && mode != "filtered")
    {
        std::fprintf(stderr, "usage: tolvane_voice_cost memory|streaming|mono|filtered [VOICES] [BLOCKS]\n");
        return 2;
    }
    const bool streaming = mode == "streaming";
    const int voices = argc > 2 ? std::atoi(argv[2]) : 256;
    const int blocks = argc > 3 ? std::atoi(argv[3]) : 48;

    const bool filtered = mode == "filtered";
    const VoiceFixture fixture(mode == "mono" || filtered ? 1 : 2);
    KInstrument engine;
    engine.setSampleRate((float) sampleRate);
    engine.setNonRealtime(streaming);
    if (voices < 1 || blocks < 1 || ! engine.loadFile(fixture.instrument(streaming, voices, filtered)))
    {
        std::fprintf(stderr, "tolvane_voice_cost: the instrument did not load\n");
        return 1;
    }
    std::vector<std::vector<float>> channels(2, std::vector<float>(blockFrames));
    float* outputs[2] = { channels[0].data(), channels[1].data() };
    engine.render(outputs, 2, blockFrames);
    for (int v = 0; v < voices; ++v)
        engine.queueEvent(0x90, 0, (uint8_t) (v % 128), (uint8_t) (64 + v % 63), v % blockFrames);
    // Two blocks to start every voice before the counted ones.
    engine.render(outputs, 2, blockFrames);
    engine.render(outputs, 2, blockFrames);
    if (engine.activeVoiceCount() != voices)
    {
        std::fprintf(stderr, "tolvane_voice_cost: %d of %d voices sound\n", engine.activeVoiceCount(), voices);
        return 1;
    }
    renderMeasuredBlocks(engine, outputs, blocks);
    if (engine.activeVoiceCount() != voices)
    {
        std::fprintf(stderr, "tolvane_voice_cost: voices ended during the count\n");
        return 1;
    }
    std::printf("voice_samples %lld\n", (long long) voices * blocks * blockFrames);
    return 0;
}
