// The instrument's own window: the player panel built from a layout, the
// controls' bindings to the engine, host notes on the keyboard and note
// buttons, the loading overlay and the empty-library notice. Real windows on
// the test program's own X server; real loads on the processor's load thread.

#include "AllocationCounter.h"
#include "BuiltInPictures.h"
#include "CKLV.h"
#include "CKLVGUI.h"
#include "CKnob.h"
#include "Fixtures.h"
#include "KInstrument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

bool pumpFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition() && juce::Time::getMillisecondCounter() < deadline)
        pump(10);
    return condition();
}

// A processor whose library holds the given instruments, with its editor open
// in a real window.
struct EditorRig
{
    explicit EditorRig(std::vector<KvxDescription> instruments = { {} })
    {
        const auto wav = writeCountingWav(scratch, "tone.wav", 48000);
        for (size_t i = 0; i < instruments.size(); ++i)
        {
            auto& d = instruments[i];
            if (d.groups.empty())
            {
                const auto layout = d.layout;
                const auto name = d.name;
                d = instrumentWith({ { wav } }, false);
                d.layout = layout;
                d.name = name == "Untitled" ? "Instrument " + std::to_string(i) : name;
            }
            d.record.storedDiskStreaming = 0;
            paths.push_back(writeInstrument(scratch, "i" + std::to_string(i) + ".kvx", d));
        }
        processor.reset(static_cast<CKLV*>(createPluginFilter()));
        processor->chooseSampleFolder = [](const juce::String&, const juce::String&) { return juce::String(); };
        waitForLoad(*processor);
        if (! instruments.empty())
        {
            processor->setInstrumentFolder(scratch.folder().getFullPathName());
            EXPECT_TRUE(waitForLoad(*processor));
            pump(50); // the load's completion message
        }
        processor->prepareToPlay(48000.0, 512);
    }

    // An instrument whose load stops at the missing-sample question (answered
    // by the processor's chooseSampleFolder), so a test decides how long it lasts.
    std::string writeInstrumentWithAMissingSample()
    {
        auto d = instrumentWith({ { scratch.path("tone.wav") } }, false);
        d.groups[0].zones[0].reference = "gone.wav";
        return writeInstrument(scratch, "slow.kvx", d);
    }

    CKLVGUI& open()
    {
        editor.reset(dynamic_cast<CKLVGUI*>(processor->createEditorIfNeeded()));
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
        EXPECT_TRUE(pumpFor([&] { return editor->isShowing(); }));
        pump(30);
        return *editor;
    }

    // One block, on a thread of its own as a host's audio thread.
    juce::AudioBuffer<float> processOnAudioThread(juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> out;
        std::thread audio([&] { out = process(midi); });
        audio.join();
        return out;
    }

    juce::AudioBuffer<float> process(juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer(32, 512);
        // As the plug-in wrappers call it: under the callback lock, and not
        // while a load has processing suspended.
        const juce::ScopedLock lock(processor->getCallbackLock());
        if (processor->isSuspended())
            buffer.clear();
        else
            processor->processBlock(buffer, midi);
        return buffer;
    }

    ~EditorRig()
    {
        editor.reset();
        processor.reset();
    }

    ScratchFolder scratch;
    std::vector<std::string> paths;
    std::unique_ptr<CKLV> processor;
    std::unique_ptr<CKLVGUI> editor;
};

juce::String base64Png(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock().toBase64Encoding();
}

juce::Image solid(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(colour);
    return image;
}

template <typename Control>
int countOf(const juce::OwnedArray<Control>& controls, const std::function<bool(Control*)>& is)
{
    int n = 0;
    for (auto* c : controls)
        n += is(c) ? 1 : 0;
    return n;
}
} // namespace

