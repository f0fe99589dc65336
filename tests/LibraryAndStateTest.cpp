// The instrument library, loading on the load thread, the host parameters and
// the saved state: the processor driven directly, and the built VST3 module
// through JUCE's VST3 hosting.

#include "CKLV.h"
#include "CKLVParameters.h"
#include "Fixtures.h"
#include "InstrumentFileWatcher.h"
#include "InstrumentLibrary.h"
#include "PlayingEngine.h"
#include "platform/Platform.h"
#include "PluginState.h"
#include "Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

namespace
{
struct Library
{
    Library()
    {
        const auto wav = writeCountingWav(scratch, "tone.wav", 2000);
        for (const auto& [file, name, groups] : { std::tuple { "Piano 10.kvx", "Ten", 2 }, std::tuple { "Piano 2.kvx", "Two", 3 },
                                                  std::tuple { "sub/lead.KVX", "Lead", 1 } })
        {
            std::vector<std::vector<std::string>> layout((size_t) groups, { wav });
            auto d = instrumentWith(layout, false);
            for (auto& group : d.groups)
                for (auto& zone : group.zones)
                    zone.reference = juce::String(file).startsWith("sub/") ? "..\\tone.wav" : "tone.wav";
            d.name = name;
            d.record.storedDiskStreaming = 0;
            scratch.folder().getChildFile("sub").createDirectory();
            paths.push_back(writeInstrument(scratch, file, d));
        }
        processor.reset(static_cast<CKLV*>(createPluginFilter()));
        processor->chooseSampleFolder = [](const juce::String&, const juce::String&) { return juce::String(); };
        waitForLoad(*processor);
    }

    std::string path(const char* name) const { return scratch.path(name); }

    ScratchFolder scratch;
    std::vector<std::string> paths;
    std::unique_ptr<CKLV> processor;
};
} // namespace

TEST(InstrumentLibrary, FolderListsAndScanning)
{
    EXPECT_EQ(splitFolderList("/a;\"/d/b;c\""), (juce::StringArray { "/a", "/d/b;c" }));
    EXPECT_EQ(splitFolderList(" /x ; ;\"/y\" ;"), (juce::StringArray { "/x", "/y" }));
    EXPECT_TRUE(splitFolderList("").isEmpty());

    ScratchFolder scratch;
    for (const char* name : { "Piano 10.kvx", "Piano 2.kvx", "B.kvx", "a.kvx", "deep/lead.KVX", "notes.txt" })
    {
        scratch.folder().getChildFile("deep").createDirectory();
        juce::File(scratch.path(name)).replaceWithText("x");
    }
    const auto files = scanInstrumentFiles(scratch.folder().getFullPathName() + ";/no/such/folder");
    juce::StringArray names;
    for (const auto& f : files)
        names.add(juce::File(f).getFileName());
    EXPECT_EQ(names, (juce::StringArray { "a.kvx", "B.kvx", "lead.KVX", "Piano 2.kvx", "Piano 10.kvx" }));
}

TEST(InstrumentLibrary, TheSearchForAMissingSampleIsBounded)
{
    ScratchFolder scratch;
    auto deep = scratch.folder();
    for (int level = 0; level < 10; ++level)
        deep = deep.getChildFile("d" + juce::String(level));
    ASSERT_TRUE(deep.createDirectory());
    ASSERT_TRUE(deep.getParentDirectory().getChildFile("Near.WAV").replaceWithText("x"));
    ASSERT_TRUE(deep.getChildFile("far.wav").replaceWithText("x"));
    ASSERT_TRUE(scratch.folder().getChildFile("wild.wav").replaceWithText("x"));
    const juce::StringArray here { scratch.folder().getFullPathName() };

    struct Case
    {
        const char* what;
        juce::StringArray folders;
        const char* name;
        BoundedSearch bounds;
        juce::String found; // relative to the scratch folder; empty: nothing
    };
    const Case cases[] = {
        { "any letter case, breadth first", here, "near.wav", { 12, 100000, {} }, "d0/d1/d2/d3/d4/d5/d6/d7/d8/Near.WAV" },
        { "no deeper than allowed", here, "far.wav", { 8, 100000, {} }, "" },
        { "a name is not a pattern", here, "*.wav", { 12, 100000, {} }, "" },
        { "no more entries than allowed", here, "far.wav", { 20, 5, {} }, "" },
        { "cancelled", here, "far.wav", { 20, 100000, [] { return true; } }, "" },
        { "never into /proc or /sys", { "/proc", "/sys" }, "status", { 20, 100000, {} }, "" },
    };
    for (const auto& c : cases)
    {
        const auto expected = c.found.isEmpty() ? juce::String() : scratch.folder().getChildFile(c.found).getFullPathName();
        EXPECT_EQ(findSampleInFolders(c.folders, c.name, c.bounds), expected) << c.what;
        // A load walks the folders once and looks every missing sample up in
        // what it found: the same answers.
        EXPECT_EQ(SampleFolderIndex(c.folders, c.bounds).find(c.name), expected) << c.what << " (index)";
    }

   #if ! JUCE_WINDOWS
    // An entry of the right name that leads to no regular file (here a link to
    // a folder) is passed over for the next one, as the walk does.
    ASSERT_TRUE(scratch.folder().getChildFile("d0").createSymbolicLink(juce::File(scratch.path("fifo.wav")), true));
    ASSERT_TRUE(deep.getChildFile("FIFO.wav").replaceWithText("x"));
    const BoundedSearch wide { 20, 100000, {} };
    EXPECT_EQ(SampleFolderIndex(here, wide).find("fifo.wav"), findSampleInFolders(here, "fifo.wav", wide));
    EXPECT_EQ(SampleFolderIndex(here, wide).find("fifo.wav"), deep.getChildFile("FIFO.wav").getFullPathName());
   #endif
}

