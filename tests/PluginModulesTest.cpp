// The built plug-in modules, loaded the way hosts load them: the VST3 bundle
// through JUCE's VST3 hosting, the VST2 module through our own minimal VST2 host
// and the Standalone app in a real X server (Xvfb).

#include "Fixtures.h"
#include "InstrumentFolders.h"
#include "platform/Platform.h"
#include "Vst2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <cmath>
#include <string>
#include <thread>

#if ! JUCE_WINDOWS
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <csignal>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace
{
constexpr const char* pluginName = "KQNTR-BRIEF-R.07";
constexpr const char* vendorName = "Quillet Arranger-VST";

juce::File vst3Bundle()
{
    // The module binary lies in KLVWin.vst3/Contents/x86_64-linux/ (x86_64-win/).
    return juce::File(TOLVANE_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3(juce::PluginDescription* descriptionOut = nullptr)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, vst3ModulePathForHosting());
    if (descriptions.isEmpty())
        return nullptr;
    if (descriptionOut != nullptr)
        *descriptionOut = *descriptions[0];
    juce::String error;
    auto instance = format.createInstanceFromDescription(*descriptions[0], 48000.0, 512, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

float largestMagnitude(const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max(peak, buffer.getMagnitude(c, 0, buffer.getNumSamples()));
    return peak;
}
} // namespace

TEST(Vst3Module, PresentsItsIdentityAndSixteenStereoOutputs)
{
    ASSERT_TRUE(vst3Bundle().isDirectory()) << vst3Bundle().getFullPathName();
    juce::PluginDescription description;
    auto plugin = loadVst3(&description);
    ASSERT_NE(plugin, nullptr);

    EXPECT_EQ(description.name, pluginName);
    EXPECT_EQ(description.manufacturerName, vendorName);
    EXPECT_EQ(description.version, TOLVANE_VERSION); // the release version, from VERSION
    EXPECT_TRUE(description.isInstrument);
    EXPECT_TRUE(description.category.contains("Instrument")) << description.category;
    EXPECT_EQ(plugin->getName(), pluginName);

    EXPECT_EQ(plugin->getBusCount(true), 0);
    ASSERT_EQ(plugin->getBusCount(false), 16);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 32);
    EXPECT_EQ(plugin->getBus(false, 0)->getName(), "Main");
    EXPECT_EQ(plugin->getBus(false, 1)->getName(), "Aux 1");
    EXPECT_EQ(plugin->getBus(false, 15)->getName(), "Aux 15");
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(plugin->getBus(false, i)->getCurrentLayout(), juce::AudioChannelSet::stereo()) << i;
        EXPECT_TRUE(plugin->getBus(false, i)->isEnabled()) << i;
    }
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_TRUE(plugin->hasEditor());
}

TEST(Vst3Module, AcceptsOnlyAStereoMainOutput)
{
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);

    auto monoMain = plugin->getBusesLayout();
    monoMain.getChannelSet(false, 0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(plugin->checkBusesLayoutSupported(monoMain));

    auto auxDisabled = plugin->getBusesLayout();
    auxDisabled.getChannelSet(false, 3) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE(plugin->checkBusesLayoutSupported(auxDisabled));
}

TEST(Vst3Module, PlaysTheDemoInstrumentFromItsOwnFolder)
{
    // The module finds the demo instrument beside itself and loads it at once.
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> buffer(32, 512);
    float loudest = 0.0f;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    for (int block = 0; loudest == 0.0f && juce::Time::getMillisecondCounter() < deadline; ++block)
    {
        juce::MidiBuffer midi;
        if (block % 20 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 10);
        plugin->processBlock(buffer, midi);
        loudest = largestMagnitude(buffer);
        juce::Thread::sleep(2); // the load runs on the plug-in's own thread
    }
    EXPECT_GT(loudest, 0.01f);
    plugin->releaseResources();
}

