// Offline rendering: the tolvane-render command line, and a golden render of
// the demo instrument playing the demo song that guards against accidental
// changes to the sound.
//
// After an intended change of the sound, rewrite the golden file with
//   TOLVANE_UPDATE_GOLDEN=1 build/tests/tolvane_tests --gtest_filter=Renderer.DemoSongMatchesTheGoldenRender

#include "CKLV.h"
#include "Fixtures.h"
#include "KInstrument.h"
#include "PluginRenderer.h"
#include "SongRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
int run(const juce::StringArray& arguments, juce::String& output)
{
    juce::StringArray command { TOLVANE_RENDER };
    command.addArray(arguments);
    return runProgram(command, output);
}

const juce::File demoFolder { TOLVANE_DEMO_DIR };
const juce::File demoInstrument = demoFolder.getChildFile("Tolvane Demo.kvx");
const juce::File demoSong = demoFolder.getChildFile("demo.mid");

// Writes into memory as a float WAV and reads it back.
struct MemoryWav
{
    juce::MemoryBlock block;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    MemoryWav(double rate, int channels)
    {
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(new juce::MemoryOutputStream(block, false), rate, (unsigned) channels, 32, {}, 0));
    }

    juce::AudioBuffer<float> read()
    {
        writer.reset();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::MemoryInputStream(block, false), true));
        juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read(&audio, 0, (int) reader->lengthInSamples, 0, true, true);
        return audio;
    }
};
} // namespace

TEST(Renderer, CommandLineWritesTheWavAndReportsErrors)
{
    ScratchFolder scratch;
    juce::String output;
    const auto wav = scratch.path("out.wav");
    ASSERT_EQ(run({ demoInstrument.getFullPathName(), demoSong.getFullPathName(), "-o", wav, "--tail", "1", "--rate", "44100" }, output), 0) << output;
    EXPECT_TRUE(output.contains("peak")) << output;
    EXPECT_TRUE(output.contains("real time")) << output;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new juce::FileInputStream(juce::File(wav)), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    Song song;
    juce::String error;
    ASSERT_TRUE(readSong(demoSong, song, error));
    EXPECT_NEAR((double) reader->lengthInSamples / 44100.0, song.lengthSeconds + 1.0, 0.02);

    const auto all = scratch.path("all.wav");
    ASSERT_EQ(run({ demoInstrument.getFullPathName(), demoSong.getFullPathName(), "-o", all, "--all-outputs", "--block", "64" }, output), 0) << output;
    reader.reset(format.createReaderFor(new juce::FileInputStream(juce::File(all)), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 32u);

    // Errors: a clear message, a non-zero exit and no WAV.
    juce::File(scratch.path("not.mid")).replaceWithText("plain text");
    juce::File(scratch.path("bad.kvx")).replaceWithText("KVY not an instrument");
    struct Failure { juce::StringArray arguments; const char* message; };
    for (const auto& f : {
             Failure { { scratch.path("none.kvx"), demoSong.getFullPathName(), "-o", scratch.path("f1.wav") }, "no such instrument" },
             Failure { { demoInstrument.getFullPathName(), scratch.path("not.mid"), "-o", scratch.path("f2.wav") }, "not a MIDI file" },
             Failure { { demoInstrument.getFullPathName(), scratch.path("none.mid"), "-o", scratch.path("f3.wav") }, "cannot read" },
             Failure { { scratch.path("bad.kvx"), demoSong.getFullPathName(), "-o", scratch.path("f4.wav") }, "cannot load instrument" },
             Failure { { demoInstrument.getFullPathName(), demoSong.getFullPathName(), "-o", scratch.path("f5.wav"), "--rate", "10" }, "rate must be" },
             Failure { { demoInstrument.getFullPathName(), demoSong.getFullPathName() }, "usage" } })
    {
        EXPECT_NE(run(f.arguments, output), 0) << f.message;
        EXPECT_TRUE(output.contains(f.message)) << output;
    }
    for (int i = 1; i <= 5; ++i)
    {
        EXPECT_FALSE(juce::File(scratch.path("f" + std::to_string(i) + ".wav")).exists()) << i;
        EXPECT_FALSE(juce::File(scratch.path("f" + std::to_string(i) + ".wav.part")).exists()) << i;
    }
}

TEST(Renderer, InRealTimeBlocksArePacedAndLateFillsReported)
{
    // A streamed instrument and a song of half a second.
    ScratchFolder scratch;
    auto d = instrumentWith({ { writeCountingWav(scratch, "long.wav", 96000) } }, false);
    d.record.diskStreaming = d.record.storedDiskStreaming = 1;
    d.record.streamBufferFrames = d.record.storedStreamBufferFrames = 4096;
    const auto instrument = writeInstrument(scratch, "streamed.kvx", d);
    juce::MidiMessageSequence events;
    events.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100).withTimeStamp(0));
    events.addEvent(juce::MidiMessage::noteOff(1, 60).withTimeStamp(480));
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    file.addTrack(events);
    {
        juce::FileOutputStream stream(juce::File(scratch.path("short.mid")));
        ASSERT_TRUE(file.writeTo(stream, 1));
    }

    juce::String output;
    const auto began = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ(run({ instrument, scratch.path("short.mid"), "-o", scratch.path("live.wav"), "--tail", "0.5", "--realtime" }, output), 0) << output;
    // Paced: the song and its tail take their own time to play (a second), not a fraction of it.
    EXPECT_GE(juce::Time::getMillisecondCounterHiRes() - began, 900.0);
    EXPECT_TRUE(output.contains("real time: ") && output.contains(" blocks ran over their 10.7 ms") && output.contains("late stream fills: "))
        << output;
}