TEST(InstrumentLibrary, EveryInstanceStartsInTheInstallationsFolderAndOnlyAChoiceIsRemembered)
{
    // The installation's shared folder (in this test's own home) holds the
    // instruments; the test program has no folder beside it.
    const juce::File shared(juce::String::fromUTF8(platform::installedInstrumentFolders().front().c_str()));
   #if JUCE_WINDOWS
    const auto home = juce::SystemStats::getEnvironmentVariable("USERPROFILE", {});
   #else
    const auto home = juce::SystemStats::getEnvironmentVariable("HOME", {});
   #endif
    ASSERT_TRUE(home.isNotEmpty() && shared.getFullPathName().startsWith(home)) << shared.getFullPathName();
    ASSERT_TRUE(shared.createDirectory());
    ScratchFolder samples;
    auto d = instrumentWith({ { writeCountingWav(samples, "tone.wav", 100) } }, true); // embedded: copies play anywhere
    d.name = "Shared";
    ScratchFolder chosen;
    writeInstrument(chosen, "chosen.kvx", d);
    const auto copy = shared.getChildFile("shared.kvx");
    ASSERT_TRUE(juce::File(chosen.path("chosen.kvx")).copyFileTo(copy));

    auto open = []
    {
        std::unique_ptr<CKLV> p(static_cast<CKLV*>(createPluginFilter()));
        waitForLoad(*p);
        return p;
    };
    {
        auto first = open();
        EXPECT_EQ(first->instrumentFolder, shared.getFullPathName());
        EXPECT_EQ(first->engine.name, "Shared");
        // Starting in it stores nothing: a Standalone's folder never becomes a plug-in's.
        EXPECT_EQ(first->settings->getValue(first->instrumentFolderKey()), "");
        first->setInstrumentFolder(chosen.folder().getFullPathName());
        ASSERT_TRUE(waitForLoad(*first));
        EXPECT_EQ(first->settings->getValue(first->instrumentFolderKey()), "");
    }
    {
        auto second = open();
        EXPECT_EQ(second->instrumentFolder, shared.getFullPathName());
        second->chooseInstrumentFolder(chosen.folder().getFullPathName());
        ASSERT_TRUE(waitForLoad(*second));
        EXPECT_EQ(second->settings->getValue(second->instrumentFolderKey()), chosen.folder().getFullPathName());
    }
    // The user's choice holds for the next instance; without it, the shared folder again.
    EXPECT_EQ(open()->instrumentFolder, chosen.folder().getFullPathName());
    ASSERT_TRUE(chosen.folder().deleteRecursively());
    EXPECT_EQ(open()->instrumentFolder, shared.getFullPathName());
}

