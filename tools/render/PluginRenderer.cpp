#include "PluginRenderer.h"

#include "FixedPlayHead.h"
#include "PluginState.h"
#include "Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <vector>

namespace
{
class Vst3Plugin : public HostedPlugin, private juce::AudioProcessorListener
{
public:
    explicit Vst3Plugin(std::unique_ptr<juce::AudioPluginInstance> p, double rate, int block)
        : plugin(std::move(p)), sampleRate(rate), blockSize(block)
    {
        plugin->addListener(this);
        plugin->setPlayHead(&head);
        plugin->enableAllBuses();
        plugin->setNonRealtime(true); // an offline render, as a host's bounce
        plugin->prepareToPlay(rate, block);
    }
    ~Vst3Plugin() override
    {
        plugin->removeListener(this);
        plugin->releaseResources();
    }

    void prepareAgain() override
    {
        plugin->releaseResources();
        plugin->prepareToPlay(sampleRate, blockSize);
    }

    void setState(const juce::MemoryBlock& block) override
    {
        // JUCE's VST3 hosting expects its own wrapper around the component state.
        juce::XmlElement state("VST3PluginState");
        state.createNewChildElement("IComponent")->addTextElement(block.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary(state, wrapped);
        plugin->setStateInformation(wrapped.getData(), (int) wrapped.getSize());
    }

    juce::MemoryBlock getState() override
    {
        juce::MemoryBlock wrapped;
        plugin->getStateInformation(wrapped);
        juce::MemoryBlock block;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), (int) wrapped.getSize()))
            if (auto* component = xml->getChildByName("IComponent"))
                block.fromBase64Encoding(component->getAllSubText());
        return block;
    }

    void setTempo(double bpm, int denominator) override
    {
        head.bpm = bpm;
        head.denominator = denominator;
    }

    // JUCE's VST3 hosting hands controllers, pitch bend and aftertouch to the
    // plug-in as parameter changes at the start of the block it processes. So
    // that each takes effect at its own frame, as a host's sample-accurate
    // automation would, every such event starts a sub-block of its own; the
    // plug-in processes the sub-blocks one after another.
    void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const int frames = buffer.getNumSamples();
        cuts.clear();
        for (const auto event : midi)
        {
            const int kind = event.numBytes > 0 ? event.data[0] & 0xF0 : 0;
            const bool controlling = kind == 0xA0 || kind == 0xB0 || kind == 0xD0 || kind == 0xE0;
            if (controlling && event.samplePosition > 0 && event.samplePosition < frames)
                cuts.push_back(event.samplePosition);
        }
        if (cuts.empty())
        {
            plugin->processBlock(buffer, midi);
            return;
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        cuts.push_back(frames);

        int start = 0;
        for (const int end : cuts)
        {
            // Events before the block's start go with the first sub-block, and
            // events at or past its end with the last, as the whole block had them.
            part.clear();
            for (const auto event : midi)
            {
                const int at = event.samplePosition;
                if ((at >= start || start == 0) && (at < end || end == frames))
                    part.addEvent(event.data, event.numBytes, juce::jmax(0, at - start));
            }
            juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, end - start);
            plugin->processBlock(view, part);
            start = end;
        }
    }

    int stateChanges() const override { return changes.load(); }

private:
    // A VST3 plug-in reports a changed state by marking itself dirty.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++changes;
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}

    std::atomic<int> changes { 0 };
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    double sampleRate;
    int blockSize;
    FixedPlayHead head;
    std::vector<int> cuts;  // sub-block ends of the block being processed
    juce::MidiBuffer part;  // one sub-block's events
};

class Vst2Plugin : public HostedPlugin
{
public:
    Vst2Plugin(std::unique_ptr<Vst2Host> h, double rate, int block) : host(std::move(h))
    {
        host->setSampleRate((float) rate);
        host->setBlockSize(block);
        host->setOffline(true);
        host->resume();
    }

    void prepareAgain() override
    {
        host->suspend();
        host->resume();
    }

    void setState(const juce::MemoryBlock& block) override
    {
        const auto* bytes = static_cast<const uint8_t*>(block.getData());
        host->setChunk(std::vector<uint8_t>(bytes, bytes + block.getSize()));
    }

    juce::MemoryBlock getState() override
    {
        const auto chunk = host->getChunk();
        return juce::MemoryBlock(chunk.data(), chunk.size());
    }

    void setTempo(double bpm, int) override { host->setTempo(bpm); }

    int stateChanges() const override { return host->displayUpdates(); }