TEST(Vst2Module, OpensAsASynthWithThirtyTwoOutputsAndProcesses)
{
    std::string error;
    auto host = Vst2Host::load(TOLVANE_VST2_BINARY, error);
    ASSERT_NE(host, nullptr) << error;

    EXPECT_TRUE(host->isSynth());
    EXPECT_TRUE(host->hasEditor());
    EXPECT_TRUE(host->usesProgramChunks());
    EXPECT_TRUE(host->canReplace());
    EXPECT_EQ(host->numInputs(), 0);
    EXPECT_EQ(host->numOutputs(), 32);
    EXPECT_EQ(host->category(), 2); // synth
    EXPECT_EQ(host->effectName(), pluginName);
    EXPECT_EQ(host->vendorName(), vendorName);
    EXPECT_EQ(host->vendorVersion(), 0x020A01);

    host->setSampleRate(48000.0f);
    host->setBlockSize(256);
    host->resume();

    std::vector<std::vector<float>> channels(32, std::vector<float>(256, 1.0f));
    std::vector<float*> outputs;
    for (auto& channel : channels)
        outputs.push_back(channel.data());

    // Whether or not the demo instrument has finished loading yet, every
    // output sample is written and in range.
    host->sendMidi({ { 10, { 0x90, 60, 100 } } });
    host->process(outputs.data(), 256);
    host->sendMidi({ { 0, { 0x80, 60, 0 } } });
    host->process(outputs.data(), 256);
    for (auto& channel : channels)
        for (float sample : channel)
            ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) <= 1.0f) << sample;

    const auto chunk = host->getChunk();
    host->setChunk(chunk);
    host->process(outputs.data(), 256);
}

TEST(PluginFolders, DefaultInstrumentFolderLiesBesideTheModule)
{
    struct Case { const char* modulePath; const char* folder; };
   #if JUCE_WINDOWS
    for (const Case c : {
             Case { "C:\\Program Files\\Common Files\\VST3\\KLVWin.vst3\\Contents\\x86_64-win\\KLVWin.vst3",
                    "C:\\Program Files\\Common Files\\VST3\\KLVWin.vst3\\Contents\\x86_64-win\\KLVWin.instruments" },
             Case { "C:\\VstPlugins\\KLVWin.dll", "C:\\VstPlugins\\KLVWin.instruments" },
             Case { "D:\\plug.ins\\KLVWin", "D:\\plug.ins\\KLVWin.instruments" },
             Case { "", "\\.instruments" } })
   #else
    for (const Case c : {
             Case { "/home/ann/.vst3/KLVWin.vst3/Contents/x86_64-linux/KLVWin.so",
                    "/home/ann/.vst3/KLVWin.vst3/Contents/x86_64-linux/KLVWin.instruments" },
             Case { "/usr/lib/vst/KLVWin.so", "/usr/lib/vst/KLVWin.instruments" },
             Case { "/opt/plug.ins/KLVWin", "/opt/plug.ins/KLVWin.instruments" },
             Case { "/a/b.c.d.so", "/a/b.c.d.instruments" },
             Case { "", "/.instruments" } })
   #endif
        EXPECT_EQ(defaultInstrumentFolderFor(c.modulePath), c.folder) << c.modulePath;
}

TEST(PluginFolders, StartingFolderIsBesideTheModuleOrTheInstallationsOwn)
{
    ScratchFolder scratch;
    const auto at = [&](const char* name) { return scratch.folder().getChildFile(name).getFullPathName(); };
    ASSERT_TRUE(scratch.folder().getChildFile("portable.instruments").createDirectory());
    ASSERT_TRUE(scratch.folder().getChildFile("system").createDirectory());
    const std::string user = at("user").toStdString(), system = at("system").toStdString();
    struct Case { const char* what; juce::String module; std::vector<std::string> installed; juce::String folder; };
    for (const auto& c : {
             Case { "a portable copy keeps its own", at("portable.so"), { user, system }, at("portable.instruments") },
             Case { "the first installed folder that exists", at("installed.so"), { user, system }, at("system") },
             Case { "none exists: the user's", at("installed.so"), { user }, at("user") },
             Case { "nothing installed: beside the module", at("installed.so"), {}, at("installed.instruments") } })
        EXPECT_EQ(startingInstrumentFolder(c.module, c.installed), c.folder) << c.what;
}