TEST(InstrumentLibrary, ProgramsLoadOnTheLoadThread)
{
    Library lib;
    CKLV& p = *lib.processor;
    p.chooseInstrumentFolder(lib.scratch.folder().getFullPathName());
    ASSERT_TRUE(waitForLoad(p));
    ASSERT_EQ(p.getNumPrograms(), 3);
    // Full paths in natural order: "Piano 2", "Piano 10", then "sub/lead".
    EXPECT_EQ(p.getProgramName(0), "Two");
    EXPECT_EQ(p.getProgramName(1), "Ten");
    EXPECT_EQ(p.getProgramName(2), "Lead");
    EXPECT_EQ(p.getProgramName(3), "");
    EXPECT_EQ(p.loadedInstrument, p.libraryFiles()[0]);
    EXPECT_EQ(p.engine.name, "Two");
    EXPECT_EQ(p.settings->getValue(p.instrumentFolderKey()), lib.scratch.folder().getFullPathName());

    p.setCurrentProgram(2);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(p.engine.name, "Lead");
    EXPECT_EQ(p.getCurrentProgram(), 2);
    EXPECT_EQ(p.loadedIndex, 2);

    // The same request again does nothing: the engine keeps an edit.
    p.engine.postSetting(&InstrumentRecord::gainDb, -7.0f);
    p.setCurrentProgram(2);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_FLOAT_EQ(settingsOf(p.engine).gainDb, -7.0f);

    // A path outside the library.
    ScratchFolder elsewhere;
    auto d = instrumentWith({ { writeCountingWav(elsewhere, "x.wav", 100) } }, false);
    d.name = "Outside";
    const auto outside = writeInstrument(elsewhere, "outside.kvx", d);
    p.loadInstrument(-1, outside, {}, false);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(p.engine.name, "Outside");
    EXPECT_EQ(p.loadedIndex, -1);
    EXPECT_EQ(p.getCurrentProgram(), 0);

    // A failed load keeps the previous instrument named.
    juce::File(elsewhere.path("broken.kvx")).replaceWithText("not an instrument");
    p.loadInstrument(-1, elsewhere.path("broken.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_FALSE(p.lastLoadSucceeded);
    EXPECT_EQ(p.loadedInstrument, juce::String(outside));

    EXPECT_TRUE(p.aboutText().startsWith("Vendor: Quillet Arranger-VST\nEngine Version: " + juce::String(TOLVANE_VERSION_NUMBER)
                                         + "\nPlayer Version: " + TOLVANE_VERSION));
}

TEST(InstrumentLibrary, MissingSamplesAreFoundThroughTheFolderDialog)
{
    Library lib;
    CKLV& p = *lib.processor;
    ScratchFolder samples;
    writeCountingWav(samples, "moved.wav", 500);
    auto d = instrumentWith({ { lib.scratch.path("tone.wav") } }, false);
    d.groups[0].zones[0].reference = "gone/moved.wav";
    d.record.storedDiskStreaming = 0;
    const auto path = writeInstrument(lib.scratch, "needs.kvx", d);

    int asked = 0;
    p.chooseSampleFolder = [&](const juce::String& title, const juce::String&) -> juce::String
    {
        ++asked;
        EXPECT_EQ(title, "Locate Sample Folder for moved.wav");
        return samples.folder().getFullPathName();
    };
    p.settings->removeValue(CKLV::missingFolderKey);
    p.loadInstrument(-1, path, {}, false);
    ASSERT_TRUE(waitForLoad(p));
    ASSERT_EQ(p.engine.groupAt(0)->zoneCount(), 1);
    EXPECT_EQ(p.engine.groupAt(0)->zoneAt(0)->source()->frameCount(), 500u);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p.settings->getValue(CKLV::missingFolderKey), samples.folder().getFullPathName());

    // Next time the remembered folder answers without asking.
    p.loadInstrument(-1, lib.paths[0], {}, false);
    ASSERT_TRUE(waitForLoad(p));
    p.loadInstrument(-1, path, {}, false);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p.engine.groupAt(0)->zoneCount(), 1);

    // A path too long for the reply is reported as not found.
    char reply[CKLV::locateReplyCapacity];
    const std::string longPath = "/" + std::string(600, 'x') + "/moved.wav";
    p.chooseSampleFolder = [&](const juce::String&, const juce::String&) { return juce::String("/" + juce::String::repeatedString("y", 600)); };
    p.settings->setValue(CKLV::missingFolderKey, "/nowhere");
    p.locateMissingSample(longPath.c_str(), reply, sizeof reply);
    EXPECT_EQ(reply[0], 0);

    // A sample named by an absolute path at the root of the file system is
    // looked for where samples are kept, not by walking from "/".
    auto rooted = instrumentWith({ { lib.scratch.path("tone.wav") } }, false);
    rooted.groups[0].zones[0].reference = "/missing-" + juce::Uuid().toString().toStdString() + ".wav";
    const auto rootedPath = writeInstrument(lib.scratch, "rooted.kvx", rooted);
    p.chooseSampleFolder = [](const juce::String&, const juce::String&) { return juce::String(); };
    const auto started = juce::Time::getMillisecondCounterHiRes();
    p.loadInstrument(-1, rootedPath, {}, false);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 10000.0);
    EXPECT_EQ(p.engine.groupAt(0)->zoneCount(), 0);
}