TEST(EditorPanel, TheBuiltInLayoutGivesANewInstrumentsPanel)
{
    EditorRig rig;
    auto& editor = rig.open();
    auto& panel = editor.panel();
    saveSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()), "editor-built-in-layout");

    EXPECT_EQ(editor.getWidth(), 593);
    EXPECT_EQ(editor.getHeight(), 242);
    EXPECT_EQ(panel.labels.size(), 2);
    ASSERT_EQ(panel.keyboards.size(), 1);
    EXPECT_EQ(panel.keyboards[0]->getRangeStart(), 36);
    EXPECT_EQ(panel.keyboards[0]->getRangeEnd(), 95);
    ASSERT_EQ(panel.knobs.size(), 6);
    EXPECT_EQ(countOf<juce::Slider>(panel.knobs, [](juce::Slider* k) { return dynamic_cast<CKnob*>(k) == nullptr; }), 6);
    ASSERT_EQ(panel.buttons.size(), 1);
    EXPECT_NE(dynamic_cast<juce::ImageButton*>(panel.buttons[0]), nullptr);
    ASSERT_EQ(panel.meters.size(), 2);
    EXPECT_EQ(panel.meters[0]->getBounds(), juce::Rectangle<int>(479, 67, 2, 14));
    EXPECT_EQ(panel.labels[0]->getText(), "Instrument 0");
    EXPECT_EQ(panel.labels[1]->getText(), "Group 0");

    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(panel.knobs[i]->getValue(), 0.5) << "knob " << 101 + i;
    EXPECT_NEAR(panel.knobs[4]->getValue(), 1.0 - 6.0 / 36.0, 1e-6);
    EXPECT_DOUBLE_EQ(panel.knobs[4]->getDoubleClickReturnValue(), 1.0 - 6.0 / 36.0);

    // The meters take the output's peaks every 50 ms, and clear them. (A new
    // meter starts full and falls to just below its minimum first.)
    ASSERT_TRUE(pumpFor([&] { return panel.meters[0]->level() < panel.meters[0]->minLevel(); }));
    juce::MidiBuffer note;
    note.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127), 0);
    rig.processOnAudioThread(note);
    for (int block = 0; block < 40; ++block) // the counting sample grows louder as it plays
    {
        juce::MidiBuffer none;
        rig.processOnAudioThread(none);
    }
    ASSERT_TRUE(pumpFor([&] { return panel.meters[0]->level() > panel.meters[0]->minLevel(); })) << panel.meters[0]->level();
    EXPECT_EQ(rig.processor->getChannelPeak(0), 0.0f);

    panel.knobs[4]->setValue(0.0, juce::sendNotificationSync); // a user turning the gain knob fully down
    EXPECT_FLOAT_EQ(rig.processor->engine.record.gainDb, -30.0f);
    editor.refreshControls();
    EXPECT_DOUBLE_EQ(panel.knobs[4]->getValue(), 0.0);
}

