#include "PluginRenderer.h"

#include "PluginState.h"
#include "Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>

namespace
{
// Reports a fixed tempo to a VST3 plug-in, as a host's transport would.
struct FixedPlayHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    int denominator = 4;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature { 4, denominator });
        info.setIsPlaying(true);
        return info;
    }
};

class Vst3Plugin : public HostedPlugin
{
public:
    explicit Vst3Plugin(std::unique_ptr<juce::AudioPluginInstance> p, double rate, int block) : plugin(std::move(p))
    {
        plugin->setPlayHead(&head);
        plugin->enableAllBuses();
        plugin->prepareToPlay(rate, block);
    }
    ~Vst3Plugin() override { plugin->releaseResources(); }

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

    void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { plugin->processBlock(buffer, midi); }

private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    FixedPlayHead head;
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
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile(descriptions, module.getFullPathName());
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

bool waitForInstrument(HostedPlugin& plugin, const juce::String& instrumentPath, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        const auto state = plugin.getState();
        StateBlock block;
        if (readStateBlock(state.getData(), (int) state.getSize(), block) && block.instrumentPath == instrumentPath)
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep(5);
    }
}

RenderSummary renderSongThroughPlugin(HostedPlugin& plugin, const Song& song, const RenderSettings& settings,
                                      juce::AudioFormatWriter& output, const std::function<void(double)>& progress)
{
    RenderSummary summary;
    const int channels = settings.allOutputs ? 32 : 2;
    const int block = std::max(settings.blockSize, 1);
    const auto totalFrames = (juce::int64) std::ceil((song.lengthSeconds + settings.tailSeconds) * settings.sampleRate);
    juce::AudioBuffer<float> buffer(32, block);
    float peak = 0.0f;
    int next = 0;

    for (juce::int64 start = 0; start < totalFrames; start += block)
    {
        const int frames = (int) std::min<juce::int64>(block, totalFrames - start);
        juce::MidiBuffer midi;
        for (; next < song.events.getNumEvents(); ++next)
        {
            const auto& message = song.events.getEventPointer(next)->message;
            const double at = message.getTimeStamp() * settings.sampleRate;
            if (at >= (double) (start + frames))
                break;
            midi.addEvent(message, (int) std::max(0.0, std::floor(at - (double) start)));
        }
        double bpm = 120.0;
        int denominator = 4;
        songTempoAt(song, (double) start / settings.sampleRate, bpm, denominator);
        plugin.setTempo(bpm, denominator);

        buffer.setSize(32, frames, false, false, true);
        buffer.clear();
        const auto began = std::chrono::steady_clock::now();
        plugin.process(buffer, midi);
        summary.cpuSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

        for (int c = 0; c < channels; ++c)
            peak = std::max(peak, buffer.getMagnitude(c, 0, frames));
        output.writeFromAudioSampleBuffer(buffer, 0, frames);
        if (progress)
            progress((double) (start + frames) / (double) totalFrames);
    }
    summary.seconds = (double) totalFrames / settings.sampleRate;
    summary.peakDbfs = peak > 0.0f ? 20.0 * std::log10(peak) : -200.0;
    return summary;
}