    void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        std::vector<Vst2Host::MidiMessage> messages;
        for (const auto metadata : midi)
            if (metadata.numBytes <= 3)
            {
                Vst2Host::MidiMessage m;
                m.sampleOffset = metadata.samplePosition;
                for (int i = 0; i < metadata.numBytes; ++i)
                    m.bytes[i] = metadata.data[i];
                messages.push_back(m);
            }
        host->sendMidi(messages);
        // The module writes its 32 outputs; the caller's buffer may hold fewer.
        scratch.setSize(std::max(host->numOutputs(), buffer.getNumChannels()), buffer.getNumSamples(), false, false, true);
        host->process(const_cast<float**>(scratch.getArrayOfWritePointers()), buffer.getNumSamples());
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom(c, 0, scratch, c, 0, buffer.getNumSamples());
    }

private:
    std::unique_ptr<Vst2Host> host;
    juce::AudioBuffer<float> scratch;
};
} // namespace

std::unique_ptr<HostedPlugin> HostedPlugin::load(const juce::File& module, double rate, int block, juce::String& error)
{
    if (module.getFileExtension() == ".vst3")
    {
        // JUCE's Windows hosting opens the module binary inside a bundle, not the bundle.
        auto binary = module;
       #if JUCE_WINDOWS
        if (module.isDirectory())
            binary = module.getChildFile("Contents").getChildFile("x86_64-win").getChildFile(module.getFileName());
       #endif
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile(descriptions, binary.getFullPathName());
        if (descriptions.isEmpty())
        {
            error = "not a VST3 plug-in: " + module.getFullPathName();
            return nullptr;
        }
        auto instance = format.createInstanceFromDescription(*descriptions[0], rate, block, error);
        if (instance == nullptr)
            return nullptr;
        return std::make_unique<Vst3Plugin>(std::move(instance), rate, block);
    }

    std::string message;
    auto host = Vst2Host::load(module.getFullPathName().toStdString(), message);
    if (host == nullptr)
    {
        error = juce::String(message);
        return nullptr;
    }
    return std::make_unique<Vst2Plugin>(std::move(host), rate, block);
}

juce::MemoryBlock stateForInstrument(const juce::File& instrument)
{
    juce::MemoryBlock block;
    const auto path = instrument.getFullPathName();
    block.append(path.toRawUTF8(), path.getNumBytesAsUTF8());
    block.append("", 1);
    return block;
}

namespace
{
// Runs the host's message loop until `done` holds; false on time-out.
bool pumpUntil(const std::function<bool()>& done, juce::uint32 deadline)
{
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

constexpr int settleMs = 200;

bool hasSettings(const juce::MemoryBlock& state, const juce::String& instrumentPath)
{
    // Real settings, not merely bytes after the path: JUCE's VST3 wrapper
    // appends data of its own to every state it reports, also to a bare path
    // still waiting for its load.
    StateBlock block;
    InstrumentRecord record;
    std::vector<GroupRecord> groups;
    int current = -1;
    return readStateBlock(state.getData(), (int) state.getSize(), block) && block.instrumentPath == instrumentPath
        && readStateRecords(block.settings, record, groups, current);
}
} // namespace

bool restoreAndWait(HostedPlugin& plugin, const juce::MemoryBlock& state, int timeoutMs)
{
    StateBlock wanted;
    if (! readStateBlock(state.getData(), (int) state.getSize(), wanted) || wanted.instrumentPath.isEmpty())
        return false;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // A plug-in saves a restore still in progress as it was given, so the
    // state it reports cannot tell a finished load from a pending one. First
    // the instrument alone: until it is in place the plug-in reports the bare
    // path (or the instrument before it), afterwards the path with its full
    // settings. That state is the signal, not the plug-in's report of the
    // change: the plug-in may have started with that very instrument (the
    // first of its instrument folder) and, asked for it again while that
    // start is still loading, has nothing further to report.
    if (! hasSettings(plugin.getState(), wanted.instrumentPath))
    {
        plugin.setState(stateForInstrument(juce::File(wanted.instrumentPath)));
        if (! pumpUntil([&] { return hasSettings(plugin.getState(), wanted.instrumentPath); }, deadline))
            return false;
    }
    if (wanted.settings.getSize() == 0 || plugin.getState() == state)
        return true;

    // Then the settings, over the same instrument: the plug-in reports the
    // change when they are applied. A report still on its way from the load
    // is let through first.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(settleMs);
    const int before = plugin.stateChanges();
    plugin.setState(state);
    return pumpUntil([&] { return plugin.stateChanges() > before; }, deadline);
}

RenderSummary renderSongThroughPlugin(HostedPlugin& plugin, const Song& song, const RenderSettings& settings,
                                      juce::AudioFormatWriter& output, const std::function<void(double)>& progress)
{
    // The plug-in always has its 32 outputs; the writer takes the main pair or all.
    return driveSong(song, settings, 32, output,
        [&](juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, double bpm, int denominator)
        {
            plugin.setTempo(bpm, denominator);
            plugin.process(buffer, midi);
        },
        progress);
}