TEST(EditorPanel, LayoutDocumentRules)
{
    KInstrument engine;
    CPlayerGUI panel(&engine, nullptr);
    panel.showAlerts = false;
    const auto handle2x = base64Png(solid(62, 68, juce::Colours::orange));
    const auto unused = base64Png(solid(4, 4, juce::Colours::blue));

    struct Case
    {
        const char* name;
        std::string layout;
        std::function<void()> check;
    };
    const Case cases[] = {
        { "upper-case root and sections, default sizes",
          "<PLAYER><IMAGES/><images/><Knob/><label 8=\"hello\"/></PLAYER>",
          [&]
          {
              EXPECT_EQ(panel.getWidth(), 600);
              EXPECT_EQ(panel.getHeight(), 250);
              ASSERT_EQ(panel.knobs.size(), 1);
              EXPECT_EQ(panel.knobs[0]->getBounds(), juce::Rectangle<int>(0, 0, 50, 50));
              ASSERT_EQ(panel.labels.size(), 1);
              EXPECT_EQ(panel.labels[0]->getJustificationType().getFlags(), 0);
              EXPECT_EQ(panel.labels[0]->getText(), "hello");
          } },
        { "not XML",
          "this is no layout",
          [&]
          {
              EXPECT_EQ(panel.layoutErrorTitle, "Layout XML Format Error");
              EXPECT_TRUE(panel.layoutErrorMessage.isNotEmpty());
              EXPECT_TRUE(panel.allControls.isEmpty());
          } },
        { "empty text", "", [&] { EXPECT_EQ(panel.layoutErrorTitle, "Layout XML Format Error"); } },
        { "not UTF-8", "<player>\xff\xfe</player>", [&] { EXPECT_EQ(panel.layoutErrorTitle, "Layout XML Format Error"); } },
        { "processing instructions, one followed by text (the parser would never return)",
          "<?xml version=\"1.0\"?><player><?pi?>2<knob/></player>",
          [&]
          {
              EXPECT_TRUE(panel.layoutErrorTitle.isEmpty()) << panel.layoutErrorMessage;
              EXPECT_EQ(panel.knobs.size(), 1);
          } },
        { "wrong root",
          "<panel><knob/></panel>",
          [&]
          {
              EXPECT_EQ(panel.layoutErrorTitle, "Tolvane");
              EXPECT_EQ(panel.layoutErrorMessage, "No Player Node found");
              EXPECT_TRUE(panel.knobs.isEmpty());
          } },
        { "a 2x image used by a fader, an unused one dropped",
          "<player><images><7 2x=\"1\">" + handle2x.toStdString() + "</7><8>" + unused.toStdString()
              + "</8></images><fader x=\"10\" y=\"10\" width=\"40\" height=\"120\" 1=\"7\"/></player>",
          [&]
          {
              ASSERT_EQ(panel.faders.size(), 1);
              EXPECT_EQ(panel.faders[0]->handleWidth(), 31);
              EXPECT_EQ(panel.faders[0]->handleHeight(), 34);
              ASSERT_EQ(panel.images.size(), 1);
              EXPECT_TRUE(panel.findImage(7).isValid());
              EXPECT_FALSE(panel.findImage(8).isValid());
          } },
        { "keyboard channels and the note names flag",
          "<player><keyboard 2=\"20\" 3=\"1\"/><keyboard 2=\"0\"/><keyboard/></player>",
          [&]
          {
              ASSERT_EQ(panel.keyboards.size(), 3);
              EXPECT_EQ(panel.keyboards[0]->getMidiChannel(), 16);
              EXPECT_TRUE(panel.keyboards[0]->showNoteNames);
              EXPECT_EQ(panel.keyboards[1]->getMidiChannel(), 1);
              EXPECT_EQ(panel.keyboards[2]->getMidiChannel(), 1);
          } },
        { "function ids, masks, notes and colours recorded",
          "<player><Button 2=\"http://example.org/x\" 9=\"5\" 10=\"abc\"/><Button 2=\"-3\" 9=\"-1\" 10=\"64\"/>"
          "<Combo 2=\"102\" 16780132=\"00ff0000\"/><unknown/></player>",
          [&]
          {
              ASSERT_EQ(panel.buttons.size(), 2);
              EXPECT_EQ(CPlayerGUI::functionText(*panel.buttons[0]), "http://example.org/x");
              EXPECT_EQ(CPlayerGUI::functionId(*panel.buttons[0]), -1);
              EXPECT_EQ(panel.buttons[0]->getProperties()["9"].toString(), "5");
              EXPECT_EQ((int) panel.buttons[0]->getProperties()["10"], 60);
              EXPECT_EQ(CPlayerGUI::functionText(*panel.buttons[1]), "-3");
              EXPECT_FALSE(panel.buttons[1]->getProperties().contains("9"));
              EXPECT_EQ((int) panel.buttons[1]->getProperties()["10"], 64);
              ASSERT_EQ(panel.combos.size(), 1);
              EXPECT_EQ(panel.combos[0]->getNumItems(), 16);
              EXPECT_EQ(panel.combos[0]->getItemText(15), "16");
              EXPECT_EQ(panel.combos[0]->getProperties()["16780132"].toString(), "ff0000");
              EXPECT_EQ(panel.combos[0]->findColour(juce::ComboBox::backgroundColourId), juce::Colour(0x00ff0000));
              EXPECT_EQ(panel.allControls.size(), 3);
          } },
        { "a hostile image count never makes a huge block",
          "<player><images><1>2000000000.ABCD</1><2>-5.ABCD</2></images><knob 1=\"1\"/></player>",
          [&]
          {
              EXPECT_TRUE(panel.images.empty());
              ASSERT_EQ(panel.knobs.size(), 1);
              EXPECT_EQ(panel.knobs[0]->getWidth(), 50); // no picture: the layout size, painted grey
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine.layout = c.layout;
        panel.loadLayout();
        c.check();
    }

    // Loading twice leaves one set of controls.
    engine.layout = "<player><knob/><knob/></player>";
    panel.loadLayout();
    panel.loadLayout();
    EXPECT_EQ(panel.knobs.size(), 2);
    EXPECT_EQ(panel.getNumChildComponents(), 2);
}

TEST(EditorBindings, ControlsWriteTheirTargetGroupsAndInstrumentSettings)
{
    KvxDescription three;
    three.layout = "<player><Combo 2=\"102\" 9=\"5\"/><knob 2=\"101\" 9=\"5\"/><knob 2=\"101\" 9=\"8\"/>"
                   "<knob 2=\"11\"/><Button 2=\"9\"/><Button 2=\"201\"/><Button 2=\"203\" 3=\"1\"/>"
                   "<Button 2=\"https://example.org/manual\"/><Button 2=\"11\"/><label 2=\"3\"/></player>";
    EditorRig rig({ three });
    auto& engine = rig.processor->engine;
    ASSERT_EQ(engine.groupCount(), 1);
    // Two more groups, as a three-group instrument would have.
    auto& editor = rig.open();
    {
        const juce::ScopedLock lock(rig.processor->getCallbackLock());
        setGroupDefaults(engine.createGroup("Group 1")->record);
        setGroupDefaults(engine.createGroup("Group 2")->record);
        engine.setCurrentGroup(1);
    }
    auto& panel = editor.panel();

    // Mask 5 selects groups 0 and 2; the list writes both, clamped to bus 16.
    panel.combos[0]->setSelectedItemIndex(15, juce::sendNotificationSync);
    EXPECT_EQ(engine.groupAt(0)->record.outputBus, 15);
    EXPECT_EQ(engine.groupAt(1)->record.outputBus, 0);
    EXPECT_EQ(engine.groupAt(2)->record.outputBus, 15);

    panel.knobs[0]->setValue(0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(engine.groupAt(0)->record.attackScale, 0.5f);
    EXPECT_FLOAT_EQ(engine.groupAt(1)->record.attackScale, 1.0f);
    EXPECT_FLOAT_EQ(engine.groupAt(2)->record.attackScale, 0.5f);
    // Mask 8 names group 3, which does not exist: the current group is the target.
    panel.knobs[1]->setValue(1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(engine.groupAt(1)->record.attackScale, 2.0f);
    EXPECT_FLOAT_EQ(engine.groupAt(0)->record.attackScale, 0.5f);

    engine.record.fixedVelocity = 64;
    editor.refreshControls();
    EXPECT_DOUBLE_EQ(panel.knobs[2]->getValue(), 64.0 / 127.0);
    EXPECT_FALSE(panel.knobs[2]->isDoubleClickReturnEnabled());

    // Fast release: all sound off, in the audio thread's own time.
    const auto before = engine.queuedEventCount();
    panel.buttons[0]->triggerClick();
    pump(20);
    EXPECT_EQ(engine.queuedEventCount(), before + 1);
    // An effect button that does not toggle does nothing; one that toggles switches.
    engine.record.delayOn = 0;
    panel.buttons[1]->triggerClick();
    pump(20);
    EXPECT_EQ(engine.record.delayOn, 0);
    engine.record.reverbOn = 0;
    panel.buttons[2]->triggerClick();
    pump(20);
    EXPECT_EQ(engine.record.reverbOn, 1);

    juce::StringArray opened;
    editor.openWebAddress = [&](const juce::String& address) { opened.add(address); };
    panel.buttons[3]->triggerClick();
    panel.buttons[4]->triggerClick(); // the layout has no website: nothing opens
    pump(20);
    EXPECT_EQ(opened, juce::StringArray("https://example.org/manual"));

    // The group menu makes the chosen group the only active and current one.
    editor.chooseFromMenu = [](const juce::PopupMenu&) { return 3; };
    editor.showGroupMenu();
    EXPECT_EQ(engine.currentGroupIndex(), 2);
    ASSERT_EQ(engine.activeGroupList().size(), 1u);
    EXPECT_EQ(engine.activeGroupList()[0], engine.groupAt(2));
    ASSERT_TRUE(pumpFor([&] { return panel.labels[0]->getText() == "Group 2 "; }));
}

TEST(EditorMenus, TheInstrumentMenuHasASubmenuPerFolder)
{
    EditorRig rig({ {}, {} });
    auto d = instrumentWith({ { rig.scratch.path("tone.wav") } }, false);
    d.name = "Deeper";
    rig.scratch.folder().getChildFile("sub.folder").createDirectory();
    for (auto& zone : d.groups[0].zones)
        zone.reference = "../tone.wav";
    writeInstrument(rig.scratch, "sub.folder/deep.kvx", d);
    rig.processor->setInstrumentFolder(rig.scratch.folder().getFullPathName());
    ASSERT_TRUE(waitForLoad(*rig.processor));
    auto& editor = rig.open();

    juce::StringArray seen;
    editor.chooseFromMenu = [&](const juce::PopupMenu& menu)
    {
        for (juce::PopupMenu::MenuItemIterator top(menu); top.next();)
        {
            const auto& folder = top.getItem();
            seen.add("[" + folder.text + "]");
            if (folder.subMenu != nullptr)
                for (juce::PopupMenu::MenuItemIterator item(*folder.subMenu); item.next();)
                    seen.add(item.getItem().text + (item.getItem().isTicked ? " *" : "") + " " + juce::String(item.getItem().itemID));
        }
        return 3; // the instrument in the subfolder
    };
    editor.showInstrumentMenu();
    const auto root = rig.scratch.folder().getFileName();
    const juce::StringArray expected { juce::String("[" + root + "]"), juce::String("Instrument 0 * 1"), juce::String("Instrument 1 2"),
                                       juce::String("[sub]"), juce::String("Deeper 3") };
    EXPECT_EQ(seen, expected)
        << seen.joinIntoString(" | ");
    ASSERT_TRUE(waitForLoad(*rig.processor));
    EXPECT_EQ(rig.processor->loadedIndex, 2);
}

TEST(EditorHostNotes, LightTheKeyboardAndNoteButtonsWithoutReachingTheEngineTwice)
{
    KvxDescription d;
    d.layout = "<player width=\"300\" height=\"120\"><keyboard y=\"60\" width=\"300\" height=\"60\" 4=\"48,72\"/>"
               "<Button 2=\"10\" 10=\"60\" 8=\"C\"/><Button x=\"60\" 2=\"10\" 10=\"60\" 8=\"C too\"/>"
               "<knob x=\"120\" 2=\"9\"/><knob x=\"180\" 2=\"201\"/></player>";
    EditorRig rig({ d });
    auto& editor = rig.open();
    auto& panel = editor.panel();
    auto& engine = rig.processor->engine;

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 90), 10);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 0x2000), 20);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 64), 30);
    rig.processOnAudioThread(midi);
    EXPECT_TRUE(panel.keyboardState.isNoteOn(1, 60));
    EXPECT_EQ(engine.activeVoiceCount(), 1);
    rig.processor->editorNotes.deliverNow();
    EXPECT_EQ(panel.buttons[0]->getState(), juce::Button::buttonDown);
    EXPECT_EQ(panel.buttons[1]->getState(), juce::Button::buttonDown);
    EXPECT_DOUBLE_EQ(panel.knobs[0]->getValue(), 8192.0 / 16383.0);
    EXPECT_DOUBLE_EQ(panel.knobs[1]->getValue(), 64.0 / 127.0);
    pump(50);
    EXPECT_EQ(engine.queuedEventCount(), 0u); // nothing went back to the engine

    // A momentary note button plays note 60 at velocity 100 and stops it.
    juce::MidiBuffer none;
    rig.processOnAudioThread(none);
    panel.buttons[0]->setState(juce::Button::buttonNormal);
    rig.processOnAudioThread(none); // the host's note still sounds
    panel.buttons[0]->setState(juce::Button::buttonDown);
    EXPECT_GE(engine.queuedEventCount(), 1u);
    rig.processOnAudioThread(none);
    EXPECT_EQ(engine.lastNote(), 60);
    panel.buttons[0]->setState(juce::Button::buttonNormal);
    EXPECT_FALSE((bool) panel.buttons[0]->getProperties()["wasDown"]);

    // Offline renders and hidden editors leave the keyboard alone.
    for (const bool offline : { true, false })
    {
        SCOPED_TRACE(offline ? "offline" : "hidden");
        panel.keyboardState.allNotesOff(0);
        pump(20);
        rig.processor->setNonRealtime(offline);
        if (! offline)
        {
            editor.setVisible(false);
            pump(20);
        }
        juce::MidiBuffer note;
        note.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90), 0);
        rig.processOnAudioThread(note);
        EXPECT_FALSE(panel.keyboardState.isNoteOn(1, 64));
        EXPECT_EQ(rig.processor->editorNotes.pending(), 0);
    }
}

