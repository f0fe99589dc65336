// The processor's audio callback: host MIDI into engine events, tempo from the
// host's play head, one render over every output channel, and the meters.

#include "CKLV.h"
#include "Fixtures.h"
#include "FixedPlayHead.h"
#include "PlayingEngine.h"

#include <gtest/gtest.h>

namespace
{
// Drives the plug-in's audio callback one block at a time and checks the returned audio, the
// engine's state and the peak meters. The fixture waits out any load already under way, loads its
// own instrument, prepares for 48 kHz and spends one silent block before clearing the meters, so a
// test's first block starts from rest. The sample is a constant 0.25, which makes the expected
// level the same at any sounding frame.
struct LoadedProcessor
{
    LoadedProcessor()
    {
        processor.reset(static_cast<CKLV*>(createPluginFilter()));
        waitForLoad(*processor); // it may start with a library stored in the settings
        PlayingEngine maker; // writes the instrument; the processor's engine loads it
        auto d = maker.describe({ { maker.constantWav(0.25) } });
        d.groups[0].record.outputBus = 1;
        path = writeInstrument(scratch, "p.kvx", d);
        writeWav(scratch.path(juce::File(d.groups[0].zones[0].wavPath).getFileName().toStdString()),
                 [] { WavDescription w; w.samples.assign(48000, 0.25); return w; }());
        EXPECT_TRUE(processor->engine.loadFile(path));
        processor->prepareToPlay(48000.0, 512);
        // The first block takes the controller resets the load queued "now".
        juce::MidiBuffer none;
        process(none);
        processor->resetChannelPeaks();
    }

    // A new AudioBuffer has undefined contents, so a zero seen by a test is one the callback
    // wrote. The callback empties midi, so a test can pass the same buffer again without repeating
    // its notes.
    juce::AudioBuffer<float> process(juce::MidiBuffer& midi, int channels = 32, int frames = 512)
    {
        juce::AudioBuffer<float> buffer(channels, frames);
        processor->processBlock(buffer, midi);
        return buffer;
    }

    // Members are destroyed in reverse order, so the processor goes before the scratch folder that
    // holds its instrument.
    ScratchFolder scratch;
    std::string path;
    std::unique_ptr<CKLV> processor;
};
} // namespace

TEST(ProcessorAudio, HostMidiReachesTheEngineAtItsSamplePosition)
{
    LoadedProcessor p;
    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    midi.addEvent(sysex, sizeof sysex, 5);
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127), 100);
    midi.addEvent(juce::MidiMessage::programChange(1, 7), 200);
    const auto out = p.process(midi);
    EXPECT_TRUE(midi.isEmpty()); // no MIDI passes through
    EXPECT_EQ(out.getSample(0, 99), 0.0f);
    EXPECT_FLOAT_EQ(out.getSample(0, 100), 0.25f);
    EXPECT_FLOAT_EQ(out.getSample(2, 100), 0.25f); // the group's bus "Aux 1"
    EXPECT_EQ(p.processor->engine.activeVoiceCount(), 1);
    EXPECT_EQ(p.processor->engine.controller(128), 7); // the program change was queued (2 bytes)

    // Meters: per channel, and the largest left and right.
    EXPECT_FLOAT_EQ(p.processor->getChannelPeak(0), 0.25f);
    EXPECT_FLOAT_EQ(p.processor->getChannelPeak(3), 0.25f);
    EXPECT_EQ(p.processor->getChannelPeak(4), 0.0f);
    // Indices 32 and 33 come after the 32 channel meters; 34 is past the end and reads as zero.
    EXPECT_FLOAT_EQ(p.processor->getChannelPeak(32), 0.25f);
    EXPECT_FLOAT_EQ(p.processor->getChannelPeak(33), 0.25f);
    EXPECT_EQ(p.processor->getChannelPeak(34), 0.0f);
    p.processor->resetChannelPeaks();
    EXPECT_EQ(p.processor->getChannelPeak(0), 0.0f);
}

TEST(ProcessorAudio, OfflineRenderingLeavesTheMetersAlone)
{
    LoadedProcessor p;
    p.processor->setNonRealtime(true);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127), 0);
    const auto out = p.process(midi);
    // The last frame sounds, so the zero meters below come from offline mode and not from a silent
    // block.
    EXPECT_FLOAT_EQ(out.getSample(0, 511), 0.25f);
    EXPECT_EQ(p.processor->getChannelPeak(0), 0.0f);
    EXPECT_EQ(p.processor->getChannelPeak(32), 0.0f);
}

TEST(ProcessorAudio, TwoChannelBuffersGetTheMainMix)
{
    LoadedProcessor p;
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127), 0);
    const auto out = p.process(midi, 2);
    EXPECT_FLOAT_EQ(out.getSample(1, 10), 0.25f);
    // The group also plays on bus 1, but a two-channel buffer has no room for it, so those meters
    // stay at zero.
    for (int c = 2; c < 32; ++c)
        EXPECT_EQ(p.processor->getChannelPeak(c), 0.0f) << c;
    EXPECT_FLOAT_EQ(p.processor->getChannelPeak(33), 0.25f);
}

TEST(ProcessorAudio, FollowsTheHostTempoAboveATenthOfABeat)
{
    LoadedProcessor p;
    FixedPlayHead head;
    p.processor->setPlayHead(&head);
    juce::MidiBuffer midi;
    // The engine stands at 120 and 0.05 is less than a tenth, so this is not followed; the step to
    // 121 is.
    head.bpm = 120.05;
    p.process(midi);
    EXPECT_FLOAT_EQ(p.processor->engine.tempo(), 120.0f);
    head.bpm = 121.0;
    head.denominator = 8;
    p.process(midi);
    EXPECT_FLOAT_EQ(p.processor->engine.tempo(), 121.0f);
    EXPECT_EQ(p.processor->engine.tempoDenominator(), 8);
    // The head is declared after p and so is destroyed first; the processor must not keep its
    // address.
    p.processor->setPlayHead(nullptr);
}

TEST(ProcessorAudio, ResetReleasesSoundingNotes)
{
    LoadedProcessor p;
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127), 0);
    p.process(midi);
    p.processor->reset();
    // No further block is rendered: reset itself has to mark the voice released.
    EXPECT_TRUE(p.processor->engine.voiceAt(0)->isReleased());
}
