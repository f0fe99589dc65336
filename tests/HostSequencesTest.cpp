// Sequences a DAW puts the built modules through: automation, restores, saves
// and re-prepares, on the threads hosts use. After each, the value the host
// shows, the value the saved state holds and what the module renders agree.

#include "Fixtures.h"
#include "PluginState.h"
#include "Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
// Host parameter indices, in the plug-in's fixed order.
constexpr int gainIndex = 0, panIndex = 1, distortionEnableIndex = 6, chorusEnableIndex = 14;
// Their fields' offsets in the state's instrument record.
constexpr size_t gainOffset = 48, panOffset = 52, distortionOnOffset = 108, chorusOnOffset = 156;

// One module instance as a host drives it.
class HostedModule
{
public:
    virtual ~HostedModule() = default;
    virtual void prepare(double rate) = 0;
    virtual void setParameter(int index, float normalised) = 0; // as automation does
    virtual float shownParameter(int index) = 0;                // what the host shows
    virtual juce::MemoryBlock state() = 0;                      // the plug-in's own block
    virtual void restore(const juce::MemoryBlock& block) = 0;
    // Main left and right of `blocks` blocks, with a chord struck at the
    // start when `strike` says so.
    virtual std::vector<float> render(int blocks, bool strike = false) = 0;
    // One block with a MIDI controller at its start.
    virtual void renderController(int number, int value) = 0;
    // The rate last given to prepare, which both modules store here; a test passes it back to
    // prepare again without changing it. The constructors open at 48 kHz.
    double rate = 48000.0;

    // The state's field at `offset` of the instrument record.
    template <typename Value>
    Value field(size_t offset)
    {
        // A fresh state is taken on each call. memcpy reads the value whatever the offset's
        // alignment, and the size check keeps the read inside the record; a block that does not
        // parse or is too short gives zero.
        const auto block = state();
        StateBlock parsed;
        Value v {};
        if (readStateBlock(block.getData(), (int) block.getSize(), parsed) && parsed.settings.getSize() >= offset + sizeof v)
            std::memcpy(&v, static_cast<const char*>(parsed.settings.getData()) + offset, sizeof v);
        return v;
    }

    // Until the demo instrument has loaded and nothing is pending: the state
    // stays the same over a few rendered blocks.
    bool settle()
    {
        juce::MemoryBlock last;
        // Each round renders a block, so the plug-in can take what was posted, then runs the
        // message loop for about 10 ms; after 500 rounds, 5 seconds or more, it gives up. last
        // starts empty, so success takes at least two rounds. Call it on the message thread.
        for (int i = 0; i < 500; ++i)
        {
            render(1);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
            const auto now = state();
            StateBlock parsed;
            if (now == last && readStateBlock(now.getData(), (int) now.getSize(), parsed)
                && parsed.instrumentPath.endsWith("Tolvane Demo.kvx"))
                return true;
            last = now;
        }
        return false;
    }
};

// Drives the VST3 build through JUCE's hosting. The constructor leaves plugin null when no
// description is found or no instance can be made; the other methods use it unchecked, so isOpen
// has to be asked first.
class Vst3Module : public HostedModule
{
public:
    Vst3Module()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> descriptions;
        format.findAllTypesForFile(descriptions, vst3ModulePathForHosting());
        juce::String error;
        if (! descriptions.isEmpty())
            plugin = format.createInstanceFromDescription(*descriptions[0], rate, blockSize, error);
        if (plugin != nullptr)
            prepare(rate);
    }
    bool isOpen() const { return plugin != nullptr; }
    void prepare(double newRate) override
    {
        rate = newRate;
        plugin->releaseResources();
        plugin->setRateAndBufferSizeDetails(newRate, blockSize);
        plugin->prepareToPlay(newRate, blockSize);
    }
    void setParameter(int index, float v) override { plugin->getParameters()[index]->setValue(v); }
    float shownParameter(int index) override { return plugin->getParameters()[index]->getValue(); }
    juce::MemoryBlock state() override
    {
        // JUCE's VST3 hosting wraps the component's block in XML.
        juce::MemoryBlock wrapped, block;
        // The result is an empty block if the XML or its IComponent child is missing. The text is
        // JUCE's own base64 form, which restore writes with the matching toBase64Encoding.
        plugin->getStateInformation(wrapped);
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), (int) wrapped.getSize()))
            if (auto* component = xml->getChildByName("IComponent"))
                block.fromBase64Encoding(component->getAllSubText());
        return block;
    }
    void restore(const juce::MemoryBlock& block) override
    {
        // Rebuilds the wrapping that state() takes off, so a block from state() can be handed
        // straight back.
        juce::XmlElement xml("VST3PluginState");
        xml.createNewChildElement("IComponent")->addTextElement(block.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary(xml, wrapped);
        plugin->setStateInformation(wrapped.getData(), (int) wrapped.getSize());
    }
    std::vector<float> render(int blocks, bool strike) override
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer(32, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0 && strike)
                for (const int note : { 48, 55, 64 })
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
            plugin->processBlock(buffer, midi);
            // Each block adds 256 left samples and then 256 right ones, so the result comes in
            // block-sized runs, not interleaved frames. Vst2Module lays it out the same way.
            for (int c = 0; c < 2; ++c)
                out.insert(out.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + blockSize);
        }
        return out;
    }
    // For controller 7 the name sought is "MIDI CC 0|7", and a value of 30 is set as 30 / 127,
    // about 0.236. If no parameter has that name, the block is rendered with nothing changed.
    void renderController(int number, int value) override
    {
        // VST3 carries controllers as parameters the wrapper adds ("MIDI CC
        // channel|number"); it hands them to the plug-in as MIDI.
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName(100) == "MIDI CC 0|" + juce::String(number))
                parameter->setValue((float) value / 127.0f);
        render(1, false);
    }