TEST(PluginFolders, InstalledInstrumentFoldersFollowTheSystemsDataFolders)
{
   #if JUCE_WINDOWS
    const auto folders = platform::installedInstrumentFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(juce::String(folders[0]).endsWith("\\Tolvane\\Instruments")) << folders[0];
   #else
    const std::string home = std::getenv("HOME");
    const std::string saved = std::getenv("XDG_DATA_DIRS") != nullptr ? std::getenv("XDG_DATA_DIRS") : "";
    struct Case { const char* dataDirs; std::vector<std::string> shared; };
    for (const auto& c : { Case { "/opt/share:relative::/srv/", { "/opt/share", "/srv" } },
                           Case { "", { "/usr/local/share", "/usr/share" } } })
    {
        setenv("XDG_DATA_DIRS", c.dataDirs, 1);
        std::vector<std::string> expected { home + "/.local/share/tolvane/instruments" };
        for (const auto& folder : c.shared)
            expected.push_back(folder + "/tolvane/instruments");
        EXPECT_EQ(platform::installedInstrumentFolders(), expected) << c.dataDirs;
    }
    setenv("XDG_DATA_DIRS", saved.c_str(), 1);
   #endif
}

TEST(PluginFolders, SettingsFileLivesInTheUsersApplicationDataFolder)
{
    const auto options = pluginSettingsOptions();
    const auto file = options.getDefaultFile();
    EXPECT_EQ(file.getFileName(), "pluginsettings.xml");
    EXPECT_EQ(file.getParentDirectory().getFileName(), "Tolvane");
    EXPECT_EQ(file.getParentDirectory().getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
    EXPECT_TRUE(options.ignoreCaseOfKeyNames);
    EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);
}