TEST(EditorHostNotes, ForwardingToAVisibleEditorAllocatesNothing)
{
    if (! CountAllocations::available())
        GTEST_SKIP() << "allocations are not counted in this build";
    EditorRig rig;
    rig.open();
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    size_t allocations = 0;
    for (int block = 0; block < 100; ++block)
    {
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 40 + block % 40, (juce::uint8) 90), 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 40 + (block + 20) % 40), 100);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, block * 100), 200);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, block), 300);
        juce::AudioBuffer<float> buffer(32, 512);
        {
            const juce::ScopedLock lock(rig.processor->getCallbackLock());
            CountAllocations count;
            rig.processor->processBlock(buffer, midi);
            allocations += count.count();
        }
        if (block % 10 == 0)
            pump(5); // the message thread takes the queued messages
    }
    EXPECT_EQ(allocations, 0u);
}

TEST(EditorLoading, OverlayShowsOnlyForLoadsOverASecond)
{
    EditorRig rig({ {}, {} });
    auto& editor = rig.open();
    auto& p = *rig.processor;

    // A load held at the missing-sample question for a given time.
    const auto slowPath = rig.writeInstrumentWithAMissingSample();

    for (const int holdMs : { 500, 3000 })
    {
        SCOPED_TRACE(holdMs);
        bool shownBeforeOneSecond = false, shownAfter = false;
        juce::uint32 requestedAt = 0; // the overlay's second counts from the request
        p.chooseSampleFolder = [&](const juce::String&, const juce::String&)
        {
            while (juce::Time::getMillisecondCounter() - requestedAt < (juce::uint32) holdMs)
            {
                pump(20);
                const auto elapsed = juce::Time::getMillisecondCounter() - requestedAt;
                const bool shown = editor.loadingOverlay().isVisible() && editor.loadingOverlay().getParentComponent() == &editor;
                if (elapsed < 900)
                    shownBeforeOneSecond |= shown;
                if (elapsed > 1200)
                    shownAfter |= shown;
            }
            return juce::String();
        };
        requestedAt = juce::Time::getMillisecondCounter();
        p.loadInstrument(-1, juce::String(slowPath), {}, false);
        ASSERT_TRUE(waitForLoad(p));
        EXPECT_FALSE(shownBeforeOneSecond);
        EXPECT_EQ(shownAfter, holdMs > 1000);
        ASSERT_TRUE(pumpFor([&] { return ! editor.loadingOverlay().isVisible(); }));
        p.loadInstrument(0, {}, {}, false); // back, so the next load is a new request
        ASSERT_TRUE(waitForLoad(p));
        pump(50);
    }
}