TEST(Renderer, DemoSongMatchesTheGoldenRender)
{
    Song song;
    juce::String error;
    ASSERT_TRUE(readSong(demoSong, song, error)) << error;
    KInstrument engine;
    ASSERT_TRUE(engine.loadFile(demoInstrument.getFullPathName().toStdString()));

    RenderSettings settings;
    settings.sampleRate = 48000.0;
    MemoryWav wav(settings.sampleRate, 2);
    const auto summary = renderSong(engine, song, settings, *wav.writer);
    const auto audio = wav.read();
    EXPECT_GT(summary.mostVoices, 4);
    EXPECT_LT(summary.peakDbfs, 0.0);

    // Loudness of every quarter second, per channel.
    std::vector<double> loudness;
    const int window = 12000;
    for (int c = 0; c < 2; ++c)
        for (int start = 0; start + window <= audio.getNumSamples(); start += window)
            loudness.push_back(audio.getRMSLevel(c, start, window));

    const juce::File golden = juce::File(TOLVANE_TEST_SOURCE_DIR).getChildFile("golden/demo-render.txt");
    if (std::getenv("TOLVANE_UPDATE_GOLDEN") != nullptr)
    {
        juce::StringArray lines;
        for (double value : loudness)
            lines.add(juce::String(value, 7));
        ASSERT_TRUE(golden.replaceWithText(lines.joinIntoString("\n") + "\n"));
    }

    juce::StringArray expected;
    expected.addLines(golden.loadFileAsString().trim());
    ASSERT_EQ(expected.size(), (int) loudness.size()) << golden.getFullPathName();
    for (size_t i = 0; i < loudness.size(); ++i)
        EXPECT_NEAR(loudness[i], expected[(int) i].getDoubleValue(), 2e-6) << "window " << i;
    EXPECT_GT(*std::max_element(loudness.begin(), loudness.end()), 0.05);
}

namespace
{
const juce::File vst3Bundle = juce::File(TOLVANE_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();

// Held notes under a sustain pedal that goes down and up, pitch bends up and
// down, and channel aftertouch, all on frames inside the renderer's blocks.
juce::File writePedalAndBendSong(const ScratchFolder& scratch)
{
    juce::MidiMessageSequence events;
    for (int i = 0; i < 6; ++i)
    {
        const double at = i * 400.0 + 13;
        events.addEvent(juce::MidiMessage::noteOn(1, 48 + i * 5, (juce::uint8) 90).withTimeStamp(at));
        events.addEvent(juce::MidiMessage::noteOff(1, 48 + i * 5).withTimeStamp(at + 150));
        events.addEvent(juce::MidiMessage::controllerEvent(1, 64, i % 2 == 0 ? 127 : 0).withTimeStamp(at + 77));
        events.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + (i % 3 - 1) * 3000).withTimeStamp(at + 211));
        events.addEvent(juce::MidiMessage::channelPressureChange(1, 20 * i).withTimeStamp(at + 301));
    }
    events.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0).withTimeStamp(2600));
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    file.addTrack(events);
    const juce::File target(scratch.path("controls.mid"));
    juce::FileOutputStream stream(target);
    file.writeTo(stream, 1);
    return target;
}