private:
    static constexpr int blockSize = 256;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Drives the VST2 build through Vst2Host with the same block size, channel count and chord as
// Vst3Module, so the same sequences run on either. host stays null if loading fails, which isOpen
// reports.
class Vst2Module : public HostedModule
{
public:
    Vst2Module()
    {
        std::string error;
        host = Vst2Host::load(TOLVANE_VST2_BINARY, error);
        if (host != nullptr)
            prepare(rate);
    }
    bool isOpen() const { return host != nullptr; }
    void prepare(double newRate) override
    {
        rate = newRate;
        host->suspend();
        host->setSampleRate((float) newRate);
        host->setBlockSize(blockSize);
        host->resume();
    }
    void setParameter(int index, float v) override { host->setParameter(index, v); }
    float shownParameter(int index) override { return host->getParameter(index); }
    juce::MemoryBlock state() override
    {
        const auto chunk = host->getChunk();
        return juce::MemoryBlock(chunk.data(), chunk.size());
    }
    void restore(const juce::MemoryBlock& block) override
    {
        host->setChunk(std::vector<uint8_t>(static_cast<const uint8_t*>(block.getData()),
                                            static_cast<const uint8_t*>(block.getData()) + block.getSize()));
    }
    std::vector<float> render(int blocks, bool strike) override
    {
        std::vector<float> out;
        // outputs keeps raw pointers into these vectors, so they must not be resized while
        // rendering.
        std::vector<std::vector<float>> channels(32, std::vector<float>(blockSize));
        std::vector<float*> outputs;
        for (auto& channel : channels)
            outputs.push_back(channel.data());
        for (int b = 0; b < blocks; ++b)
        {
            // The bytes 0x90, 48, 100 are a note-on on the first channel; the three notes and
            // their velocity match the VST3 chord. No note-off follows, so the chord is held for
            // the whole render.
            if (b == 0 && strike)
                host->sendMidi({ { 0, { 0x90, 48, 100 } }, { 0, { 0x90, 55, 100 } }, { 0, { 0x90, 64, 100 } } });
            host->process(outputs.data(), blockSize);
            for (int c = 0; c < 2; ++c)
                out.insert(out.end(), channels[(size_t) c].begin(), channels[(size_t) c].end());
        }
        return out;
    }
    void renderController(int number, int value) override
    {
        // 0xB0 is a controller change on the first channel. It is sent ahead of render(1), so that
        // block is the one that takes it.
        host->sendMidi({ { 0, { 0xB0, (uint8_t) number, (uint8_t) value } } });
        render(1, false);
    }

private:
    static constexpr int blockSize = 256;
    std::unique_ptr<Vst2Host> host;
};

// Gives a null pointer if the module could not be opened, so a caller checks the pointer once and
// need not know the concrete class.
std::unique_ptr<HostedModule> open(bool vst3)
{
    if (vst3)
    {
        auto module = std::make_unique<Vst3Module>();
        return module->isOpen() ? std::move(module) : nullptr;
    }
    auto module = std::make_unique<Vst2Module>();
    return module->isOpen() ? std::move(module) : nullptr;
}