TEST(PluginState, RoundTripsIntoAFreshProcessor)
{
    Library lib;
    CKLV& a = *lib.processor;
    a.loadInstrument(-1, lib.path("Piano 2.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(a));
    ASSERT_EQ(a.engine.groupCount(), 3);

    // Edits: by parameter, by hand (as the editor would) and by group activation.
    auto* glide = dynamic_cast<juce::RangedAudioParameter*>(a.getParameters()[2]);
    glide->setValueNotifyingHost(glide->convertTo0to1(0.5f));
    EXPECT_FLOAT_EQ(settingsOf(a.engine).glideTimeMs, 500.0f);
    a.engine.postSetting(&InstrumentRecord::velocityCurve, 2);
    a.engine.postGroupSetting(2, &GroupRecord::tuneSemitones, 3.0f);
    a.engine.activateGroup(a.engine.groupAt(2));
    a.engine.setCurrentGroup(1);
    auto* missingGroupGain = a.getParameters()[23 + 7 * 5]; // "Group 6 Gain": no such group
    missingGroupGain->setValueNotifyingHost(0.2f);

    juce::MemoryBlock saved;
    a.getStateInformation(saved);
    ASSERT_EQ(juce::String::fromUTF8(static_cast<const char*>(saved.getData())), juce::String(lib.path("Piano 2.kvx")));
    // Path, records, then the four switches as the host shows them.
    EXPECT_EQ(saved.getSize(), lib.path("Piano 2.kvx").size() + 1 + 600 + 3 * 580 + 8 + 4 * 4);

    std::unique_ptr<CKLV> b(static_cast<CKLV*>(createPluginFilter()));
    b->setStateInformation(saved.getData(), (int) saved.getSize());
    ASSERT_TRUE(waitForLoad(*b));
    juce::MemoryBlock restored;
    b->getStateInformation(restored);
    EXPECT_EQ(restored, saved);
    EXPECT_EQ(b->engine.currentGroupIndex(), 1);
    EXPECT_EQ(b->engine.activeGroupList().size(), 2u);
    EXPECT_FLOAT_EQ(groupSettingsOf(b->engine, 2).tuneSemitones, 3.0f);

    // Restoring the instrument already requested only applies the settings.
    b->engine.postSetting(&InstrumentRecord::velocityCurve, 0);
    b->setStateInformation(saved.getData(), (int) saved.getSize());
    ASSERT_TRUE(waitForLoad(*b));
    EXPECT_EQ(settingsOf(b->engine).velocityCurve, 2);
}

TEST(PluginState, MismatchedMissingAndMalformedBlocks)
{
    Library lib;
    CKLV& p = *lib.processor;
    p.loadInstrument(-1, lib.path("Piano 10.kvx"), {}, false); // 2 groups
    ASSERT_TRUE(waitForLoad(p));
    p.engine.postSetting(&InstrumentRecord::gainDb, -9.0f);
    p.engine.postGroupSetting(0, &GroupRecord::groupGainDb, -4.0f);
    juce::MemoryBlock twoGroups;
    p.getStateInformation(twoGroups);

    // Into an instrument with three groups: instrument settings only.
    p.loadInstrument(-1, lib.path("Piano 2.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    StateBlock block;
    ASSERT_TRUE(readStateBlock(twoGroups.getData(), (int) twoGroups.getSize(), block));
    p.applyState(block.settings);
    EXPECT_FLOAT_EQ(settingsOf(p.engine).gainDb, -9.0f);
    EXPECT_FLOAT_EQ(groupSettingsOf(p.engine, 0).groupGainDb, 0.0f);

    // A state naming a file that is gone loads nothing.
    juce::MemoryBlock gone;
    gone.append("/no/such/instrument.kvx", 24);
    gone.append(static_cast<const char*>(twoGroups.getData()) + lib.path("Piano 10.kvx").size() + 1,
                twoGroups.getSize() - lib.path("Piano 10.kvx").size() - 1);
    p.setStateInformation(gone.getData(), (int) gone.getSize());
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(p.loadedInstrument, juce::String(lib.path("Piano 2.kvx")));

    // Blocks without a NUL, or cut anywhere, are never read past their end.
    const char noNul[] = { 'a', 'b', 'c' };
    p.setStateInformation(noNul, sizeof noNul);
    p.setStateInformation(nullptr, 0);
    juce::MemoryBlock own;
    p.getStateInformation(own);
    for (size_t cut = 0; cut < own.getSize(); cut += 37)
    {
        StateBlock part;
        if (readStateBlock(own.getData(), (int) cut, part))
            p.applyState(part.settings);
    }
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(p.engine.groupCount(), 3);
}

TEST(InstrumentLibrary, LoadingWhileAudioRuns)
{
    Library lib;
    CKLV& p = *lib.processor;
    p.prepareToPlay(48000.0, 256);
    std::atomic<bool> done { false };
    std::thread audio([&]
    {
        juce::AudioBuffer<float> buffer(32, 256);
        int block = 0;
        while (! done)
        {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 40 + block % 40, (juce::uint8) 100), block % 256);
            const juce::ScopedLock lock(p.getCallbackLock()); // as the plug-in wrappers do
            if (! p.isSuspended())
                p.processBlock(buffer, midi);
            ++block;
        }
    });
    for (int i = 0; i < 12; ++i)
    {
        p.setCurrentProgram(i % 3);
        ASSERT_TRUE(waitForLoad(p));
    }
    done = true;
    audio.join();
    EXPECT_TRUE(p.lastLoadSucceeded);
}

TEST(Vst3Module, ParametersAsHostsSeeThem)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, vst3ModulePathForHosting());
    ASSERT_FALSE(descriptions.isEmpty());
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*descriptions[0], 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;

    // Ours come first, in their fixed order; after them JUCE's VST3 wrapper adds
    // its bypass parameter and the parameters that carry MIDI controllers.
    const auto& parameters = plugin->getParameters();
    ASSERT_GE(parameters.size(), 94);
    EXPECT_EQ(parameters[93]->getName(100), "Bypass");
    for (int i = 94; i < parameters.size(); ++i)
        ASSERT_TRUE(parameters[i]->getName(100).startsWith("MIDI CC")) << i;
    // Defaults as hosts see them: normalised through the range (and its skew).
    struct Expected { int index; const char* name; const char* label; double minimum, maximum, value, skew; };
    for (const Expected e : { Expected { 0, "Gain", "dB", -60, 6, 0, 1 }, Expected { 1, "Pan", "", -1, 1, 0, 1 },
                              Expected { 2, "Glide Time", "s", 0, 1, 0, 0.2 },
                              Expected { 3, "Filter Cutoff Frequency", "", 0, 1, 1, 0.2 }, Expected { 4, "LFO Rate", "hz", 0.001, 20, 1, 1 },
                              Expected { 5, "LFO Depth", "", 0, 1, 1, 1 }, Expected { 6, "Distortion Enable", "", 0, 1, 0, 1 },
                              Expected { 11, "Delay Time", "s", 0, 8, 0, 1 }, Expected { 15, "Chorus Mod", "", 0, 1, 0, 1 },
                              Expected { 16, "Chorus Frequency", "", 0, 1, 0, 1 }, Expected { 22, "Reverb Mix", "", 0, 1, 0, 1 },
                              Expected { 23, "Group 1 Gain", "dB", -60, 6, 0, 1 }, Expected { 25, "Group 1 Tune", "semitone", -12, 12, 0, 1 },
                              Expected { 29, "Group 1 Release", "", 0, 2, 1, 1 }, Expected { 86, "Group 10 Gain", "dB", -60, 6, 0, 1 },
                              Expected { 92, "Group 10 Release", "", 0, 2, 1, 1 } })
    {
        auto* parameter = parameters[e.index];
        EXPECT_EQ(parameter->getName(100), e.name) << e.index;
        EXPECT_EQ(parameter->getLabel(), e.label) << e.index;
        const double normalised = std::pow((e.value - e.minimum) / (e.maximum - e.minimum), e.skew);
        EXPECT_NEAR(parameter->getDefaultValue(), normalised, 1e-5) << e.index;
    }
    for (int g = 0; g < 10; ++g)
        EXPECT_EQ(parameters[23 + 7 * g + 3]->getName(100), "Group " + juce::String(g + 1) + " Attack");

    // JUCE's VST3 hosting wraps the plug-in's own state block; wait until it
    // names the demo instrument the module loads from its folder.
    auto pluginState = [](juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock wrapped, block;
        instance.getStateInformation(wrapped);
        if (auto xml = juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), (int) wrapped.getSize()))
            if (auto* component = xml->getChildByName("IComponent"))
                block.fromBase64Encoding(component->getAllSubText());
        return block;
    };
    juce::MemoryBlock state;
    for (int i = 0; i < 1000; ++i)
    {
        state = pluginState(*plugin);
        StateBlock named;
        if (readStateBlock(state.getData(), (int) state.getSize(), named) && named.instrumentPath.endsWith("Tolvane Demo.kvx"))
            break;
        juce::Thread::sleep(10);
    }
    ASSERT_GT(state.getSize(), 600u);

    // The state goes into a fresh instance and comes back byte for byte.
    auto other = format.createInstanceFromDescription(*descriptions[0], 48000.0, 512, error);
    ASSERT_NE(other, nullptr);
    juce::MemoryBlock wrapped;
    plugin->getStateInformation(wrapped);
    other->setStateInformation(wrapped.getData(), (int) wrapped.getSize());
    juce::MemoryBlock restored;
    for (int i = 0; i < 1000 && restored != state; ++i)
    {
        juce::Thread::sleep(10);
        restored = pluginState(*other);
    }
    EXPECT_EQ(restored, state);
}