TEST(EditorLoading, AnEmptyLibraryShowsTheNoticeUntilAFolderIsChosen)
{
    EditorRig rig(std::vector<KvxDescription> {});
    // Instruments in a folder the library does not know yet.
    ScratchFolder elsewhere;
    const auto wav = writeCountingWav(elsewhere, "tone.wav", 2000);
    auto d = instrumentWith({ { wav } }, false);
    d.name = "Found";
    writeInstrument(elsewhere, "found.kvx", d);

    auto& editor = rig.open();
    auto* notice = editor.noInstrumentsNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(editor.panel().isVisible());
    EXPECT_EQ(editor.getWidth(), 600);
    EXPECT_EQ(editor.getHeight(), 250);
    auto* button = dynamic_cast<juce::TextButton*>(notice->getChildComponent(1));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getButtonText(), "Choose folder...");
    EXPECT_EQ(button->getBounds().getCentre(), notice->getLocalBounds().getCentre());
    saveSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()), "editor-no-instruments");

    juce::String askedTitle;
    editor.chooseFile = [&](const juce::String& title, const juce::File&, bool folders)
    {
        askedTitle = title;
        EXPECT_TRUE(folders);
        return elsewhere.folder();
    };
    button->triggerClick();
    ASSERT_TRUE(pumpFor([&] { return editor.panel().isVisible(); }));
    EXPECT_EQ(askedTitle, "Locate instrument folder");
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(editor.getWidth(), 593);
    EXPECT_EQ(editor.panel().labels[0]->getText(), "Found");
}

