// Saved plug-in states on arbitrary bytes: a processor with an instrument
// loaded takes the block as a host hands it over (setStateInformation) and
// applies its settings (applyState), then renders a few blocks.
//
// A block that names another instrument would start a load of that path; the
// target applies such a block's settings to the instrument it has instead, so
// that every input reaches the state reader without touching other files.

#include "CKLV.h"
#include "FuzzSupport.h"
#include "StateFixture.h"
#include "PluginState.h"

#include <juce_events/juce_events.h>


namespace
{
// JUCE, then the processor.
struct Host
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<CKLV> plugin;
};
Host* host = nullptr; // lives to the end of the process
CKLV* processor = nullptr;
std::string instrumentPath;

void waitForLoads()
{
    for (int i = 0; i < 4000 && (processor->isLoading || processor->loadPool.getNumJobs() > 0); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    instrumentPath = writeStateFixture();
    host = new Host;
    host->plugin.reset(static_cast<CKLV*>(createPluginFilter()));
    processor = host->plugin.get();
    // The engine services started with the processor and end at exit; the
    // processor must end before them, as a host destroys it before unloading.
    std::atexit([] { host->plugin.reset(); });
    waitForLoads();
    processor->loadInstrument(-1, juce::String(instrumentPath), {}, false);
    waitForLoads();
    processor->setPlayConfigDetails(0, 32, 48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StateBlock block;
    if (readStateBlock(data, (int) size, block))
    {
        if (block.instrumentPath == juce::String(instrumentPath))
        {
            processor->setStateInformation(data, (int) size);
            waitForLoads();
        }
        else
        {
            processor->applyState(block.settings);
        }
    }

    static juce::AudioBuffer<float> buffer(32, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 3);
    for (int b = 0; b < 4; ++b)
    {
        processor->processBlock(buffer, midi);
        midi.clear();
    }
    processor->engine.releaseAllVoices(false, true);

    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    return 0;
}