// The demo instrument with every insert effect on, the delay synchronised to
// the song's tempo: written from the demo's manifest by kvxtool.
juce::File writeEffectsInstrument(const ScratchFolder& scratch)
{
    auto manifest = juce::JSON::parse(demoFolder.getChildFile("demo.json"));
    auto* instrument = manifest["instrument"].getDynamicObject();
    const std::pair<const char*, double> settings[] = {
        { "distortionOn", 1 }, { "distortionDrive", 0.7 }, { "distortionMix", 0.5 }, { "cabinetOn", 1 },
        { "delayOn", 1 }, { "delayDivisionLeft", 4 }, { "delayDivisionRight", 10 }, { "delayFeedback", 0.4 }, { "delayMix", 0.3 },
        { "chorusOn", 1 }, { "chorusMix", 0.4 }, { "reverbOn", 1 }, { "reverbMix", 0.3 } };
    for (const auto& [field, value] : settings)
        instrument->setProperty(field, value);
    for (auto& group : *manifest["groups"].getArray())
        for (auto& zone : *group["zones"].getArray())
            zone.getDynamicObject()->setProperty("sample", demoFolder.getChildFile(zone["sample"].toString()).getFullPathName());
    for (const char* panelFile : { "image", "layout" })
        manifest.getDynamicObject()->setProperty(panelFile, demoFolder.getChildFile(manifest[panelFile].toString()).getFullPathName());
    const juce::File source(scratch.path("effects.json")), target(scratch.path("effects.kvx"));
    source.replaceWithText(juce::JSON::toString(manifest));
    juce::String output;
    EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "build", source.getFullPathName(), target.getFullPathName(), "--embed" }, output), 0) << output;
    return target;
}

juce::MemoryBlock fileBytes(const juce::String& path)
{
    juce::MemoryBlock bytes;
    juce::File(path).loadFileAsData(bytes);
    return bytes;
}
} // namespace