// The Standalone app and the LV2 bundle are Linux modules (Windows builds
// the VST3 and VST2 modules only).
#if ! JUCE_WINDOWS
namespace
{
// Starts a program with extra environment variables; returns its process id.
pid_t launch(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        for (const auto& variable : environment)
            putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool hasExited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

void terminate(pid_t pid)
{
    if (pid <= 0 || hasExited(pid))
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i)
    {
        if (hasExited(pid))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool windowTitled(Display* display, Window window, const std::string& title)
{
    // The title may be stored as UTF8_STRING, which XFetchName does not return.
    XTextProperty name {};
    if (XGetWMName(display, window, &name) && name.value != nullptr)
    {
        const bool matches = title == std::string(reinterpret_cast<const char*>(name.value), name.nitems);
        XFree(name.value);
        if (matches)
            return true;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (! XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && ! found; ++i)
        found = windowTitled(display, children[i], title);
    if (children != nullptr)
        XFree(children);
    return found;
}
} // namespace

TEST(StandaloneApp, OpensItsWindowUnderXvfbAndOutlivesHostileInstruments)
{
    ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is not installed";
    const std::string display = ":" + std::to_string(90 + getpid() % 400);

    const pid_t server = launch({ "/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x800x24" }, {});
    ASSERT_GT(server, 0);

    Display* connection = nullptr;
    for (int i = 0; i < 100 && connection == nullptr; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection = XOpenDisplay(display.c_str());
    }
    if (connection == nullptr)
    {
        terminate(server);
        FAIL() << "Xvfb did not start on " << display;
    }

    // The app as built (the demo beside it), and copies whose only instrument
    // is one a stranger made to bring a host down: each refuses the layout
    // with its alert and stays up, the copy starting with that instrument.
    ScratchFolder scratch;
    writeWav(scratch.path("tone.wav"), WavDescription { 1, 48000, 16, 1, 16, std::vector<double>(100, 0.1) });
    std::string levels;
    for (int i = 0; i < 30000; ++i)
        levels += "<a>";
    struct Case { const char* what; std::string layout; };
    const Case cases[] = {
        { "the demo beside it", {} },
        { "a declaration with an unclosed quote before an entity loop",
          "<?xml version='1.0?><!DOCTYPE p [<!ENTITY a \"&a;\">]><player>&a;</player>" },
        { "a comment opener that looks closed before 30,000 levels", "<!--><x y='--><player>" + levels + "</player>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string binary = TOLVANE_STANDALONE_BINARY;
        if (! c.layout.empty())
        {
            const auto copy = scratch.folder().getChildFile(juce::String(&c - cases));
            const auto instruments = copy.getChildFile("KLVWin.instruments");
            ASSERT_TRUE(instruments.createDirectory());
            const auto program = copy.getChildFile("KLVWin");
            ASSERT_TRUE(juce::File(TOLVANE_STANDALONE_BINARY).copyFileTo(program));
            ASSERT_TRUE(program.setExecutePermission(true));
            auto d = instrumentWith({ { scratch.path("tone.wav") } }, true);
            d.layout = c.layout;
            ASSERT_TRUE(juce::File(writeInstrument(scratch, "hostile.kvx", d)).moveFileTo(instruments.getChildFile("hostile.kvx")));
            binary = program.getFullPathName().toStdString();
        }
        const pid_t app = launch({ binary }, { "DISPLAY=" + display });
        bool windowShown = false;
        for (int i = 0; i < 150 && ! windowShown && ! hasExited(app); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            windowShown = windowTitled(connection, DefaultRootWindow(connection), pluginName);
        }
        // The load, the panel and its alert come within the next moments.
        for (int i = 0; i < 20 && ! hasExited(app); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool stillRunning = ! hasExited(app);
        terminate(app);
        EXPECT_TRUE(windowShown);
        EXPECT_TRUE(stillRunning);
    }

    XCloseDisplay(connection);
    terminate(server);
}

TEST(Lv2Module, NamesNinetyThreeDistinctParametersAndValidates)
{
    // Loaded through JUCE's LV2 hosting (lilv), as LV2 hosts load the bundle.
    // JUCE's world always takes in the machine's LV2 folders too, whatever
    // LV2_PATH says: of what it finds, only this bundle's plug-in is the test's.
    const auto bundle = juce::File(TOLVANE_LV2_BINARY).getParentDirectory();
    juce::LV2PluginFormat format;
    juce::StringArray uris;
    for (const auto& uri : format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false))
        if (uri.startsWith("https://tolvane.example.org/"))
            uris.add(uri);
    ASSERT_EQ(uris.size(), 1) << uris.joinIntoString(", ");
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile(descriptions, uris[0]);
    ASSERT_EQ(descriptions.size(), 1);
    EXPECT_EQ(descriptions[0]->name, pluginName);
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*descriptions[0], 48000.0, 512, error);
    ASSERT_NE(plugin, nullptr) << error;

    // The host adds its own Bypass (the plug-in's "enabled" port) and lists by name.
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    juce::StringArray ids;
    for (auto* parameter : plugin->getParameters())
    {
        if (parameter->getName(100) == "Bypass")
            continue;
        byName[parameter->getName(100)] = parameter;
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            ids.addIfNotAlreadyThere(withId->getParameterID());
    }
    EXPECT_EQ(byName.size(), 93u);
    EXPECT_EQ(ids.size(), 93);

    // Ranges, as the host shows them.
    struct Expected { const char* name; float value; const char* text; };
    for (const auto& e : { Expected { "Gain", 0.0f, "-60" }, Expected { "Gain", 1.0f, "6" }, Expected { "Group 10 Release", 1.0f, "2" },
                           Expected { "Delay Time", 1.0f, "8" }, Expected { "LFO Rate", 1.0f, "20" } })
    {
        ASSERT_EQ(byName.count(e.name), 1u) << e.name;
        EXPECT_TRUE(byName[e.name]->getText(e.value, 100).startsWith(e.text)) << e.name << ": " << byName[e.name]->getText(e.value, 100);
    }

    // Setting one parameter moves that one only.
    std::map<juce::String, float> before;
    for (const auto& [name, parameter] : byName)
        before[name] = parameter->getValue();
    byName["Group 1 Gain"]->setValueNotifyingHost(0.25f);
    for (const auto& [name, parameter] : byName)
        if (name != "Group 1 Gain")
            EXPECT_EQ(parameter->getValue(), before[name]) << name;
    EXPECT_FLOAT_EQ(byName["Group 1 Gain"]->getValue(), 0.25f);

    // A restored state's values reach the host with the next block (an LV2
    // plug-in tells its host of parameter values from its run call).
    plugin->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(32, 512);
    juce::MidiBuffer none;
    auto* gain = byName["Gain"];
    // Once the module's demo instrument has loaded, its state carries settings.
    juce::MemoryBlock saved;
    for (int i = 0; i < 500 && saved.getSize() < 1000; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        plugin->getStateInformation(saved);
    }
    ASSERT_GE(saved.getSize(), 1000u);
    // The host may have restored the module's default state when it made it:
    // until that is in place a save returns it as given. Changes show in the
    // state once it is.
    const auto stateWithGain = [&](float value)
    {
        gain->setValueNotifyingHost(value);
        plugin->processBlock(buffer, none);
        juce::MemoryBlock state;
        plugin->getStateInformation(state);
        return state;
    };
    for (int i = 0; i < 500 && stateWithGain(0.62f) == stateWithGain(0.6f); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    saved = stateWithGain(0.6f);
    gain->setValueNotifyingHost(0.9f);
    plugin->processBlock(buffer, none);
    plugin->setStateInformation(saved.getData(), (int) saved.getSize());
    plugin->processBlock(buffer, none);
    EXPECT_NEAR(gain->getValue(), 0.6f, 1e-4);
    plugin->releaseResources();
    plugin.reset();

    // The bundle's description passes the LV2 validator.
    juce::String output;
    const int code = runProgram({ "lv2_validate", bundle.getChildFile("manifest.ttl").getFullPathName(),
                                  bundle.getChildFile("dsp.ttl").getFullPathName(), bundle.getChildFile("ui.ttl").getFullPathName() },
                                output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_TRUE(output.contains("Found 0 errors")) << output;
    // Hosts read the version from the manifest, before loading anything else.
    EXPECT_TRUE(bundle.getChildFile("manifest.ttl").loadFileAsString().contains("lv2:minorVersion 10 ;\n\tlv2:microVersion 1 ;"));
}

#endif

TEST(EditorInVst3Module, ShowsTheDemoPanelAndClosesCleanly)
{
    // A host opens the plug-in's window twice, playing meanwhile, then closes
    // the window and destroys the plug-in.
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    const auto pumpUntil = [](const std::function<bool()>& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (! condition() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return condition();
    };
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
        // The demo instrument's own panel, once its load has finished.
        EXPECT_TRUE(pumpUntil([&] { return editor->getWidth() == 760 && editor->getHeight() == 340; }))
            << editor->getWidth() << " x " << editor->getHeight();
        if (round == 0)
        {
            // What the module's own window shows on the screen, drawn by the
            // module (this host only frames it).
           #if JUCE_WINDOWS
            // JUCE on Windows paints what changed at the display's next vertical
            // blank, which Wine on an Xvfb never reports: only the system's own
            // paints reach the screen there. Showing the window again asks for
            // one, so the shot shows the panel as it is now, values included
            // (the editor may have rebuilt its controls when the load it opened
            // during reported in).
            editor->setVisible(false);
            editor->setVisible(true);
           #endif
            juce::MessageManager::getInstance()->runDispatchLoopUntil(500);
            const auto shot = grabScreenArea(editor->getScreenBounds());
            ASSERT_TRUE(shot.isValid());
           #if JUCE_WINDOWS
            saveSnapshot(shot, "vst3-module-demo-panel-windows");
           #else
            saveSnapshot(shot, "vst3-module-demo-panel-linux");
           #endif
            // The panel, not an empty window: more than a handful of colours.
            std::set<juce::uint32> colours;
            for (int y = 0; y < shot.getHeight(); y += 4)
                for (int x = 0; x < shot.getWidth(); x += 4)
                    colours.insert(shot.getPixelAt(x, y).getARGB());
            EXPECT_GT(colours.size(), 50u);
        }
        juce::AudioBuffer<float> buffer(32, 512);
        for (int block = 0; block < 20; ++block)
        {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block, (juce::uint8) 100), 0);
            plugin->processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        editor.reset();
    }
    plugin->releaseResources();
    plugin.reset();
}