TEST(EditorWindow, OpensAndClosesWhileAudioAndLoadsRun)
{
    EditorRig rig({ {}, {} });
    std::atomic<bool> running { true };
    std::thread audio([&]
    {
        juce::MidiBuffer midi;
        for (int block = 0; running; ++block)
        {
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block % 24, (juce::uint8) 90), 0);
            midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (block + 12) % 24), 256);
            rig.process(midi);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 6; ++round)
    {
        rig.open();
        rig.processor->loadInstrument(round % 2, {}, {}, false);
        pump(60);
        rig.editor.reset();
        pump(20);
    }
    rig.open();
    ASSERT_TRUE(waitForLoad(*rig.processor));
    running = false;
    audio.join();
}

TEST(EditorPanel, KvxtoolDrawsThePanelWithoutAHost)
{
    ScratchFolder scratch;
    const auto wav = writeCountingWav(scratch, "tone.wav", 2000);
    auto d = instrumentWith({ { wav } }, false);
    const auto good = writeInstrument(scratch, "good.kvx", d);
    d.layout = "<player><knob/>";
    const auto broken = writeInstrument(scratch, "broken.kvx", d);
    d.layout = "<panel/>";
    const auto wrongRoot = writeInstrument(scratch, "root.kvx", d);

    for (const float scale : { 1.0f, 2.0f })
    {
        const auto png = scratch.path("panel.png");
        juce::String output;
        ASSERT_EQ(runProgram({ TOLVANE_KVXTOOL, "panel", good, "-o", png, "--scale", juce::String(scale) }, output), 0) << output;
        const auto picture = juce::ImageFileFormat::loadFrom(juce::File(png));
        ASSERT_TRUE(picture.isValid());
        EXPECT_EQ(picture.getWidth(), (int) (593 * scale));
        EXPECT_EQ(picture.getHeight(), (int) (242 * scale));
        // The built-in background's title band, under the layout's controls.
        const auto band = builtInPicture(BuiltInPicture::background).getPixelAt(300, 10);
        const auto drawn = picture.getPixelAt((int) (300 * scale), (int) (10 * scale));
        for (const auto [a, b] : { std::pair { drawn.getRed(), band.getRed() }, std::pair { drawn.getGreen(), band.getGreen() },
                                   std::pair { drawn.getBlue(), band.getBlue() } })
            EXPECT_NEAR(a, b, 3) << "scaled pictures are resampled";
    }

    struct Case { std::string path; const char* says; };
    for (const auto& c : { Case { broken, "kvxtool: Layout XML Format Error: " }, Case { wrongRoot, "kvxtool: Tolvane: No Player Node found" },
                           Case { scratch.path("none.kvx"), "kvxtool: no such file: " } })
    {
        juce::String output;
        EXPECT_EQ(runProgram({ TOLVANE_KVXTOOL, "panel", c.path, "-o", scratch.path("x.png") }, output), 1);
        EXPECT_TRUE(output.startsWith(c.says)) << output;
        EXPECT_EQ(output.trim().indexOfChar('\n'), -1) << "one line";
    }
}