TEST(Vst2Module, ParametersAndChunksAsHostsSeeThem)
{
    std::string error;
    auto host = Vst2Host::load(TOLVANE_VST2_BINARY, error);
    ASSERT_NE(host, nullptr) << error;
    host->setSampleRate(48000.0f);
    host->setBlockSize(256);
    host->resume();
    EXPECT_EQ(host->numParameters(), 93);
    EXPECT_EQ(host->parameterName(2), "Glide Time");

    // The chunk is the state block; wait until the demo instrument has loaded.
    std::vector<uint8_t> chunk;
    for (int i = 0; i < 1000 && (chunk.empty() || chunk[0] == 0); ++i)
    {
        juce::Thread::sleep(10);
        chunk = host->getChunk();
    }
    ASSERT_FALSE(chunk.empty());
    ASSERT_NE(chunk[0], 0) << "no instrument loaded";

    // "Glide Time" 0.5 s reaches the engine as 500 ms.
    host->setParameter(2, std::pow(0.5f, 0.2f));
    chunk = host->getChunk();
    StateBlock block;
    ASSERT_TRUE(readStateBlock(chunk.data(), (int) chunk.size(), block));
    EXPECT_TRUE(block.instrumentPath.endsWith(juce::File::addTrailingSeparator("KLVWin.instruments") + "Tolvane Demo.kvx"))
        << block.instrumentPath;
    float glide = 0.0f;
    std::memcpy(&glide, static_cast<const char*>(block.settings.getData()) + 44, 4);
    EXPECT_NEAR(glide, 500.0f, 0.05f);

    // Into a second instance, byte for byte.
    auto other = Vst2Host::load(TOLVANE_VST2_BINARY, error);
    ASSERT_NE(other, nullptr) << error;
    other->setChunk(chunk);
    std::vector<uint8_t> restored;
    for (int i = 0; i < 1000 && restored != chunk; ++i)
    {
        juce::Thread::sleep(10);
        restored = other->getChunk();
    }
    EXPECT_EQ(restored, chunk);
}