// 100 blocks of 256 frames are 25,600 frames: about 0.53 s at 48 kHz and 0.27 s at 96 kHz.
constexpr int renderBlocks = 100;
} // namespace

// Each row runs against both builds: sequence, settle, check, then a second instance brought to
// the same point by reference. The saved states must match byte for byte and the rendered chords
// sample for sample.
TEST(HostSequences, WhatTheHostSetsIsHeardSavedAndShown)
{
    // Each row: what the host does to a settled instance, and the instance
    // that must sound the same (a fresh one the host set up the plain way).
    struct Row
    {
        const char* name;
        std::function<void(HostedModule&)> sequence;
        // Empty for a row that has only a check; the comparison of state and sound is then
        // skipped.
        std::function<void(HostedModule&)> reference;
        std::function<void(HostedModule&)> check;
    };
    const std::vector<Row> rows = {
        { "a restore switches the chorus on, then the host switches it off, on, off",
          [](HostedModule& m)
          {
              m.setParameter(chorusEnableIndex, 1.0f);
              m.settle();
              const auto on = m.state();
              m.setParameter(chorusEnableIndex, 0.0f);
              m.settle();
              m.restore(on);
              m.settle();
              // The first 0 equals the value the host last set itself, before the restore turned
              // the chorus on, so it has to count as a change all the same. A block after each
              // step lets the values take effect one by one.
              for (const float v : { 0.0f, 1.0f, 0.0f })
              {
                  m.setParameter(chorusEnableIndex, v);
                  m.render(1);
              }
          },
          [](HostedModule& m) { m.setParameter(chorusEnableIndex, 0.0f); },
          [](HostedModule& m) { EXPECT_EQ(m.field<int32_t>(chorusOnOffset), 0); } },
        { "the host moves the pan back to a value a restore published",
          [](HostedModule& m)
          {
              m.setParameter(panIndex, 0.35f);
              m.settle();
              m.restore(m.state());
              m.settle();
              // A normalised 0.5 is the centre, which the record holds as 0.
              m.setParameter(panIndex, 0.5f);
          },
          [](HostedModule& m) { m.setParameter(panIndex, 0.5f); },
          [](HostedModule& m) { EXPECT_EQ(m.field<float>(panOffset), 0.0f); } },
        { "the host automates the gain while another thread saves the state",
          [](HostedModule& m)
          {
              // The automation on the audio thread, the saves on this one
              // (hosts save on their message thread).
              std::atomic<bool> done { false };
              // 201 blocks move the gain through 0 to 0.98 in steps of 0.02, over and over. done
              // is set after the final 0.6, so the saves go on through the whole run, and join
              // comes before the captured locals go out of scope.
              std::thread audio([&]
              {
                  for (int i = 0; i <= 200; ++i)
                  {
                      m.setParameter(gainIndex, (float) (i % 50) / 50.0f);
                      m.render(1);
                  }
                  // 0.6 maps to -60 + 0.6 * 66 = -20.4 dB, the value the check expects in the
                  // record.
                  m.setParameter(gainIndex, 0.6f);
                  done = true;
              });
              while (! done)
                  m.state();
              audio.join();
          },
          [](HostedModule& m) { m.setParameter(gainIndex, 0.6f); },
          [](HostedModule& m) { EXPECT_NEAR(m.field<float>(gainOffset), -60.0f + 0.6f * 66.0f, 1e-4); } },
        { "the host sets the gain while a restore is applied",
          [](HostedModule& m)
          {
              m.setParameter(gainIndex, 0.3f);
              m.settle();
              const auto quieter = m.state();
              // Nothing is rendered or settled between this call and the next: the restore of 0.3
              // (-40.2 dB) may still be pending when 0.8 arrives, and the gain has to end at -7.2
              // dB.
              m.restore(quieter);
              m.setParameter(gainIndex, 0.8f); // after the restore was asked for: it wins
              m.render(1);
          },
          [](HostedModule& m) { m.setParameter(gainIndex, 0.8f); },
          [](HostedModule& m)
          {
              EXPECT_NEAR(m.shownParameter(gainIndex), 0.8f, 1e-6);
              EXPECT_NEAR(m.field<float>(gainOffset), -60.0f + 0.8f * 66.0f, 1e-4);
          } },
        { "a controller moves the gain: the host shows it, and a restore brings it back",
          [](HostedModule& m)
          {
              // Controller 7 at 30 gives -60 * 97 / 127, about -45.83 dB, which is about 0.215 on
              // the host's 0 to 1 scale.
              m.renderController(7, 30);
              m.settle();
              // The host is told from the message thread, soon after.
              const float shown = ((127.0f - 30.0f) / 127.0f * -60.0f + 60.0f) / 66.0f;
              // Polls for up to about 2 s and leaves as soon as the value arrives.
              for (int i = 0; i < 200 && std::abs(m.shownParameter(gainIndex) - shown) > 1e-6f; ++i)
                  juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
              EXPECT_NEAR(m.shownParameter(gainIndex), shown, 1e-6);
              const auto saved = m.state();
              m.setParameter(gainIndex, 0.9f);
              m.restore(saved);
          },
          {},
          [](HostedModule& m)
          {
              const float gainDb = (127.0f - 30.0f) / 127.0f * -60.0f;
              EXPECT_NEAR(m.shownParameter(gainIndex), (gainDb + 60.0f) / 66.0f, 1e-6);
              EXPECT_FLOAT_EQ(m.field<float>(gainOffset), gainDb);
          } },
        { "a switch the host set off-centre keeps its host value through a restore of what it means",
          [](HostedModule& m)
          {
              // 0.87 means on, but the record's integer holds just 1, so that field alone could
              // not bring 0.87 back. The 0.2 in between moves the host value away, and the restore
              // has to return both the switch and the exact position.
              m.setParameter(distortionEnableIndex, 0.87f);
              m.settle();
              const auto saved = m.state();
              m.setParameter(distortionEnableIndex, 0.2f);
              m.settle();
              m.restore(saved);
          },
          [](HostedModule& m) { m.setParameter(distortionEnableIndex, 0.87f); },
          [](HostedModule& m)
          {
              EXPECT_NEAR(m.shownParameter(distortionEnableIndex), 0.87f, 1e-6);
              EXPECT_EQ(m.field<int32_t>(distortionOnOffset), 1);
          } },
    };

    for (const bool vst3 : { true, false })
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::string(vst3 ? "VST3: " : "VST2: ") + row.name);
            auto module = open(vst3);
            ASSERT_NE(module, nullptr);
            // A failed ASSERT leaves the whole test, so later rows do not run; a failed EXPECT in
            // a check lets them go on.
            ASSERT_TRUE(module->settle());
            row.sequence(*module);
            ASSERT_TRUE(module->settle());
            row.check(*module);
            if (! row.reference)
                continue;
            auto reference = open(vst3);
            ASSERT_NE(reference, nullptr);
            ASSERT_TRUE(reference->settle());
            row.reference(*reference);
            ASSERT_TRUE(reference->settle());
            EXPECT_EQ(module->state(), reference->state());
            // Compared from a fresh start: the host prepares both again.
            module->prepare(module->rate);
            reference->prepare(reference->rate);
            const auto a = module->render(renderBlocks, true), b = reference->render(renderBlocks, true);
            EXPECT_EQ(a, b);
        }
}

// moved settles at the first rate before it is prepared for the second, while fresh settles only
// at the second. Equal output then means that nothing kept from the first rate is heard in the
// chord. The 48 kHz pair covers a repeated prepare with no change of rate.
TEST(HostSequences, AReprepareSoundsLikeAFreshInstanceAtThatRate)
{
    // 44.1 kHz then 96 kHz, and 48 kHz twice, against fresh instances.
    struct Row { double first, second; };
    for (const bool vst3 : { true, false })
        for (const Row row : { Row { 44100.0, 96000.0 }, Row { 48000.0, 48000.0 } })
        {
            SCOPED_TRACE(std::string(vst3 ? "VST3 " : "VST2 ") + std::to_string(row.first) + " then " + std::to_string(row.second));
            auto moved = open(vst3), fresh = open(vst3);
            ASSERT_TRUE(moved != nullptr && fresh != nullptr);
            moved->prepare(row.first);
            ASSERT_TRUE(moved->settle());
            moved->prepare(row.second);
            fresh->prepare(row.second);
            ASSERT_TRUE(fresh->settle());
            ASSERT_TRUE(moved->settle());
            EXPECT_EQ(moved->render(renderBlocks, true), fresh->render(renderBlocks, true));
        }
}