TEST(EditorLoading, OpenedDuringALoadOrAfterAFailedOne)
{
    EditorRig rig({ {}, {} });
    auto& p = *rig.processor;
    const auto slowPath = rig.writeInstrumentWithAMissingSample();

    // Opened while a load waits at its missing-sample question: the overlay at once.
    bool overlayShown = false;
    p.chooseSampleFolder = [&](const juce::String&, const juce::String&)
    {
        auto& editor = rig.open();
        overlayShown = editor.loadingOverlay().isVisible() && editor.loadingOverlay().getParentComponent() == &editor;
        return juce::String();
    };
    p.loadInstrument(-1, juce::String(slowPath), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    EXPECT_TRUE(overlayShown);
    ASSERT_TRUE(pumpFor([&] { return ! rig.editor->loadingOverlay().isVisible(); }));
    rig.editor.reset();
    p.chooseSampleFolder = [](const juce::String&, const juce::String&) { return juce::String(); };

    // A file that is no instrument fails to load; the editor opened next asks
    // for the instrument that was loaded before.
    const auto broken = rig.scratch.path("broken.kvx");
    juce::File(broken).replaceWithText("not an instrument");
    p.loadInstrument(-1, juce::String(broken), {}, false);
    ASSERT_TRUE(waitForLoad(p));
    pump(50);
    ASSERT_FALSE(p.lastLoadSucceeded);
    rig.open();
    EXPECT_EQ(p.requestedInstrument, p.loadedInstrumentPath());
    ASSERT_TRUE(waitForLoad(p));
    pump(50);
    EXPECT_TRUE(p.lastLoadSucceeded);
}