TEST(Renderer, ThroughThePluginModulesAsThroughTheEngine)
{
    ScratchFolder scratch;
    juce::String output;
    const auto instrument = demoInstrument.getFullPathName();
    const auto withEffects = writeEffectsInstrument(scratch).getFullPathName();

    // The demo song has the sustain pedal and pitch bends (which reach a VST3
    // plug-in as parameter changes), and notes on frames inside blocks; the
    // pedal and bend song has them within blocks too, away from block starts.
    const auto controls = writePedalAndBendSong(scratch);
    // The instrument a module starts with (the first of the folder beside it),
    // asked for again.
   #if JUCE_WINDOWS
    const auto vst3Code = vst3Bundle.getChildFile("Contents/x86_64-win");
   #else
    const auto vst3Code = vst3Bundle.getChildFile("Contents/x86_64-linux");
   #endif
    const auto starting = vst3Code.getChildFile("KLVWin.instruments").getChildFile("Tolvane Demo.kvx");
    ASSERT_TRUE(starting.existsAsFile());
    struct Case { juce::String module; juce::File song; juce::String instrument; };
    for (const auto& c : { Case { TOLVANE_VST2_BINARY, demoSong, instrument }, Case { vst3Bundle.getFullPathName(), demoSong, instrument },
                           Case { vst3Bundle.getFullPathName(), demoSong, starting.getFullPathName() },
                           Case { vst3Bundle.getFullPathName(), controls, instrument },
                           Case { TOLVANE_VST2_BINARY, demoSong, withEffects }, Case { vst3Bundle.getFullPathName(), demoSong, withEffects } })
    {
        SCOPED_TRACE((c.module + " " + c.instrument).toStdString());
        const auto direct = scratch.path("direct.wav"), hosted = scratch.path("hosted.wav");
        ASSERT_EQ(run({ c.instrument, c.song.getFullPathName(), "-o", direct, "--block", "256" }, output), 0) << output;
        ASSERT_EQ(run({ "--plugin", c.module, c.instrument, c.song.getFullPathName(), "-o", hosted, "--block", "256" }, output), 0) << output;
        EXPECT_EQ(fileBytes(direct), fileBytes(hosted));
    }

    // A saved state: its instrument and its settings.
    std::unique_ptr<CKLV> processor(static_cast<CKLV*>(createPluginFilter()));
    processor->chooseSampleFolder = [](const juce::String&, const juce::String&) { return juce::String(); };
    ASSERT_TRUE(waitForLoad(*processor)); // it may start with a library a plug-in stored in the settings
    processor->loadInstrument(-1, instrument, {}, false);
    ASSERT_TRUE(waitForLoad(*processor));
    processor->engine.postSetting(&InstrumentRecord::gainDb, -20.0f);
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    ASSERT_EQ(juce::String::fromUTF8(static_cast<const char*>(state.getData())), instrument);
    ASSERT_TRUE(juce::File(scratch.path("song.state")).replaceWithData(state.getData(), state.getSize()));
    const auto quiet = scratch.path("quiet.wav");
    ASSERT_EQ(run({ "--plugin", TOLVANE_VST2_BINARY, "--state", scratch.path("song.state"), demoSong.getFullPathName(), "-o", quiet }, output), 0) << output;
    const auto loud = scratch.path("loud.wav");
    ASSERT_EQ(run({ instrument, demoSong.getFullPathName(), "-o", loud }, output), 0) << output;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> quietReader(format.createReaderFor(new juce::FileInputStream(juce::File(quiet)), true));
    std::unique_ptr<juce::AudioFormatReader> loudReader(format.createReaderFor(new juce::FileInputStream(juce::File(loud)), true));
    ASSERT_NE(quietReader, nullptr);
    juce::Range<float> quietRange[2], loudRange[2];
    quietReader->readMaxLevels(0, quietReader->lengthInSamples, quietRange, 2);
    loudReader->readMaxLevels(0, loudReader->lengthInSamples, loudRange, 2);
    EXPECT_LT(quietRange[0].getEnd(), loudRange[0].getEnd() * 0.5f); // -20 dB instead of the file's -12 dB

    // A state whose instrument cannot load is an error, not a silent WAV.
    juce::MemoryBlock gone;
    gone.append("/no/such/instrument.kvx", 24);
    ASSERT_TRUE(juce::File(scratch.path("gone.state")).replaceWithData(gone.getData(), gone.getSize()));
    EXPECT_NE(run({ "--plugin", TOLVANE_VST2_BINARY, "--state", scratch.path("gone.state"), demoSong.getFullPathName(), "-o", scratch.path("g.wav") }, output), 0);
    EXPECT_TRUE(output.contains("no such instrument")) << output;
    EXPECT_FALSE(juce::File(scratch.path("g.wav")).exists());
    EXPECT_NE(run({ "--plugin", scratch.path("controls.mid"), instrument, demoSong.getFullPathName(), "-o", scratch.path("h.wav") }, output), 0);
    EXPECT_FALSE(juce::File(scratch.path("h.wav")).exists());
}

// A host that never hears the plug-in's reports (under Wine without a display a
// plug-in's messages are never delivered, so its report of a finished load
// never comes): the renderer sees the instrument in place from the state the
// plug-in reports. Asked while the plug-in is still loading that very
// instrument as the first of its folder, and asked again once it is in place.
TEST(Renderer, SeesTheInstrumentInPlaceWithoutThePluginsReport)
{
    struct UnhearingHost : HostedPlugin
    {
        explicit UnhearingHost(CKLV& p) : processor(p) {}
        void prepareAgain() override {}
        void setState(const juce::MemoryBlock& block) override { processor.setStateInformation(block.getData(), (int) block.getSize()); }
        juce::MemoryBlock getState() override
        {
            juce::MemoryBlock block;
            processor.getStateInformation(block);
            return block;
        }
        int stateChanges() const override { return 0; }
        void setTempo(double, int) override {}
        void process(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        CKLV& processor;
    };

    std::unique_ptr<CKLV> processor(static_cast<CKLV*>(createPluginFilter()));
    processor->chooseSampleFolder = [](const juce::String&, const juce::String&) { return juce::String(); };
    ASSERT_TRUE(waitForLoad(*processor));
    UnhearingHost host(*processor);
    processor->setInstrumentFolder(demoFolder.getFullPathName());
    EXPECT_TRUE(restoreAndWait(host, stateForInstrument(demoInstrument), 30000));
    EXPECT_EQ(processor->loadedInstrumentPath(), demoInstrument.getFullPathName());
    EXPECT_TRUE(restoreAndWait(host, stateForInstrument(demoInstrument), 30000));
}