TEST(PluginParameters, IdsNamesAndTreeInTheirFixedOrder)
{
    std::unique_ptr<CKLV> processor(static_cast<CKLV*>(createPluginFilter()));
    ASSERT_TRUE(waitForLoad(*processor));

    std::vector<std::pair<juce::String, juce::String>> expected {
        { "2", "Gain" }, { "3", "Pan" }, { "1", "Glide Time" }, { "10", "Filter Cutoff Frequency" }, { "4", "LFO Rate" },
        { "5", "LFO Depth" }, { "200", "Distortion Enable" }, { "400", "Distortion Drive" }, { "401", "Distortion Gain" },
        { "402", "Distortion Mix" }, { "201", "Delay Enable" }, { "405", "Delay Time" }, { "406", "Delay Feedback" },
        { "407", "Delay Mix" }, { "202", "Chorus Enable" }, { "409", "Chorus Mod" }, { "408", "Chorus Frequency" },
        { "410", "Chorus Mix" }, { "203", "Reverb Enable" }, { "411", "Reverb Size" }, { "412", "Reverb Damping" },
        { "413", "Reverb Width" }, { "414", "Reverb Mix" } };
    const std::pair<int, const char*> groupFields[] = { { 100, "Gain" }, { 106, "Pan" }, { 107, "Tune" }, { 101, "Attack" },
                                                        { 102, "Decay" }, { 103, "Sustain" }, { 104, "Release" } };
    for (int g = 0; g < 10; ++g)
        for (const auto& [type, name] : groupFields)
            expected.push_back({ juce::String(g) + " " + juce::String(type), "Group " + juce::String(g + 1) + " " + name });

    const auto& parameters = processor->getParameters();
    ASSERT_EQ(parameters.size(), 93);
    for (int i = 0; i < 93; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->getParameterID(), expected[(size_t) i].first) << i;
        EXPECT_EQ(withId->getName(100), expected[(size_t) i].second) << i;
        EXPECT_EQ(withId->getVersionHint(), 0) << i;
    }

    // The tree: three groups, four effect subgroups, ten group subgroups.
    const auto& tree = processor->getParameterTree();
    const auto groups = tree.getSubgroups(false);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0]->getID(), "instrument");
    EXPECT_EQ(groups[0]->getName(), "Instrument Parameters");
    EXPECT_EQ(groups[1]->getID(), "fxs");
    EXPECT_EQ(groups[2]->getID(), "groups");
    const auto effects = groups[1]->getSubgroups(false);
    ASSERT_EQ(effects.size(), 4);
    EXPECT_EQ(effects[2]->getID(), "chorus");
    EXPECT_EQ(effects[3]->getName(), "Reverb Parameters");
    const auto perGroup = groups[2]->getSubgroups(false);
    ASSERT_EQ(perGroup.size(), 10);
    EXPECT_EQ(perGroup[0]->getID(), "Group 1 ");
    EXPECT_EQ(perGroup[0]->getName(), "Group 1  Parameters");
    EXPECT_EQ(perGroup[9]->getSeparator(), "-");

    // A group parameter for a group the instrument lacks changes nothing.
    const auto before = makeStateBlock(processor->loadedInstrumentPath(), processor->engine);
    parameters[23 + 7 * 9]->setValueNotifyingHost(0.1f); // "Group 10 Gain"
    EXPECT_EQ(makeStateBlock(processor->loadedInstrumentPath(), processor->engine), before);
    // A group parameter for an existing group writes it.
    parameters[23 + 3]->setValueNotifyingHost(0.25f); // "Group 1 Attack": 0 ... 2
    ASSERT_EQ(processor->engine.groupCount(), 1);
    EXPECT_FLOAT_EQ(groupSettingsOf(processor->engine, 0).attackScale, 0.5f);
    // Reverb Enable writes 1 into the record.
    parameters[18]->setValueNotifyingHost(1.0f);
    EXPECT_EQ(settingsOf(processor->engine).reverbOn, 1);
}

TEST(PluginState, SavedDuringALoadKeepsWhatTheProjectHolds)
{
    // The load of an instrument with a missing sample stops at the folder
    // dialog; the host saves the project while the dialog is open.
    Library lib;
    CKLV& p = *lib.processor;
    auto missing = instrumentWith({ { lib.path("tone.wav") } }, false);
    missing.groups[0].zones[0].reference = "gone.wav";
    const auto slowPath = writeInstrument(lib.scratch, "Slow.kvx", missing);

    p.loadInstrument(-1, lib.path("Piano 10.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    p.engine.postSetting(&InstrumentRecord::gainDb, -7.0f);
    const juce::MemoryBlock before = makeStateBlock(lib.path("Piano 10.kvx"), p.engine, shownSwitchPositions(p)); // never saved by the host

    juce::MemoryBlock savedInDialog;
    p.chooseSampleFolder = [&](const juce::String&, const juce::String&)
    {
        p.getStateInformation(savedInDialog);
        return juce::String();
    };

    // The project still holds the previous instrument, with its settings as
    // they were when the load began.
    p.loadInstrument(-1, juce::String(slowPath), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(savedInDialog, before);
}

TEST(PluginState, ARestoreSavedBeforeItsLoadEndsIsSavedAsGiven)
{
    // A host opens a project (restoring a state) and saves it at once, while
    // the restored instrument still loads: nothing of the project is lost.
    Library lib;
    CKLV& p = *lib.processor;
    auto missing = instrumentWith({ { lib.path("tone.wav") } }, false);
    missing.groups[0].zones[0].reference = "gone.wav";
    const auto slowPath = writeInstrument(lib.scratch, "Slow.kvx", missing);
    p.loadInstrument(-1, lib.path("Piano 10.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));

    // The state to restore: the slow instrument with its gain turned down.
    KInstrument reference;
    ASSERT_TRUE(reference.loadFile(slowPath));
    reference.record.gainDb = -9.0f;
    reference.settingsReplaced();
    const juce::MemoryBlock restored = makeStateBlock(juce::String(slowPath), reference);

    struct HostSide : juce::AudioProcessorListener
    {
        std::atomic<int> changes { 0 };
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            changes += details.nonParameterStateChanged ? 1 : 0;
        }
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    } host;
    p.addListener(&host);
    p.prepareToPlay(48000.0, 512); // a host tells of changes once it has set the plug-in up
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const int changesBefore = host.changes;

    juce::MemoryBlock savedInDialog;
    p.chooseSampleFolder = [&](const juce::String&, const juce::String&)
    {
        p.getStateInformation(savedInDialog);
        return juce::String();
    };
    p.setStateInformation(restored.getData(), (int) restored.getSize());
    juce::MemoryBlock savedAtOnce;
    p.getStateInformation(savedAtOnce);
    EXPECT_EQ(savedAtOnce, restored);

    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(savedInDialog, restored);

    // Once in place the engine's own state is saved, and the host was told.
    for (int i = 0; i < 200 && host.changes == changesBefore; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_EQ(host.changes, changesBefore + 1);
    juce::MemoryBlock savedAfter;
    p.getStateInformation(savedAfter);
    StateBlock after;
    ASSERT_TRUE(readStateBlock(savedAfter.getData(), (int) savedAfter.getSize(), after));
    EXPECT_EQ(after.instrumentPath, juce::String(slowPath));
    EXPECT_FLOAT_EQ(settingsOf(p.engine).gainDb, -9.0f);
    p.removeListener(&host);
}

TEST(InstrumentLibrary, DestroyingThePluginCancelsALoadWaitingOnAQuestion)
{
    // The load thread asks the message thread where a sample is; the host, on
    // the message thread, destroys the plug-in before the question is answered.
    Library lib;
    auto missing = instrumentWith({ { lib.path("tone.wav"), lib.path("tone.wav") } }, false);
    missing.groups[0].zones[0].reference = "gone.wav";
    const auto path = writeInstrument(lib.scratch, "Missing.kvx", missing);

    bool asked = false;
    lib.processor->chooseSampleFolder = [&](const juce::String&, const juce::String&)
    {
        asked = true;
        return juce::String();
    };
    lib.processor->loadInstrument(-1, juce::String(path), {}, false);
    for (int i = 0; i < 400 && lib.processor->loadPool.getNumJobs() > 0 && ! lib.processor->isLoading; ++i)
        juce::Thread::sleep(5);
    juce::Thread::sleep(200); // the load reaches the question and waits; no message is dispatched

    const auto started = juce::Time::getMillisecondCounterHiRes();
    lib.processor.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 2000.0);

    // The question's message, dispatched after the plug-in is gone, asks nobody.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(asked);
}

TEST(HostParameters, ShowWhatPlaysAfterARestoreWithoutFlatteningGroups)
{
    Library lib;
    CKLV& p = *lib.processor;
    p.loadInstrument(-1, lib.path("Piano 2.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // the load's completion
    std::map<juce::String, juce::RangedAudioParameter*> byName;
    for (auto* parameter : p.getParameters())
        byName[parameter->getName(100)] = dynamic_cast<juce::RangedAudioParameter*>(parameter);
    const auto shows = [&](const char* name) { return byName[name]->convertFrom0to1(byName[name]->getValue()); };

    // Settings the engine plays, one of them outside its parameter's range.
    p.engine.postSetting(&InstrumentRecord::gainDb, -20.0f);
    p.engine.postSetting(&InstrumentRecord::reverbOn, 1);
    p.engine.postSetting(&InstrumentRecord::reverbMix, 0.4f);
    p.engine.postGroupSetting(0, &GroupRecord::groupGainDb, -100.0f);
    p.engine.postGroupSetting(1, &GroupRecord::attackScale, 1.7f);
    juce::MemoryBlock saved;
    p.getStateInformation(saved);

    // A host moves every parameter, then restores the state: it reads the
    // restored values back at once, before the settings are in the engine.
    juce::Random random(7);
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost(random.nextFloat());
    p.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_NEAR(shows("Gain"), -20.0f, 1e-4);
    EXPECT_NEAR(shows("Reverb Mix"), 0.4f, 1e-5);
    EXPECT_EQ(shows("Reverb Enable"), 1.0f);
    EXPECT_NEAR(shows("Group 2 Attack"), 1.7f, 1e-5);
    EXPECT_EQ(shows("Group 1 Gain"), -60.0f); // as near as the parameter's range comes
    ASSERT_TRUE(waitForLoad(p));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

    // What plays is what was saved, the group outside the range included (a
    // host's wrapper never hands back the value a parameter already holds);
    // a host handing back a published value in range changes nothing.
    for (auto* parameter : { byName["Gain"], byName["Reverb Mix"], byName["Group 2 Attack"] })
        parameter->setValue(parameter->getValue());
    EXPECT_FLOAT_EQ(settingsOf(p.engine).gainDb, -20.0f);
    EXPECT_FLOAT_EQ(groupSettingsOf(p.engine, 0).groupGainDb, -100.0f);
    EXPECT_FLOAT_EQ(groupSettingsOf(p.engine, 1).attackScale, 1.7f);
    EXPECT_FLOAT_EQ(settingsOf(p.engine).reverbMix, 0.4f);
    EXPECT_NEAR(shows("Gain"), -20.0f, 1e-4);

    // A value the host sets afterwards plays, as always.
    byName["Group 1 Gain"]->setValueNotifyingHost(0.5f);
    EXPECT_FLOAT_EQ(groupSettingsOf(p.engine, 0).groupGainDb, -27.0f);
    byName["Gain"]->setValueNotifyingHost(byName["Gain"]->convertTo0to1(-20.0f));
    byName["Gain"]->setValueNotifyingHost(byName["Gain"]->convertTo0to1(-5.0f));
    EXPECT_FLOAT_EQ(settingsOf(p.engine).gainDb, -5.0f);

    // A load publishes the values of the instrument it brings.
    p.engine.postSetting(&InstrumentRecord::gainDb, 3.0f);
    p.loadInstrument(-1, lib.path("Piano 10.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_NEAR(shows("Gain"), settingsOf(p.engine).gainDb, 1e-4);
    EXPECT_NEAR(shows("Group 2 Attack"), groupSettingsOf(p.engine, 1).attackScale, 1e-5);
}

TEST(PluginState, ARestoreAndThePanelTakeTurnsAtTheGroups)
{
    // The panel (here a thread of its own) posts group settings as it does
    // while the host restores states of the same instrument: what a restore
    // brings is what plays once it is done, except the settings the panel
    // moved after it was asked for.
    Library lib;
    CKLV& p = *lib.processor;
    p.loadInstrument(-1, lib.path("Piano 2.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    p.engine.postGroupSetting(1, &GroupRecord::attackScale, 1.5f);
    juce::MemoryBlock saved;
    p.getStateInformation(saved);

    std::atomic<bool> done { false };
    std::thread panel([&]
    {
        for (int i = 0; ! done; ++i)
            p.engine.postGroupSetting(2, &GroupRecord::decayScale, (float) (i % 7) * 0.1f);
    });
    for (int restore = 0; restore < 20; ++restore)
    {
        p.setStateInformation(saved.getData(), (int) saved.getSize());
        ASSERT_TRUE(waitForLoad(p));
    }
    done = true;
    panel.join();
    EXPECT_FLOAT_EQ(groupSettingsOf(p.engine, 1).attackScale, 1.5f);
}

TEST(InstrumentLibrary, AHostRestoresOnItsThreadWhileTheLibraryIsRescanned)
{
    // The message thread rescans the folder (the user's "Choose folder...")
    // while a host restores states on a thread of its own: both read and
    // write the library's list and the latest request.
    Library lib;
    CKLV& p = *lib.processor;
    p.loadInstrument(-1, lib.path("Piano 2.kvx"), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    juce::MemoryBlock saved;
    p.getStateInformation(saved);

    std::atomic<bool> done { false };
    std::thread host([&]
    {
        while (! done)
        {
            p.setStateInformation(saved.getData(), (int) saved.getSize());
            (void) p.getNumPrograms();
            (void) p.getProgramName(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int rescan = 0; rescan < 20; ++rescan)
    {
        p.setInstrumentFolder(lib.scratch.folder().getFullPathName());
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    done = true;
    host.join();
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_EQ(p.libraryFiles().size(), 3);
    EXPECT_TRUE(p.requestedPath().isNotEmpty());
}

TEST(InstrumentFileWatcher, ARebuildWrittenWhileTheFileLoadedIsStillSeen)
{
    // The load read the file as it was; the designer's rebuild landed before
    // the load was reported: the watcher still takes it as a change, once its
    // writes settle. Reported with the file as it is now, nothing changed.
    ScratchFolder scratch;
    const auto path = scratch.path("rebuilt.kvx");
    ASSERT_TRUE(writeFileBytes(path, { 'K', 'V', 'X', ' ', 1 }));
    const auto asLoaded = platform::fileStateStamp(path);
    ASSERT_TRUE(writeFileBytes(path, { 'K', 'V', 'X', ' ', 1, 2, 3 }));
    for (const bool stampedAtLoad : { true, false })
    {
        int changes = 0;
        InstrumentFileWatcher watcher([&](const juce::String& changed)
        {
            EXPECT_EQ(changed.toStdString(), path);
            ++changes;
            return true;
        });
        watcher.setWatching(true);
        watcher.loaded(juce::String(path), stampedAtLoad ? asLoaded : std::string());
        watcher.check();
        watcher.check(); // a second look finds the writes settled
        EXPECT_EQ(changes, stampedAtLoad ? 1 : 0) << (stampedAtLoad ? "stamped when the load read it" : "stamped now");
    }
}
