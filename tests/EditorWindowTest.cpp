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
#include "LayoutLimits.h"
#include "WebAddress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

// Exercises a whole plug-in in one process: files are written to a scratch folder, the processor
// loads them, an editor opens on top, and audio blocks are run by hand. The usual path is a
// control moved on the message thread, a block that lets the engine take the posted change, then a
// refresh or poll that brings the result back to the panel. The test thread is also the message
// thread, so clicks, timers and load completions arrive only while it pumps. Layout parsing is
// tested more directly, on a panel joined to a bare engine with no processor. Panel controls are
// addressed by their index within their kind, so the order of elements in each layout string
// matters to the assertions.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Runs for the whole time given, even if nothing is waiting. That suits checks that something does
// not happen; where something must happen, pumpFor returns as soon as it has.
void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// The condition is tested before the first pump, so one that already holds costs no time. It is
// evaluated again after the loop, which means it can run once more after it has been true and
// should have no side effects.
bool pumpFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Ten-millisecond slices bound how late a met condition is noticed, while leaving the message
    // loop time to deliver what the condition waits for.
    while (! condition() && juce::Time::getMillisecondCounter() < deadline)
        pump(10);
    return condition();
}

// A processor whose library holds the given instruments, with its editor open
// in a real window.
struct EditorRig
{
    // The default argument is a list of one blank description, which gives one stock instrument.
    // An empty list is a different request: no folder is set, and the processor stays without a
    // library. The sample is written first because the instruments' zones refer to it.
    explicit EditorRig(std::vector<KvxDescription> instruments = { {} })
    {
        const auto wav = writeCountingWav(scratch, "tone.wav", 48000);
        for (size_t i = 0; i < instruments.size(); ++i)
        {
            auto& d = instruments[i];
            // A description without groups asks for the stock one-zone instrument. instrumentWith
            // replaces the whole description, so the caller's layout and name are saved beforehand
            // and put back afterwards.
            if (d.groups.empty())
            {
                const auto layout = d.layout;
                const auto name = d.name;
                d = instrumentWith({ { wav } }, false);
                d.layout = layout;
                // A description still called Untitled is numbered so that labels and menus can
                // tell the instruments apart: the second one, i = 1, becomes "Instrument 1". A
                // name the caller chose is kept.
                d.name = name == "Untitled" ? "Instrument " + std::to_string(i) : name;
            }
            d.record.storedDiskStreaming = 0;
            paths.push_back(writeInstrument(scratch, "i" + std::to_string(i) + ".kvx", d));
        }
        processor.reset(static_cast<CKLV*>(createPluginFilter()));
        // Answers the missing-sample question with an empty string at once, so that a load cannot
        // sit waiting for a dialog. It has to be in place before the folder is set below; tests
        // that need a slow load replace it.
        processor->chooseSampleFolder = [](const juce::String&, const juce::String&) { return juce::String(); };
        // The result is ignored here, unlike that of the folder's load below, because at this
        // point there may be nothing to load.
        waitForLoad(*processor);
        if (! instruments.empty())
        {
            processor->setInstrumentFolder(scratch.folder().getFullPathName());
            EXPECT_TRUE(waitForLoad(*processor));
            pump(50); // the load's completion message
        }
        // The block length matches the 512 frames that process() renders, and the rate turns 512
        // frames into about 10.7 ms of sound.
        processor->prepareToPlay(48000.0, 512);
    }

    // An instrument whose load stops at the missing-sample question (answered
    // by the processor's chooseSampleFolder), so a test decides how long it lasts.
    std::string writeInstrumentWithAMissingSample()
    {
        // Needs the constructor's tone.wav, and then points the zone at a name that is not in the
        // scratch folder. The file is written after the library was read, so callers load it by
        // path with index -1 and not by a library index.
        auto d = instrumentWith({ { scratch.path("tone.wav") } }, false);
        d.groups[0].zones[0].reference = "gone.wav";
        return writeInstrument(scratch, "slow.kvx", d);
    }

    // The reference lasts until the editor is reset. Reset the editor before calling this again:
    // createEditorIfNeeded hands back an editor that is still open, and the unique_ptr would then
    // delete the object it had just been given.
    CKLVGUI& open()
    {
        editor.reset(dynamic_cast<CKLVGUI*>(processor->createEditorIfNeeded()));
        // A component counts as showing only when it has a window, so it goes on the desktop
        // before the wait for isShowing.
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
        EXPECT_TRUE(pumpFor([&] { return editor->isShowing(); }));
        pump(30);
        return *editor;
    }

    // One block, on a thread of its own as a host's audio thread.
    juce::AudioBuffer<float> processOnAudioThread(juce::MidiBuffer& midi)
    {
        // Joining before the return means the test can read the engine afterwards without a race.
        // The message thread is blocked meanwhile, so nothing in the block may wait for a message
        // to be handled.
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
        // While processing is suspended the block is silent and its MIDI is dropped, not kept for
        // later. A note-off sent then is lost, and a posted setting is not taken by this call.
        if (processor->isSuspended())
            buffer.clear();
        else
            processor->processBlock(buffer, midi);
        return buffer;
    }

    // The editor refers to the processor, and the framework expects an editor to be gone before
    // its processor is destroyed, so this order must stay.
    ~EditorRig()
    {
        editor.reset();
        processor.reset();
    }

    // Declared first and therefore destroyed last, after the processor that loads from it.
    ScratchFolder scratch;
    std::vector<std::string> paths;
    std::unique_ptr<CKLV> processor;
    std::unique_ptr<CKLVGUI> editor;
};

// This is the framework's own text form of a memory block, not standard Base64: the byte count in
// decimal, a full stop, then the data in its own alphabet. Layouts carry pictures in that form,
// which is why the hand-written ones elsewhere look like "4.AAAA".
juce::String base64Png(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock().toBase64Encoding();
}

// The temporary Graphics shares the image's pixels and ends with its statement, so the fill is
// complete before the image is returned.
juce::Image solid(int width, int height, juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics(image).fillAll(colour);
    return image;
}

// Idle voices are skipped, so an engine with nothing sounding also gives true. A caller that wants
// to prove a release has to show first that voices were sounding.
bool allVoicesReleased(const KInstrument& engine)
{
    for (int i = 0; i < engine.voiceCount(); ++i)
        if (engine.voiceAt(i)->isActive() && ! engine.voiceAt(i)->isReleased())
            return false;
    return true;
}

// Callers spell out Control, because a lambda cannot be used to deduce the argument of a
// std::function.
template <typename Control>
int countOf(const juce::OwnedArray<Control>& controls, const std::function<bool(Control*)>& is)
{
    int n = 0;
    for (auto* c : controls)
        n += is(c) ? 1 : 0;
    return n;
}
} // namespace

// Loads an instrument with no layout of its own, so the panel comes from the built-in one, then
// follows the gain knob and the output meters through a real note.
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
    // The predicate counts casts that fail, so six out of six means that not one of the knobs is a
    // CKnob.
    EXPECT_EQ(countOf<juce::Slider>(panel.knobs, [](juce::Slider* k) { return dynamic_cast<CKnob*>(k) == nullptr; }), 6);
    ASSERT_EQ(panel.buttons.size(), 1);
    EXPECT_NE(dynamic_cast<juce::ImageButton*>(panel.buttons[0]), nullptr);
    ASSERT_EQ(panel.meters.size(), 2);
    EXPECT_EQ(panel.meters[0]->getBounds(), juce::Rectangle<int>(479, 67, 2, 14));
    // The first label shows the instrument name the rig assigned, the second the name of the
    // group.
    EXPECT_EQ(panel.labels[0]->getText(), "Instrument 0");
    EXPECT_EQ(panel.labels[1]->getText(), "Group 0");

    // These knobs show group scales that run from 0 to 2, so the neutral scale of 1 sits at half
    // travel.
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(panel.knobs[i]->getValue(), 0.5) << "knob " << 101 + i;
    // The gain knob covers -30 to +6 dB, 36 dB in all. 0 dB lies 6 dB below the top, so its
    // position is 1 - 6/36, about 0.833.
    EXPECT_NEAR(panel.knobs[4]->getValue(), 1.0 - 6.0 / 36.0, 1e-6);
    EXPECT_DOUBLE_EQ(panel.knobs[4]->getDoubleClickReturnValue(), 1.0 - 6.0 / 36.0);

    // The meters take the output's peaks every 50 ms, and clear them. (A new
    // meter starts full and falls to just below its minimum first.)
    ASSERT_TRUE(pumpFor([&] { return panel.meters[0]->level() < panel.meters[0]->minLevel(); }));
    juce::MidiBuffer note;
    note.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127), 0);
    rig.processOnAudioThread(note);
    // With the note's own block this makes 41 blocks of 512, or 20992 frames, well inside the
    // 48000-frame sample, so the note still sounds at the end. No message is handled during the
    // loop, so the peak waits for the meter until the pump that follows.
    for (int block = 0; block < 40; ++block) // the counting sample grows louder as it plays
    {
        juce::MidiBuffer none;
        rig.processOnAudioThread(none);
    }
    ASSERT_TRUE(pumpFor([&] { return panel.meters[0]->level() > panel.meters[0]->minLevel(); })) << panel.meters[0]->level();
    // The meter cleared the peak when it read it. This can be compared exactly because no block
    // has run since.
    EXPECT_EQ(rig.processor->getChannelPeak(0), 0.0f);

    // Synchronous notification runs the binding before setValue returns. Position 0 gives (0 - 1)
    // * 36 + 6 = -30 dB, and the refresh afterwards has to turn -30 back into exactly 0.
    panel.knobs[4]->setValue(0.0, juce::sendNotificationSync); // a user turning the gain knob fully down
    EXPECT_FLOAT_EQ(settingsOf(rig.processor->engine).gainDb, -30.0f);
    editor.refreshControls();
    EXPECT_DOUBLE_EQ(panel.knobs[4]->getValue(), 0.0);
}

// One panel is reused for the whole table, so each case also proves that the controls, pictures
// and error text of the case before it were cleared. The order of cases matters in that sense: a
// refused document follows one that made controls.
TEST(EditorPanel, LayoutDocumentRules)
{
    KInstrument engine;
    CPlayerGUI panel(&engine, nullptr);
    // Keeps errors in layoutErrorTitle and layoutErrorMessage, where the cases read them, without
    // opening a dialog.
    panel.showAlerts = false;
    // 62 x 68 pixels, marked as a double-density picture in the fader case, so the handle is
    // expected at 31 x 34.
    const auto handle2x = base64Png(solid(62, 68, juce::Colours::orange));
    const auto unused = base64Png(solid(4, 4, juce::Colours::blue));

    struct Case
    {
        const char* name;
        std::string layout;
        // Runs after the layout is loaded and reads the shared panel through a reference.
        std::function<void()> check;
    };
    const Case cases[] = {
        { "upper-case root and sections, default sizes",
          "<PLAYER><IMAGES/><images/><Knob/><label 8=\"hello\"/></PLAYER>",
          [&]
          {
              // A root without width and height falls back to 600 x 250, and a knob without any
              // attributes to 50 x 50 at the origin.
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
              // A document that cannot be parsed leaves no controls, not even those of the layout
              // shown before it.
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
              // A well-formed document with the wrong root is told apart from a malformed one by
              // its title as well as its message.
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
              // Picture 7 is kept because the fader names it. No control names picture 8, so it is
              // dropped and looking it up gives an invalid image.
              ASSERT_EQ(panel.images.size(), 1);
              EXPECT_TRUE(panel.findImage(7).isValid());
              EXPECT_FALSE(panel.findImage(8).isValid());
          } },
        { "keyboard channels and the note names flag",
          "<player><keyboard 2=\"20\" 3=\"1\"/><keyboard 2=\"0\"/><keyboard/></player>",
          [&]
          {
              ASSERT_EQ(panel.keyboards.size(), 3);
              // Channels are limited to 1 to 16: 20 becomes 16 and 0 becomes 1. A keyboard that
              // names no channel plays on 1.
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
              // A function that is not a number is kept as text and has the id -1, so a web
              // address cannot be mistaken for a numbered function.
              EXPECT_EQ(CPlayerGUI::functionId(*panel.buttons[0]), -1);
              EXPECT_EQ(panel.buttons[0]->getProperties()["9"].toString(), "5");
              // A note that is not a number falls back to 60, not to 0. The second button's 64 is
              // read as written.
              EXPECT_EQ((int) panel.buttons[0]->getProperties()["10"], 60);
              EXPECT_EQ(CPlayerGUI::functionText(*panel.buttons[1]), "-3");
              // A mask of -1 is not recorded at all, so that button behaves like one with no mask.
              EXPECT_FALSE(panel.buttons[1]->getProperties().contains("9"));
              EXPECT_EQ((int) panel.buttons[1]->getProperties()["10"], 64);
              ASSERT_EQ(panel.combos.size(), 1);
              EXPECT_EQ(panel.combos[0]->getNumItems(), 16);
              EXPECT_EQ(panel.combos[0]->getItemText(15), "16");
              // The colour is read as a hexadecimal number and stored again as text, which drops
              // the leading zeros. The colour itself keeps an alpha of zero.
              EXPECT_EQ(panel.combos[0]->getProperties()["16780132"].toString(), "ff0000");
              EXPECT_EQ(panel.combos[0]->findColour(juce::ComboBox::backgroundColourId), juce::Colour(0x00ff0000));
              // Two buttons and one list. The unknown element is passed over without an error and
              // makes no control.
              EXPECT_EQ(panel.allControls.size(), 3);
          } },
        { "a hostile image count never makes a huge block",
          "<player><images><1>2000000000.ABCD</1><2>-5.ABCD</2></images><knob 1=\"1\"/></player>",
          [&]
          {
              // The number before the full stop claims the size of the block. Neither two billion
              // nor a negative size yields a picture, but the rest of the layout is still built.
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
    // The second call has to remove the first call's two knobs before adding its own, or the
    // counts would be 4.
    panel.loadLayout();
    panel.loadLayout();
    EXPECT_EQ(panel.knobs.size(), 2);
    EXPECT_EQ(panel.getNumChildComponents(), 2);
}

// In these layouts attribute 2 is the function and attribute 9 the group mask, whose bit n selects
// group n. The same function number can mean different things on a knob, a list and a button.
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
        // The editor is already open when the two groups are added, so a mask has to be resolved
        // when its control moves and not when the panel is built. The lock is the one a host's
        // audio callback holds.
        const juce::ScopedLock lock(rig.processor->getCallbackLock());
        setGroupDefaults(engine.createGroup("Group 1")->record);
        setGroupDefaults(engine.createGroup("Group 2")->record);
        // Group 1 is made current because mask 5 leaves it out. A write that wrongly fell back to
        // the current group would then show up in group 1.
        engine.setCurrentGroup(1);
        // The new groups' records were filled in directly and not posted, so the engine is told
        // that its settings changed underneath it.
        engine.settingsReplaced();
    }
    auto& panel = editor.panel();

    // Mask 5 selects groups 0 and 2; the list writes both, clamped to bus 16.
    panel.combos[0]->setSelectedItemIndex(15, juce::sendNotificationSync);
    // The list index is stored as it is: item 15, labelled "16", gives bus number 15.
    EXPECT_EQ(groupSettingsOf(engine, 0).outputBus, 15);
    EXPECT_EQ(groupSettingsOf(engine, 1).outputBus, 0);
    EXPECT_EQ(groupSettingsOf(engine, 2).outputBus, 15);

    // Position 0.25 on the 0 to 2 scale writes 0.5. Group 1 keeps its neutral 1.0.
    panel.knobs[0]->setValue(0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(groupSettingsOf(engine, 0).attackScale, 0.5f);
    EXPECT_FLOAT_EQ(groupSettingsOf(engine, 1).attackScale, 1.0f);
    EXPECT_FLOAT_EQ(groupSettingsOf(engine, 2).attackScale, 0.5f);
    // Mask 8 names group 3, which does not exist: the current group is the target.
    panel.knobs[1]->setValue(1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(groupSettingsOf(engine, 1).attackScale, 2.0f);
    EXPECT_FLOAT_EQ(groupSettingsOf(engine, 0).attackScale, 0.5f);

    engine.postSetting(&InstrumentRecord::fixedVelocity, 64);
    editor.refreshControls();
    EXPECT_DOUBLE_EQ(panel.knobs[2]->getValue(), 64.0 / 127.0);
    // The fixed velocity has no reset position, so double-clicking this knob is switched off.
    EXPECT_FALSE(panel.knobs[2]->isDoubleClickReturnEnabled());

    // Fast release of every sounding voice, in the audio thread's own time;
    // the controllers and group switching are left alone.
    engine.queueEvent(0x90, 0, 60, 100, -1);
    juce::MidiBuffer none;
    rig.process(none);
    ASSERT_EQ(engine.activeVoiceCount(), 1);
    // Taken before the click so that the comparison shows whether the button put a MIDI event in
    // the engine's queue. The release has to travel another way.
    const auto before = engine.queuedEventCount();
    panel.buttons[0]->triggerClick();
    pump(20);
    EXPECT_EQ(engine.queuedEventCount(), before);
    {
        // A few frames only: a fast release ends a voice within a hundred.
        const juce::ScopedLock lock(rig.processor->getCallbackLock());
        float left[8] {}, right[8] {};
        float* outputs[] = { left, right };
        engine.render(outputs, 2, 8);
    }
    const KVoice* voice = nullptr;
    for (int i = 0; i < engine.voiceCount() && voice == nullptr; ++i)
        if (engine.voiceAt(i)->isActive())
            voice = engine.voiceAt(i);
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->isReleased());
    EXPECT_TRUE(voice->isFastReleasing());
    // Controller 120 is MIDI's All Sound Off. It stays at 0, which shows that the release was not
    // made by sending that controller.
    EXPECT_EQ(engine.controller(120), 0);
    // An effect button that does not toggle does nothing; one that toggles switches.
    engine.postSetting(&InstrumentRecord::delayOn, 0);
    panel.buttons[1]->triggerClick();
    pump(20);
    EXPECT_EQ(settingsOf(engine).delayOn, 0);
    engine.postSetting(&InstrumentRecord::reverbOn, 0);
    panel.buttons[2]->triggerClick();
    pump(20);
    EXPECT_EQ(settingsOf(engine).reverbOn, 1);

    juce::StringArray opened;
    // Replaces the opener, so an address is recorded here and no browser is started.
    editor.openWebAddress = [&](const juce::String& address) { opened.add(address); };
    panel.buttons[3]->triggerClick();
    panel.buttons[4]->triggerClick(); // the layout has no website: nothing opens
    pump(20);
    EXPECT_EQ(opened, juce::StringArray("https://example.org/manual"));

    // The group menu makes the chosen group the only active and current one.
    editor.chooseFromMenu = [](const juce::PopupMenu&) { return 3; };
    editor.showGroupMenu();
    EXPECT_EQ(engine.currentGroupIndex(), 2);
    // Choosing from the menu moves the current group at once, but the list of active groups
    // changes only when a block is processed.
    rig.process(none); // the audio thread switches the groups
    ASSERT_EQ(engine.activeGroupList().size(), 1u);
    EXPECT_EQ(engine.activeGroupList()[0], engine.groupAt(2));
    ASSERT_TRUE(pumpFor([&] { return panel.labels[0]->getText() == "Group 2 "; }));
}

// Reads the menu's structure as text and then picks an entry from it, so the ids shown and the
// instrument loaded are checked against each other.
TEST(EditorMenus, TheInstrumentMenuHasASubmenuPerFolder)
{
    EditorRig rig({ {}, {} });
    auto d = instrumentWith({ { rig.scratch.path("tone.wav") } }, false);
    d.name = "Deeper";
    rig.scratch.folder().getChildFile("sub.folder").createDirectory();
    // Zone references are taken relative to the instrument's own folder. This file lies one level
    // down, so the shared sample is reached through "..".
    for (auto& zone : d.groups[0].zones)
        zone.reference = "../tone.wav";
    writeInstrument(rig.scratch, "sub.folder/deep.kvx", d);
    // Setting the same folder again reads the library anew, now with the file in the subfolder as
    // its third instrument.
    rig.processor->setInstrumentFolder(rig.scratch.folder().getFullPathName());
    ASSERT_TRUE(waitForLoad(*rig.processor));
    auto& editor = rig.open();

    juce::StringArray seen;
    editor.chooseFromMenu = [&](const juce::PopupMenu& menu)
    {
        // Notes the top level in square brackets and the submenu items with a star when ticked,
        // followed by their id. An entry with no text comes out as "[]".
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
    // The subfolder "sub.folder" appears as "sub", cut at the full stop. Ids run on across
    // folders, so the instrument in the second folder is 3, and the star marks the one that is
    // loaded.
    const juce::StringArray expected { juce::String("[" + root + "]"), juce::String("Instrument 0 * 1"), juce::String("Instrument 1 2"),
                                       juce::String("[sub]"), juce::String("Deeper 3"), juce::String("[]"), juce::String("[Options]"),
                                       juce::String("Reload when the instrument file changes 16777216") };
    EXPECT_EQ(seen, expected)
        << seen.joinIntoString(" | ");
    ASSERT_TRUE(waitForLoad(*rig.processor));
    // Id 3 is library index 2.
    EXPECT_EQ(rig.processor->loadedIndex, 2);
}

namespace
{
// Replaces an instrument file as the authoring tool does: written beside it, then renamed over it.
void rebuild(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Written in the same folder so that the move is a plain rename. The file under the real name
    // is then either the old one or the complete new one, not something half written.
    const auto partial = path + ".part";
    ASSERT_TRUE(writeFileBytes(partial, bytes));
    ASSERT_TRUE(juce::File(partial).moveFileTo(juce::File(path)));
}

// Counts alert windows in the whole process, not those of one editor. A test that causes an alert
// must close it, or later counts include it.
int alertsShown()
{
    int alerts = 0;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        alerts += dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)) != nullptr ? 1 : 0;
    return alerts;
}
} // namespace

// Turns the option on through the menu, replaces the file once with a good instrument and once
// with bytes that cannot be read, then turns it off again.
TEST(EditorMenus, TheInstrumentFollowsItsFileWhenAskedKeepingTheSettings)
{
    EditorRig rig;
    auto& p = *rig.processor;
    auto& editor = rig.open();
    EXPECT_FALSE(p.reloadsOnChange()); // off until asked for
    // Searches submenus too and finds the entry by its text, so the test does not depend on its
    // id. Returning 0 stands for a menu dismissed without a choice.
    const auto chooseReload = [](const juce::PopupMenu& menu)
    {
        for (juce::PopupMenu::MenuItemIterator item(menu, true); item.next();)
            if (item.getItem().text == "Reload when the instrument file changes")
                return item.getItem().itemID;
        return 0;
    };
    editor.chooseFromMenu = chooseReload;
    editor.showInstrumentMenu();
    ASSERT_TRUE(p.reloadsOnChange());
    // The fallback is the opposite of the value expected, so a key that was not stored fails the
    // check. The last line of the test does the same with true.
    EXPECT_TRUE(p.settings->getBoolValue(CKLV::reloadOnChangeKey, false));

    // A setting made on the panel, then the designer rebuilds the file with a second zone.
    p.engine.postSetting(&InstrumentRecord::reverbOn, 1);
    juce::MidiBuffer none;
    // The block makes the engine take the posted reverb setting before the file changes.
    rig.processOnAudioThread(none);
    // The rebuilt file differs by having two zones, which is how the wait below recognises it.
    auto d = instrumentWith({ { rig.scratch.path("tone.wav"), rig.scratch.path("tone.wav") } }, false);
    d.record.storedDiskStreaming = 0;
    const auto rebuilt = rig.scratch.path("rebuilt.kvx");
    writeInstrument(rig.scratch, "rebuilt.kvx", d);
    rebuild(rig.paths[0], readFileBytes(rebuilt));
    // The watcher's looks, a tick apart: the second finds the writes settled.
    p.fileWatcher().check();
    p.fileWatcher().check();
    // The order of the conditions matters: the groups are looked at only once no load is running,
    // and group 0 only once there is a group.
    ASSERT_TRUE(pumpFor([&] { return ! p.isLoading && p.engine.groupCount() == 1 && p.engine.groupAt(0)->zoneCount() == 2; }));
    rig.processOnAudioThread(none);
    EXPECT_EQ(settingsOf(p.engine).reverbOn, 1);

    // A file that does not read leaves the instrument playing, and says so once.
    rebuild(rig.paths[0], { 'K', 'V', 'X', ' ', 1, 2 });
    // Several looks with time between them give a repeated error the chance to appear. One alert
    // is expected for the bad file, not one for each look.
    for (int look = 0; look < 4; ++look)
    {
        p.fileWatcher().check();
        pump(300);
    }
    EXPECT_TRUE(pumpFor([&] { return alertsShown() == 1; }));
    // Waits past the first alert and counts again, so that a late second one would be caught.
    pump(300);
    EXPECT_EQ(alertsShown(), 1);
    EXPECT_EQ(p.engine.groupAt(0)->zoneCount(), 2);
    EXPECT_EQ(p.loadedInstrumentPath().toStdString(), rig.paths[0]);
    // Walks backwards because closing a window can shorten the list. The modal state ends through
    // a message, hence the pump after it.
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            alert->exitModalState(0);
    pump(100);

    // Off again from the menu.
    editor.showInstrumentMenu();
    EXPECT_FALSE(p.reloadsOnChange());
    EXPECT_FALSE(p.settings->getBoolValue(CKLV::reloadOnChangeKey, true));
}

// The host's notes travel from the audio thread into a queue, and pollProcessor hands them to the
// panel. Lighting a key or button must not fire its binding, or the engine would get the note a
// second time.
TEST(EditorHostNotes, LightTheKeyboardAndNoteButtonsWithoutReachingTheEngineTwice)
{
    KvxDescription d;
    // The two buttons at note 60 check that both follow one note. Knob function 9 is the pitch
    // bend, and knob functions from 200 upwards are controllers, so 201 is controller 1.
    d.layout = "<player width=\"300\" height=\"120\"><keyboard y=\"60\" width=\"300\" height=\"60\" 4=\"48,72\"/>"
               "<Button 2=\"10\" 10=\"60\" 8=\"C\"/><Button x=\"60\" 2=\"10\" 10=\"60\" 8=\"C too\"/>"
               "<knob x=\"120\" 2=\"9\"/><knob x=\"180\" 2=\"201\"/><Button x=\"240\" 2=\"10\" 10=\"62\" 8=\"D\"/></player>";
    EditorRig rig({ d });
    auto& editor = rig.open();
    auto& panel = editor.panel();
    auto& engine = rig.processor->engine;

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 90), 10);
    midi.addEvent(juce::MidiMessage::pitchWheel(1, 0x2000), 20);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 64), 30);
    rig.processOnAudioThread(midi);
    EXPECT_FALSE(panel.keyboardState.isNoteOn(1, 60)); // the audio thread never touches the editor
    EXPECT_EQ(engine.activeVoiceCount(), 1);
    // The first moment at which the editor hears of the block. Before this call its keyboard is
    // still dark, although the voice already sounds.
    editor.pollProcessor();
    EXPECT_TRUE(panel.keyboardState.isNoteOn(1, 60));
    EXPECT_EQ(panel.buttons[0]->getState(), juce::Button::buttonDown);
    EXPECT_EQ(panel.buttons[1]->getState(), juce::Button::buttonDown);
    EXPECT_DOUBLE_EQ(panel.knobs[0]->getValue(), 0.5);
    EXPECT_DOUBLE_EQ(panel.knobs[1]->getValue(), 64.0 / 127.0);
    pump(50);
    // Keys, buttons and knobs have all just moved on the panel. An empty queue shows that they
    // were moved without notifying their bindings.
    EXPECT_EQ(engine.queuedEventCount(), 0u); // nothing went back to the engine

    // The bend knob shows one value for a bend, whether only the wheel message
    // reaches it or a refresh from the engine follows that message.
    for (const bool refreshPending : { false, true })
        for (const auto& [wheel, shown] : { std::pair { 0x2000, 0.5 }, std::pair { 0x3000, 0.75 }, std::pair { 0, 0.0 } })
        {
            SCOPED_TRACE(juce::String(refreshPending ? "refresh pending, " : "no refresh, ") + "wheel " + juce::String(wheel));
            juce::MidiBuffer bend;
            bend.addEvent(juce::MidiMessage::pitchWheel(1, wheel), 0);
            rig.processOnAudioThread(bend);
            // Set after the block, so that each case starts from a known flag whatever the block
            // left behind.
            rig.processor->editorRefreshPending = refreshPending;
            editor.pollProcessor();
            // The position is the 14-bit wheel value divided by 16384: 0x3000 is 12288, which
            // gives exactly 0.75. Both routes have to use that divisor, or the knob would jump
            // when a refresh follows the wheel message.
            EXPECT_DOUBLE_EQ(panel.knobs[0]->getValue(), shown);
            EXPECT_FALSE(rig.processor->editorRefreshPending.load());
        }
    EXPECT_EQ(engine.queuedEventCount(), 0u);

    // A momentary note button plays its note at velocity 100 and stops it:
    // once directly and once through the panel's keyboard, which lights the key.
    juce::MidiBuffer none;
    // An empty block leaves the engine's queue empty, so the counts of 2 below belong to the
    // button alone.
    rig.processOnAudioThread(none);
    panel.buttons[2]->setState(juce::Button::buttonDown);
    EXPECT_EQ(engine.queuedEventCount(), 2u);
    EXPECT_TRUE(panel.keyboardState.isNoteOn(1, 62));
    rig.processOnAudioThread(none);
    EXPECT_EQ(engine.lastNote(), 62);
    // The note-ons were taken by the block in between, so the two events now queued are the two
    // note-offs.
    panel.buttons[2]->setState(juce::Button::buttonNormal);
    EXPECT_FALSE((bool) panel.buttons[2]->getProperties()["wasDown"]);
    EXPECT_EQ(engine.queuedEventCount(), 2u);
    EXPECT_FALSE(panel.keyboardState.isNoteOn(1, 62));

    // Offline renders and hidden editors leave the keyboard alone.
    for (const bool offline : { true, false })
    {
        SCOPED_TRACE(offline ? "offline" : "hidden");
        // Channel 0 means all sixteen channels here. The keyboard starts each round dark, whatever
        // the round before did.
        panel.keyboardState.allNotesOff(0);
        pump(20);
        // The second round goes back to real time, so there a hidden editor is the one reason left
        // for not forwarding the note.
        rig.processor->setNonRealtime(offline);
        if (! offline)
        {
            editor.setVisible(false);
            pump(20);
        }
        juce::MidiBuffer note;
        note.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90), 0);
        rig.processOnAudioThread(note);
        editor.pollProcessor();
        EXPECT_FALSE(panel.keyboardState.isNoteOn(1, 64));
        // Nothing may be left waiting either, or the note would light up later when the editor is
        // shown or rendering is live again.
        EXPECT_EQ(rig.processor->editorNotes.pending(), 0);
    }
}

// The note-off is not sent at all here, which comes to the same as one dropped during suspension.
// What clears the key has to come from the load itself.
TEST(EditorHostNotes, KeysHeldWhenALoadBeginsAreShownReleasedAfterIt)
{
    // The host's note-off comes while the load has processing suspended, so
    // the processor never hears it: the key must not stay lit.
    EditorRig rig({ {}, {} });
    auto& editor = rig.open();
    juce::MidiBuffer held;
    held.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 90), 0);
    rig.processOnAudioThread(held);
    editor.pollProcessor();
    EXPECT_TRUE(editor.panel().keyboardState.isNoteOn(1, 64));

    rig.processor->loadInstrument(1, {}, {}, false);
    ASSERT_TRUE(waitForLoad(*rig.processor));
    pump(50);
    editor.pollProcessor();
    EXPECT_FALSE(editor.panel().keyboardState.isNoteOn(1, 64));
}

// Fills blocks with the kinds of message the editor is sent and counts heap allocations made
// inside processBlock while the editor is visible.
TEST(EditorHostNotes, ForwardingToAVisibleEditorAllocatesNothing)
{
    if (! CountAllocations::available())
        GTEST_SKIP() << "allocations are not counted in this build";
    EditorRig rig;
    rig.open();
    juce::MidiBuffer midi;
    // Room for the events is reserved up front, and the audio buffer is created before counting
    // begins. Any allocation counted then comes from processBlock.
    midi.ensureSize(4096);
    size_t allocations = 0;
    for (int block = 0; block < 100; ++block)
    {
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 40 + block % 40, (juce::uint8) 90), 0);
        // The note-off is for the note begun 20 blocks earlier, so about 20 notes are held at a
        // time: block 25 starts note 65 and ends note 45.
        midi.addEvent(juce::MidiMessage::noteOff(1, 40 + (block + 20) % 40), 100);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, block * 100), 200);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, block), 300);
        juce::AudioBuffer<float> buffer(32, 512);
        {
            const juce::ScopedLock lock(rig.processor->getCallbackLock());
            // Created after the lock is taken and read before it is released, which keeps the
            // counted span down to the one call.
            CountAllocations count;
            rig.processor->processBlock(buffer, midi);
            allocations += count.count();
        }
        // Draining on every tenth block makes the queue both fill and empty during the run.
        if (block % 10 == 0)
            pump(5); // the message thread takes the queued messages
    }
    EXPECT_EQ(allocations, 0u);
}

// The hook below decides how long a load lasts. It pumps while it waits, so the editor's timers go
// on running and the overlay can appear in the middle of the load.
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
        // Counts from requestedAt and not from its own start, because the time before the question
        // is part of the second that the overlay waits for.
        p.chooseSampleFolder = [&](const juce::String&, const juce::String&)
        {
            while (juce::Time::getMillisecondCounter() - requestedAt < (juce::uint32) holdMs)
            {
                pump(20);
                const auto elapsed = juce::Time::getMillisecondCounter() - requestedAt;
                const bool shown = editor.loadingOverlay().isVisible() && editor.loadingOverlay().getParentComponent() == &editor;
                // Samples between 900 and 1200 ms are ignored. The overlay is due at about 1000
                // ms, and this margin allows for the timer and for the 20 ms steps.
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
        // The overlay is taken down after the load has finished, by a message, so its
        // disappearance is waited for.
        ASSERT_TRUE(pumpFor([&] { return ! editor.loadingOverlay().isVisible(); }));
        p.loadInstrument(0, {}, {}, false); // back, so the next load is a new request
        ASSERT_TRUE(waitForLoad(p));
        pump(50);
    }
}

TEST(EditorLoading, AnEmptyLibraryShowsTheNoticeUntilAFolderIsChosen)
{
    // With an empty list the rig sets no folder. Its scratch folder holds a sample but no
    // instrument.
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
    // With no instrument there is no layout to size the window, so it has the default 600 x 250.
    // It becomes 593 wide once the built-in layout is shown.
    EXPECT_EQ(editor.getWidth(), 600);
    EXPECT_EQ(editor.getHeight(), 250);
    // The button is found by its position among the notice's children, so adding a child before it
    // would break this line.
    auto* button = dynamic_cast<juce::TextButton*>(notice->getChildComponent(1));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getButtonText(), "Choose folder...");
    EXPECT_EQ(button->getBounds().getCentre(), notice->getLocalBounds().getCentre());
    saveSnapshot(editor.createComponentSnapshot(editor.getLocalBounds()), "editor-no-instruments");

    juce::String askedTitle;
    // Stands in for the file dialog. The flag must be true because a folder is wanted, and the
    // answer points to the folder that holds the instrument.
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

// A stress run in which closing the editor falls at varying points of a load and of the audio
// thread's work. Apart from the last load finishing, the check is that it neither crashes nor
// hangs.
TEST(EditorWindow, OpensAndClosesWhileAudioAndLoadsRun)
{
    EditorRig rig({ {}, {} });
    std::atomic<bool> running { true };
    // The audio thread flat out, with host notes, controllers and pitch bend
    // for the editor in every block.
    std::thread audio([&]
    {
        juce::MidiBuffer midi;
        for (int block = 0; running; ++block)
        {
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block % 24, (juce::uint8) 90), 0);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, block % 128), 100);
            midi.addEvent(juce::MidiMessage::pitchWheel(1, block * 37 % 16384), 200);
            midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (block + 12) % 24), 256);
            // Calls process() directly, since this thread already plays the part of the audio
            // thread. The callback lock inside it is what keeps the block apart from loads.
            rig.process(midi);
            // Gives the other threads a chance to take the callback lock, which this loop would
            // otherwise take again almost at once.
            std::this_thread::yield();
        }
    });
    // Rounds 0, 3, 6 and 9 start a load, of instruments 0, 1, 0 and 1 in turn. The pumps of 40 and
    // 5 ms alternate, so some editors live for a while and others close almost as soon as they
    // open.
    for (int round = 0; round < 12; ++round)
    {
        rig.open();
        if (round % 3 == 0)
            rig.processor->loadInstrument(round % 2, {}, {}, false);
        pump(round % 2 == 0 ? 40 : 5);
        rig.editor.reset();
        pump(5);
    }
    // An editor is open again for the end of whatever load is still running.
    rig.open();
    ASSERT_TRUE(waitForLoad(*rig.processor));
    running = false;
    audio.join();
}

// Runs the command-line tool as a separate program. Good files must give a picture of the right
// size; bad ones must give exit code 1, one line of text and no file.
TEST(EditorPanel, KvxtoolDrawsThePanelWithoutAHost)
{
    ScratchFolder scratch;
    const auto wav = writeCountingWav(scratch, "tone.wav", 2000);
    auto d = instrumentWith({ { wav } }, false);
    const auto good = writeInstrument(scratch, "good.kvx", d);
    // The player element is left open, so this is a malformed document, while the next one is well
    // formed but has the wrong root.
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
        // The same point of the panel as in the unscaled picture: at scale 2, (300, 10) is read at
        // (600, 20).
        const auto drawn = picture.getPixelAt((int) (300 * scale), (int) (10 * scale));
        for (const auto [a, b] : { std::pair { drawn.getRed(), band.getRed() }, std::pair { drawn.getGreen(), band.getGreen() },
                                   std::pair { drawn.getBlue(), band.getBlue() } })
            EXPECT_NEAR(a, b, 3) << "scaled pictures are resampled";
    }

    // One pixel high, so the area is small enough. It is the length of one side that has to be
    // refused.
    d.layout = "<player width=\"2147483647\" height=\"1\"/>";
    const auto huge = writeInstrument(scratch, "huge.kvx", d);
    // 2048 x 2048 is 4194304 pixels, the most a panel may have, so the layout itself is accepted.
    // At scale 8 the picture would be 16384 pixels on each side, and the refusal has to come from
    // the picture's size.
    d.layout = "<player width=\"2048\" height=\"2048\"/>";
    const auto largest = writeInstrument(scratch, "largest.kvx", d);
    // Text the old check and the framework's parser read differently.
    d.layout = "<?xml version='1.0?><!DOCTYPE p [<!ENTITY a \"&a;\">]><player>&a;</player>";
    const auto entityLoop = writeInstrument(scratch, "entity-loop.kvx", d);
    // Comment and quote marks are arranged so that two readers could disagree on where the comment
    // ends. The depth limit has to hold however that start is read.
    d.layout = "<!--><x y='--><player>";
    for (int i = 0; i < 30000; ++i)
        d.layout += "<a>";
    const auto deep = writeInstrument(scratch, "deep.kvx", d);

    // The text is the expected beginning of the output, not the whole of it. The options are added
    // after the ordinary arguments.
    struct Case { std::string path; const char* says; std::vector<const char*> options; };
    for (const auto& c : { Case { broken, "kvxtool: Layout XML Format Error: ", {} },
                           Case { wrongRoot, "kvxtool: Tolvane: No Player Node found", {} },
                           Case { scratch.path("none.kvx"), "kvxtool: no such file: ", {} },
                           Case { huge, "kvxtool: Layout XML Format Error: the panel is 2147483647 x 1", {} },
                           Case { largest, "kvxtool: the picture would be larger than", { "--scale", "8" } },
                           Case { entityLoop, "kvxtool: Layout XML Format Error: the layout declares a document type", {} },
                           Case { deep, "kvxtool: Layout XML Format Error: the layout nests elements more than 32 deep", {} } })
    {
        juce::String output;
        juce::StringArray command { TOLVANE_KVXTOOL, "panel", c.path.c_str(), "-o", scratch.path("x.png").c_str() };
        for (const auto* option : c.options)
            command.add(option);
        EXPECT_EQ(runProgram(command, output), 1);
        EXPECT_TRUE(output.startsWith(c.says)) << output;
        // The trailing line break is trimmed first, so a break found here would mean a second line
        // of output.
        EXPECT_EQ(output.trim().indexOfChar('\n'), -1) << "one line";
        EXPECT_FALSE(juce::File(scratch.path("x.png")).exists()) << "no picture, not even an empty one";
        EXPECT_FALSE(juce::File(scratch.path("x.png.partial")).exists());
    }
}

// Covers two moments at which an editor may open: in the middle of a load, and after a load that
// failed.
TEST(EditorLoading, OpenedDuringALoadOrAfterAFailedOne)
{
    EditorRig rig({ {}, {} });
    auto& p = *rig.processor;
    const auto slowPath = rig.writeInstrumentWithAMissingSample();

    // Opened while a load waits at its missing-sample question: the overlay at once.
    bool overlayShown = false;
    // The editor is created inside the question itself, so the load is certainly still running.
    // The overlay is read straight after opening, with no second's delay allowed.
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
    // Put back so that a later load cannot open another editor through the hook above.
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
    // The request has gone back from the broken file to the instrument still in the engine. It is
    // read straight after opening, before that load is waited for.
    EXPECT_EQ(p.requestedPath(), p.loadedInstrumentPath());
    ASSERT_TRUE(waitForLoad(p));
    pump(50);
    EXPECT_TRUE(p.lastLoadSucceeded);
}

// Each document goes over one limit or uses a construct that is not accepted. It must be refused
// under the same title as malformed XML, with nothing built from it.
TEST(EditorPanel, HostileLayoutsAreRefusedLikeMalformedOnes)
{
    KInstrument engine;
    CPlayerGUI panel(&engine, nullptr);
    panel.showAlerts = false;
    // The length is known in advance, so the string is allocated once even for tens of thousands
    // of repeats.
    const auto repeated = [](const std::string& text, int times)
    {
        std::string out;
        out.reserve(text.size() * (size_t) times);
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    // One 4096 x 4096 picture (a long filmstrip's worth) used by three knobs: 48 Mpx in all.
    const auto big = base64Png(solid(4096, 4096, juce::Colours::grey)).toStdString();
    const auto controls = [&](int n) { return repeated("<knob/>", n); };

    struct Case
    {
        const char* name;
        std::string layout;
        const char* says; // part of the refusal's text
    };
    // Several cases lie just past a limit, such as 2001 controls against 2000 and 257 pictures
    // against 256. In the coverage case three knobs of 1000 x 1000 add up to 3000000 pixels on a
    // panel of 1000000. The text looked for names the limit concerned, so a refusal for another
    // reason does not pass.
    const Case refused[] = {
        { "an entity that refers to itself", "<!DOCTYPE p [<!ENTITY a \"&a;\">]><player>&a;</player>", "document type" },
        { "a chain of entities that expand to nothing",
          "<!DOCTYPE p [<!ENTITY a \"\"><!ENTITY b \"&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;\">]><player>&c;</player>", "document type" },
        { "30,000 nested elements", "<player>" + repeated("<a>", 30000) + repeated("</a>", 30000) + "</player>", "nests" },
        { "nesting inside quoted attributes is no nesting, but 40 real levels are",
          "<player x=\"<<<<\">" + repeated("<a y='>'>", 40) + "</player>", "nests" },
        { "a 100000 x 100000 panel", "<player width=\"100000\" height=\"100000\"/>", "4096" },
        { "a 2147483647 x 1 panel", "<player width=\"2147483647\" height=\"1\"/>", "4096" },
        { "a negative panel", "<player width=\"-5\"/>", "4096" },
        { "a 4096 x 4096 panel (more pixels than a panel may have)", "<player width=\"4096\" height=\"4096\"/>", "4194304 pixels" },
        { "controls that cover the panel three times",
          "<player width=\"1000\" height=\"1000\">" + repeated("<knob width=\"1000\" height=\"1000\"/>", 3) + "</player>",
          "controls cover 3000000 pixels" },
        { "too many controls", "<player>" + controls(2001) + "</player>", "2000 controls" },
        { "too many elements", "<player><images>" + repeated("<x/>", 5000) + "</images></player>", "4096 elements" },
        { "too many attributes", "<player " + repeated("a=\"1\" ", 300) + "/>", "256 attributes" },
        { "too many pictures", "<player><images>" + repeated("<1>4.AAAA</1>", 257) + "</images></player>", "256 pictures" },
        { "too many pixels",
          "<player><images><1>" + big + "</1><2>" + big + "</2><3>" + big + "</3></images><knob 1=\"1\"/><knob 1=\"2\"/>"
              "<knob 1=\"3\"/></player>",
          "pixels" },
        { "a label's text of a megabyte", "<player><label 8=\"" + std::string(1 << 20, 'x') + "\"/></player>", "text" },
        { "a group mask of a million digits", "<player><knob 2=\"101\" 9=\"" + std::string(1000000, '7') + "\"/></player>", "mask" },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.name);
        engine.layout = c.layout;
        // The time taken is recorded with the test's results and not asserted, because it depends
        // on the machine.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        panel.loadLayout();
        EXPECT_EQ(panel.layoutErrorTitle, "Layout XML Format Error");
        EXPECT_TRUE(panel.layoutErrorMessage.contains(c.says)) << panel.layoutErrorMessage;
        EXPECT_TRUE(panel.allControls.isEmpty());
        // A refusal leaves no pictures behind either, even where some of them could have been read
        // before the limit was met.
        EXPECT_TRUE(panel.images.empty());
        RecordProperty(c.name, juce::String(juce::Time::getMillisecondCounterHiRes() - started, 1).toStdString());
    }

    // What stays allowed: the predefined entities and numeric references, an
    // unused picture (never decoded), a mask at its length limit, panels and
    // picture totals at their limits.
    // Two knobs take their big pictures' size, half of each inside the panel:
    // the controls cover the panel once.
    engine.layout = "<player width=\"2048\" height=\"2048\"><label 8=\"&lt;a&amp;b&gt; &#65;&#x42;\"/>"
                    "<images><1>" + big + "</1><2>" + big + "</2><9>" + big + "</9></images><knob x=\"1024\" 1=\"1\"/>"
                    "<knob x=\"-3072\" 1=\"2\"/><knob 2=\"101\" 9=\"" + std::string(1024, '9') + "\"/></player>";
    panel.loadLayout();
    EXPECT_TRUE(panel.layoutErrorTitle.isEmpty()) << panel.layoutErrorMessage;
    ASSERT_EQ(panel.labels.size(), 1);
    // The references come out as "<a&b>", a space and "AB". Refusing declared entities must not
    // touch those that XML predefines.
    EXPECT_EQ(panel.labels[0]->getText(), "<a&b> AB");
    EXPECT_EQ(panel.images.size(), 2u);
    // The first knob spans x = 1024 to 5120 and the second -3072 to 1024, so each has 1024 columns
    // inside the panel. Together they cover its 2048 x 2048 once; the third knob adds just its
    // small default size.
    EXPECT_EQ(panel.knobs.size(), 3);
    EXPECT_EQ(panel.getWidth(), 2048);
}

// Reads masks as decimal numbers of any length and checks which bits are set, well beyond what a
// 64-bit integer could hold.
TEST(EditorPanel, GroupMasksSelectTheirBitsOfAnySize)
{
    struct Case
    {
        const char* mask;
        // "5" is binary 101, so it selects groups 0 and 2. " 1x0" is read as 10, binary 1010,
        // which selects 1 and 3. A negative or an empty mask selects none.
        std::vector<int> groups; // among the first 200
    };
    // 2^130 + 2^64 + 5, written out, and padded with characters that are skipped.
    const Case cases[] = {
        { "5", { 0, 2 } },
        { " 1x0", { 1, 3 } },
        { "-5", {} },
        { "", {} },
        { "1361129467683753853871945173800782397445", { 0, 2, 64, 130 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mask);
        const auto mask = layout_limits::readGroupMask(c.mask);
        std::vector<int> selected;
        for (int i = 0; i < 200; ++i)
            if (mask.selects(i))
                selected.push_back(i);
        EXPECT_EQ(selected, c.groups);
    }
}

// One knob and one fader are built for each row, in row order, so a row's index finds both. Each
// is moved, a block is run, and the engine's record, the refresh flag and the zone values are
// compared with the row.
TEST(EditorBindings, KnobsAndFadersFollowTheirFunctionTable)
{
    // Every knob and fader function: what a move writes (x = 0.75), what a
    // refresh shows, the knob's double-click value, and what is recomputed.
    enum After { nothing, update, zones };
    struct Row
    {
        int function;
        // Reads the engine's own record and not the posted copy, so it gives the new value only
        // after a block has been processed.
        std::function<double(const KInstrument&, const Group&)> setting;
        double written;  // the setting after a move to 0.8
        double shown;    // what the control shows for it
        // Without a value, the knob must have its double-click reset switched off.
        std::optional<double> reset;
        // A change of any kind but "nothing" has to ask the editor for a refresh. "zones" allows
        // the zones' derived values to differ afterwards as well.
        After after;
    };
    constexpr double x = 0.75;
    // Takes a pointer to a float member and returns a reader for it. The pointer is captured by
    // value, so the reader outlives this call.
    const auto r = [](float InstrumentRecord::*f) { return [f](const KInstrument& e, const Group&) { return (double) (e.record.*f); }; };
    const auto ri = [](int32_t InstrumentRecord::*f) { return [f](const KInstrument& e, const Group&) { return (double) (e.record.*f); }; };
    const auto g = [](float GroupRecord::*f) { return [f](const KInstrument&, const Group& group) { return (double) (group.record.*f); }; };
    const double zeroDb = 1 - 6.0 / 36;
    // Most rows show the position they were given, but whole-number settings lose the fraction:
    // fixed velocity is 0.75 * 127 = 95.25, stored as 95 and shown as 95/127; the velocity offset
    // is -7, not -7.5, and is shown at about 0.767. The LFO rate of 15.02 is shown as 0.751.
    // Function 42 is bound to nothing, so it must change nothing.
    const std::vector<Row> rows = {
        { 1, r(&InstrumentRecord::glideTimeMs), 750, x, 0.5, update },
        { 2, r(&InstrumentRecord::gainDb), -3, x, zeroDb, update },
        { 3, r(&InstrumentRecord::pan), 0.5, x, 0.5, update },
        { 4, r(&InstrumentRecord::lfoRateHz), 15.02, 0.751, 0.0, update },
        { 5, r(&InstrumentRecord::lfoDepth), x, x, 0.0, update },
        { 6, r(&InstrumentRecord::reverbSend), x, x, 0.0, update },
        { 7, ri(&InstrumentRecord::velocityFloorDb), -15, x, 0.0, update },
        { 8, ri(&InstrumentRecord::velocityOffsetDb), -7, -7.0 / 30 + 1, 1.0, update },
        { 9, [](const KInstrument& e, const Group&) { return (double) e.bendPosition(); }, 0.5, x, 0.5, nothing },
        { 10, r(&InstrumentRecord::filterCutoff), x, x, 1.0, update },
        { 11, ri(&InstrumentRecord::fixedVelocity), 95, 95.0 / 127, std::nullopt, update },
        { 100, g(&GroupRecord::groupGainDb), -3, x, zeroDb, zones },
        { 101, g(&GroupRecord::attackScale), 1.5, x, 0.5, zones },
        { 102, g(&GroupRecord::decayScale), 1.5, x, 0.5, zones },
        { 103, g(&GroupRecord::sustainScale), 1.5, x, 0.5, zones },
        { 104, g(&GroupRecord::releaseScale), 1.5, x, 0.5, zones },
        { 105, g(&GroupRecord::releaseDecayMs), 750, x, 0.0, zones },
        { 106, g(&GroupRecord::groupPan), 0.5, x, 0.5, zones },
        { 107, g(&GroupRecord::tuneSemitones), 6, x, 0.5, zones },
        { 400, r(&InstrumentRecord::distortionDrive), x, x, 0.5, update },
        { 401, r(&InstrumentRecord::distortionGain), x, x, 0.5, update },
        { 402, r(&InstrumentRecord::distortionMix), x, x, 0.5, update },
        { 405, r(&InstrumentRecord::delayTimeSec), x, x, 0.25, update },
        { 406, r(&InstrumentRecord::delayFeedback), x, x, 0.3, update },
        { 407, r(&InstrumentRecord::delayMix), x, x, 0.5, update },
        { 408, r(&InstrumentRecord::chorusFrequency), x, x, 0.5, update },
        { 409, r(&InstrumentRecord::chorusMod), x, x, 0.5, update },
        { 410, r(&InstrumentRecord::chorusMix), x, x, 0.5, update },
        { 411, r(&InstrumentRecord::reverbSize), x, x, 0.5, update },
        { 412, r(&InstrumentRecord::reverbDamping), x, x, 0.5, update },
        { 413, r(&InstrumentRecord::reverbWidth), x, x, 0.5, update },
        { 414, r(&InstrumentRecord::reverbMix), x, x, 0.5, update },
        { 42, [](const KInstrument&, const Group&) { return 0.0; }, 0.0, 0.0, std::nullopt, nothing },
    };
    KvxDescription d;
    std::string layout = "<player width=\"600\" height=\"300\">";
    for (const auto& row : rows)
        layout += "<knob 2=\"" + std::to_string(row.function) + "\"/><fader 2=\"" + std::to_string(row.function) + "\"/>";
    d.layout = layout + "</player>";
    EditorRig rig({ d });
    auto& editor = rig.open();
    auto& panel = editor.panel();
    auto& engine = rig.processor->engine;
    // The reference stays good for the whole test because no load happens after this point.
    Group& group = *engine.groupAt(0);
    ASSERT_EQ(panel.knobs.size(), (int) rows.size());
    // With the reverb switched off, a reverb send would rewrite the reverb's settings.
    juce::MidiBuffer none;
    engine.postSetting(&InstrumentRecord::reverbOn, 1);

    // Copies the values that updateZones derives from the settings, so that two moments can be
    // compared as a whole.
    const auto zoneValues = [&]
    {
        const Zone& zone = *group.zoneAt(0);
        return std::vector<float> { zone.attackCoefficient, zone.decayCoefficient, zone.releaseCoefficient, zone.sustainGain,
                                    zone.gain, zone.panLeft, zone.panRight };
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        for (const bool fader : { false, true })
        {
            SCOPED_TRACE(juce::String(fader ? "fader " : "knob ") + juce::String(row.function));
            // Cleared before each move, so the flag read afterwards is due to this move and not to
            // an earlier one.
            rig.processor->editorRefreshPending = false;
            const auto zonesBefore = zoneValues();
            if (fader)
            {
                panel.faders[(int) i]->setValue(0.1f, true, false);
                panel.faders[(int) i]->setValue((float) x, true, true);
            }
            else
            {
                // Moves away first. A slider does not notify when it is set to the value it
                // already has, so the step to 0.1 makes sure that the move to 0.75 counts as a
                // change.
                panel.knobs[(int) i]->setValue(0.1, juce::sendNotificationSync);
                panel.knobs[(int) i]->setValue(x, juce::sendNotificationSync);
            }
            rig.process(none); // the audio thread takes the posted setting
            EXPECT_NEAR(row.setting(engine, group), row.written, 1e-4);
            EXPECT_EQ(rig.processor->editorRefreshPending.load(), row.after != nothing);
            const auto zonesAfter = zoneValues();
            // Recomputes the zones and expects no difference. If a move had written the setting
            // but not brought the zones up to date, the values would change here.
            group.updateZones(); // what a recomputation gives now must already be in place
            EXPECT_EQ(zoneValues(), zonesAfter);
            if (row.after != zones)
                EXPECT_EQ(zonesAfter, zonesBefore);
        }
        editor.refreshControls();
        EXPECT_NEAR(panel.knobs[(int) i]->getValue(), row.shown, 1e-4) << row.function;
        EXPECT_NEAR(panel.faders[(int) i]->value(), juce::jlimit(0.0, 1.0, row.shown), 1e-4) << row.function;
        EXPECT_EQ(panel.knobs[(int) i]->isDoubleClickReturnEnabled(), row.reset.has_value()) << row.function;
        if (row.reset)
            EXPECT_NEAR(panel.knobs[(int) i]->getDoubleClickReturnValue(), *row.reset, 1e-6) << row.function;
    }
}

// Goes through the remaining controls in one long session. The middle of it loads the other
// instrument, so later steps depend on the groups and the switch mode set up after that load.
TEST(EditorBindings, ListsButtonsControllerKnobsAndTheKeyboardChannel)
{
    KvxDescription two;
    two.layout = "<player><Combo 2=\"4\"/><Combo 2=\"7\"/><Combo 2=\"200\"/><Combo 2=\"201\"/><Combo 2=\"3\"/>"
                 "<Button 2=\"4\"/><Button 2=\"5\"/><Button 2=\"6\"/><Button 2=\"7\"/>"
                 "<Button 2=\"100\" 3=\"1\" 9=\"3\"/><Button 2=\"101\" 3=\"1\" 9=\"2\"/><Button 2=\"102\" 3=\"1\" 9=\"2\"/>"
                 "<Button 2=\"10\" 10=\"64\" 3=\"1\"/>"
                 "<knob 2=\"200\"/><knob 2=\"207\"/><knob 2=\"327\"/><keyboard y=\"100\" width=\"300\" 2=\"5\"/></player>";
    // Both instruments have the same layout, so the control indices still hold after moving from
    // one to the other.
    EditorRig rig({ two, two });
    auto& engine = rig.processor->engine;
    {
        const juce::ScopedLock lock(rig.processor->getCallbackLock());
        setGroupDefaults(engine.createGroup("Group 1")->record);
        engine.settingsReplaced();
    }
    auto& editor = rig.open();
    auto& panel = editor.panel();
    auto& p = *rig.processor;
    juce::MidiBuffer none;
    const auto click = [](juce::Button* button)
    {
        button->triggerClick(); // delivered as a message
        pump(20);
    };

    // Lists: each choice plays from the next block, and the panel hears of it.
    struct ListCase { int combo; int32_t InstrumentRecord::*setting; int items; };
    for (const auto& c : { ListCase { 0, &InstrumentRecord::lfoWaveform, 5 }, ListCase { 1, &InstrumentRecord::filterType, 3 },
                           ListCase { 2, &InstrumentRecord::delayDivisionLeft, 14 },
                           ListCase { 3, &InstrumentRecord::delayDivisionRight, 14 },
                           ListCase { 4, &InstrumentRecord::playMode, 3 } })
    {
        SCOPED_TRACE(c.combo);
        auto& combo = *panel.combos[c.combo];
        EXPECT_EQ(combo.getNumItems(), c.items);
        p.editorRefreshPending = false;
        // The last item is chosen, and the stored value is its index: 13 for a list of 14.
        combo.setSelectedItemIndex(c.items - 1, juce::sendNotificationSync);
        rig.process(none);
        EXPECT_EQ(engine.record.*(c.setting), c.items - 1);
        EXPECT_TRUE(p.editorRefreshPending.load());
        // Index 1 differs from the last item in all of these lists, the shortest having three, so
        // the refresh really has to move the selection.
        engine.postSetting(c.setting, 1);
        editor.refreshControls();
        EXPECT_EQ(combo.getSelectedItemIndex(), 1);
    }
    EXPECT_EQ(panel.combos[2]->getItemText(13), "1/64 Triplet (1/96)");

    // Previous and next instrument, at the ends of the library: nothing happens.
    ASSERT_EQ(p.loadedIndex, 0);
    click(panel.buttons[0]);
    // Extra time for a load to begin if the click had wrongly asked for one. The previous button
    // on the first instrument has to leave everything as it is.
    pump(30);
    EXPECT_FALSE(p.isLoading.load());
    EXPECT_EQ(p.loadedIndex, 0);
    click(panel.buttons[1]);
    ASSERT_TRUE(waitForLoad(p));
    pump(50);
    EXPECT_EQ(p.loadedIndex, 1);
    // Taken again because the load rebuilt the panel. Controls fetched before it must not be used
    // from here on.
    auto& reloaded = editor.panel();
    click(reloaded.buttons[1]);
    pump(30);
    EXPECT_FALSE(p.isLoading.load());
    EXPECT_EQ(p.loadedIndex, 1);
    {
        const juce::ScopedLock lock(p.getCallbackLock());
        // The load replaced the groups, so the second one has to be created again. The masks below
        // need two.
        setGroupDefaults(engine.createGroup("Group 1")->record);
        engine.settingsReplaced();
    }
    for (Group* group : { engine.groupAt(0), engine.groupAt(1) })
        group->record.switchMode = SwitchMode::manual; // only the panel switches them
    engine.settingsReplaced();

    // Previous and next group, at the first and the last: nothing happens.
    editor.selectGroup(0);
    click(reloaded.buttons[2]);
    EXPECT_EQ(engine.currentGroupIndex(), 0);
    click(reloaded.buttons[3]);
    EXPECT_EQ(engine.currentGroupIndex(), 1);
    rig.process(none);
    // The current group moved with the click, but the active list is read after the block, where
    // the switch takes effect.
    ASSERT_EQ(engine.activeGroupList().size(), 1u);
    EXPECT_EQ(engine.activeGroupList()[0], engine.groupAt(1));
    click(reloaded.buttons[3]);
    EXPECT_EQ(engine.currentGroupIndex(), 1);

    // Group switches through masks: 3 selects both groups, 2 the second.
    click(reloaded.buttons[4]);
    EXPECT_EQ(groupSettingsOf(engine, 0).releaseTrigger, 1);
    EXPECT_EQ(groupSettingsOf(engine, 1).releaseTrigger, 1);
    // Mask 2 has just its second bit set, so group 1 is disabled and group 0 left alone.
    click(reloaded.buttons[5]);
    EXPECT_EQ(groupSettingsOf(engine, 0).disabled, 0);
    EXPECT_EQ(groupSettingsOf(engine, 1).disabled, 1);
    // Makes group 0 the active one again, so that the next button can be seen to add group 1 and
    // then take it away.
    editor.selectGroup(0);
    click(reloaded.buttons[6]);
    rig.process(none);
    EXPECT_TRUE(engine.isGroupActive(engine.groupAt(1)));
    click(reloaded.buttons[6]);
    rig.process(none);
    EXPECT_FALSE(engine.isGroupActive(engine.groupAt(1)));
    EXPECT_TRUE(engine.isGroupActive(engine.groupAt(0)));
    engine.postGroupSetting(1, &GroupRecord::disabled, 0);
    // Toggle states are drawn from the settings: the release trigger is still on, while group 1
    // was enabled again behind the button's back.
    editor.refreshControls();
    EXPECT_TRUE(reloaded.buttons[4]->getToggleState());
    EXPECT_FALSE(reloaded.buttons[5]->getToggleState());

    // A toggling note button: note-on when toggled on, note-off when off.
    engine.postGroupSetting(0, &GroupRecord::releaseTrigger, 0);
    engine.postGroupSetting(1, &GroupRecord::releaseTrigger, 0);
    rig.process(none);
    click(reloaded.buttons[7]);
    rig.process(none);
    EXPECT_EQ(engine.lastNote(), 64);
    EXPECT_EQ(engine.activeVoiceCount(), 1);
    click(reloaded.buttons[7]);
    rig.process(none);
    // The voice may still be fading, so the check is that it was released and not that it has
    // gone.
    EXPECT_TRUE(allVoicesReleased(engine));

    // Controller knobs send their controller on channel 1 and show its value.
    struct KnobCase { int knob; int controller; };
    for (const auto& c : { KnobCase { 0, 0 }, KnobCase { 1, 7 }, KnobCase { 2, 127 } })
    {
        SCOPED_TRACE(c.controller);
        reloaded.knobs[c.knob]->setValue(0.5, juce::sendNotificationSync);
        rig.process(none);
        // Half travel is 0.5 * 127 = 63.5, which is sent as 64.
        EXPECT_EQ(engine.controller(c.controller), 64);
        EXPECT_FALSE(reloaded.knobs[c.knob]->isDoubleClickReturnEnabled());
        // Moves the knob without telling the engine. If the refresh did not read the controller
        // back, the knob would stay at 0.
        reloaded.knobs[c.knob]->setValue(0.0, juce::dontSendNotification);
        editor.refreshControls();
        EXPECT_DOUBLE_EQ(reloaded.knobs[c.knob]->getValue(), 64.0 / 127.0);
    }

    // The on-screen keyboard plays on its own channel, with a real click.
    auto& keyboard = *reloaded.keyboards[0];
    EXPECT_EQ(keyboard.getMidiChannel(), 5);
    rig.process(none);
    // Mouse positions are relative to the component that receives them, so the keyboard's own
    // position is taken off its centre.
    const auto centre = keyboard.getBounds().getCentre().toFloat() - keyboard.getPosition().toFloat();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent down(source, centre, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &keyboard,
                                &keyboard, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 1, false);
    keyboard.mouseDown(down);
    bool onChannelFive = false;
    // Which key lies under the centre is not assumed. It is enough that some key is down on
    // channel 5.
    for (int n = 0; n < 128; ++n)
        onChannelFive = onChannelFive || reloaded.keyboardState.isNoteOn(5, n);
    EXPECT_TRUE(onChannelFive);
    keyboard.mouseUp(down.withNewPosition(centre));
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE(reloaded.keyboardState.isNoteOn(5, n));
}

// The controls that hold the notes disappear before anyone lets go of them, so taking the panel or
// the editor apart has to send the note-offs.
TEST(EditorWindow, HeldNotesAreReleasedWhenTheirControlsGo)
{
    KvxDescription d;
    d.layout = "<player width=\"300\" height=\"120\"><keyboard y=\"60\" width=\"300\" height=\"60\" 4=\"48,72\"/>"
               "<Button 2=\"10\" 10=\"67\" 8=\"G\"/></player>";
    EditorRig rig({ d });
    auto& engine = rig.processor->engine;
    juce::MidiBuffer none;
    // Starts one note through the keyboard's state and another through a button, and checks that
    // both sound. Without that check, the later test for released voices would also pass on a
    // silent engine.
    const auto holdNotes = [&](CKLVGUI& editor)
    {
        editor.panel().keyboardState.noteOn(1, 60, 0.8f); // as a mouse press on a key does
        editor.panel().buttons[0]->setState(juce::Button::buttonDown);
        rig.process(none);
        EXPECT_GE(engine.activeVoiceCount(), 2);
        EXPECT_FALSE(allVoicesReleased(engine));
    };

    // The layout rebuilt by a load while a key and a note button are held.
    auto& editor = rig.open();
    holdNotes(editor);
    // Called directly, so the layout is rebuilt without a load replacing the groups. The sounding
    // voices remain, and their release can be observed.
    editor.instrumentLoaded();
    rig.process(none);
    EXPECT_TRUE(allVoicesReleased(engine));
    EXPECT_FALSE(editor.panel().keyboardState.isNoteOn(1, 60));

    // The editor closed while they are held.
    rig.editor.reset();
    holdNotes(rig.open());
    rig.editor.reset();
    // The editor is gone, but the engine lives on in the processor and takes the queued note-offs
    // in this block.
    rig.process(none);
    EXPECT_TRUE(allVoicesReleased(engine));
}

// Values are random and the outcome is not compared with anything. The point is that bindings meet
// groups which are being replaced, and that open menus outlive their editor.
TEST(EditorWindow, ControlsMovedDuringLoadsAndMenusLeftOpenAreHarmless)
{
    KvxDescription d;
    d.layout = "<player><knob 2=\"101\" 9=\"3\"/><knob 2=\"100\"/><fader 2=\"106\"/><Combo 2=\"101\" 9=\"1\"/>"
               "<Button 2=\"100\" 3=\"1\"/><Button 2=\"101\" 3=\"1\" 9=\"1\"/><Button 2=\"102\" 3=\"1\"/><Button 2=\"7\"/>"
               "<Button 2=\"6\"/><label 2=\"3\"/></player>";
    EditorRig rig({ d, d });
    auto& editor = rig.open();
    auto& p = *rig.processor;

    // Every control moved again and again while loads rebuild the groups.
    for (int round = 0; round < 8; ++round)
    {
        // The rig starts on instrument 0, so even rounds go to 1 and odd ones back to 0, and no
        // round asks for the instrument already loaded.
        p.loadInstrument(round % 2 == 0 ? 1 : 0, {}, {}, false);
        while (p.isLoading)
        {
            // Fetched anew on each pass, because the pump at the end can let a finished load
            // rebuild the panel and its controls.
            auto& panel = editor.panel();
            for (auto* knob : panel.knobs)
                knob->setValue(juce::Random::getSystemRandom().nextDouble(), juce::sendNotificationSync);
            for (auto* fader : panel.faders)
                fader->setValue(juce::Random::getSystemRandom().nextFloat(), true, true);
            for (auto* combo : panel.combos)
                combo->setSelectedItemIndex(round % 4, juce::sendNotificationSync);
            // Clicks are posted and not run here. They are delivered in the pump below, perhaps
            // when the load has moved on.
            for (auto* button : panel.buttons)
                button->triggerClick();
            editor.selectGroup(0);
            editor.pollProcessor();
            pump(1);
        }
        pump(20);
    }
    ASSERT_TRUE(waitForLoad(p));

    // A menu and a dialog shown for real return at once; closing the editor
    // while they are open leaves nothing behind that could call into it.
    editor.showGroupMenu();
    editor.showInstrumentMenu();
    pump(50);
    rig.editor.reset();
    // The menus are dismissed after the editor is gone, so whatever they call on closing has to
    // cope without it.
    juce::PopupMenu::dismissAllActiveMenus();
    pump(50);
}

// Checks the rule for addresses by itself first, then follows a layout's buttons right up to the
// program that would start a browser.
TEST(EditorWindow, AWebAddressWithShellSyntaxRunsNothing)
{
    ScratchFolder scratch;
    const auto marker = scratch.path("marker");
    // A browser launcher of the test's own on the search path: it records its
    // arguments, so nothing reaches a real browser.
    const auto launcher = scratch.folder().getChildFile("xdg-open");
    // The script writes each argument on a line of its own, so an address that had been split into
    // words would show up as several lines. Plain line feeds are asked for because the first line
    // has to end in one for the script to start.
    launcher.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + juce::String(scratch.path("launched"))
                                 + "\"\n",
                             false, false, "\n");
    launcher.setExecutePermission(true);
#ifndef _WIN32
    const juce::String path = juce::SystemStats::getEnvironmentVariable("PATH", {});
    // Put in front of the existing path, so this launcher is found before one that is installed.
    setenv("PATH", (scratch.folder().getFullPathName() + ":" + path).toRawUTF8(), 1);
#endif

    const juce::String hostile[] = {
        "https://example.org/$(touch " + juce::String(marker) + ")",
        "https://example.org/`touch " + juce::String(marker) + "`",
        "https://example.org/;touch " + juce::String(marker),
        "https://example.org/|touch${IFS}" + juce::String(marker),
        "https://example.org/'\"&&touch " + juce::String(marker),
        "https://example.org/\ntouch " + juce::String(marker),
        "file://" + juce::String(marker),
        "javascript:alert(1)",
        "touch " + juce::String(marker),
        "http:///etc/passwd",
        "https://example.org/" + juce::String::repeatedString("a", web_address::maximumLength),
    };
    for (const auto& address : hostile)
    {
        SCOPED_TRACE(address.toStdString());
        // Both calls have to refuse: open() applies the rule itself and does not rely on the
        // caller having asked isOpenable first. The last entry is too long, since its letters
        // alone already reach the maximum length.
        EXPECT_FALSE(web_address::isOpenable(address));
        EXPECT_FALSE(web_address::open(address));
    }
    // An upper-case scheme, a bracketed numeric host, percent escapes, parentheses and an
    // ampersand in the query must all stay acceptable.
    for (const auto* address : { "https://example.org/manual?a=1&b=(2)#part", "HTTP://example.org", "http://[::1]:8080/x%20y" })
        EXPECT_TRUE(web_address::isOpenable(address)) << address;

#ifndef _WIN32
    // Through a real panel: a layout's button and its website, clicked, with
    // the editor's own opener.
    KvxDescription d;
    // The ampersands are escaped for the XML and reach the buttons as plain ones. Function 11 on a
    // button opens the layout's own website.
    d.layout = "<player website=\"https://example.org/a&amp;touch%20x\"><Button 2=\"https://example.org/$(touch "
             + marker + ")\"/><Button 2=\"11\"/><Button 2=\"https://example.org/help?x=1&amp;y=2\"/></player>";
    EditorRig rig({ d });
    auto& editor = rig.open();
    for (auto* button : editor.panel().buttons)
        button->triggerClick();
    const auto launched = juce::File(scratch.path("launched"));
    // The last button's address is the sign that the launcher has run. The pump after it gives a
    // late or unwanted launch time to leave its trace.
    ASSERT_TRUE(pumpFor([&] { return launched.loadFileAsString().trim().contains("help"); }));
    pump(100);
    EXPECT_FALSE(juce::File(marker).exists());
    // Each address reached the launcher as one argument, unchanged.
    juce::StringArray arguments;
    arguments.addLines(launched.loadFileAsString().trim());
    // Launches are separate processes that can finish in either order, so the lines are sorted
    // before they are compared.
    arguments.sort(false);
    EXPECT_EQ(arguments, juce::StringArray({ "https://example.org/a&touch%20x", "https://example.org/help?x=1&y=2" }));
    // The search path belongs to the whole test program, so it is put back for the tests that
    // follow.
    setenv("PATH", path.toRawUTF8(), 1);
#endif
}

// Listens as a host would and checks that a change made on the panel arrives as begin, value, end,
// with one begin and one end for each parameter.
TEST(EditorBindings, PanelMovesReachTheHostAsGestures)
{
    KvxDescription d;
    d.layout = "<player><knob 2=\"2\"/><knob 2=\"101\" 9=\"3\"/><Button 2=\"203\" 3=\"1\"/><knob 2=\"7\"/>"
               "<fader 2=\"106\"/></player>";
    EditorRig rig({ d });
    auto& p = *rig.processor;
    {
        const juce::ScopedLock lock(p.getCallbackLock());
        setGroupDefaults(p.engine.createGroup("Group 1")->record);
        p.engine.settingsReplaced();
    }
    auto& editor = rig.open();
    auto& panel = editor.panel();

    // What a host hears: gestures and values, by parameter name.
    struct Recorder : juce::AudioProcessorListener
    {
        juce::StringArray heard;
        juce::AudioProcessor* processor = nullptr;
        juce::String name(int index) { return processor->getParameters()[index]->getName(100); }
        // Repeated values are folded into one entry, since their number does not matter, while
        // gesture begins and ends are recorded each time. The list is cleared between steps, or a
        // value already in it would hide a new one.
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { heard.addIfNotAlreadyThere("value " + name(index)); }
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { heard.add("begin " + name(index)); }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { heard.add("end " + name(index)); }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;
    host.processor = &p;
    p.addListener(&host);
    const auto parameter = [&](const juce::String& name)
    {
        for (auto* each : p.getParameters())
            if (each->getName(100) == name)
                return dynamic_cast<juce::RangedAudioParameter*>(each);
        // The cast gives both returns the same type, which the lambda needs to deduce its own. An
        // unknown name gives null.
        return static_cast<juce::RangedAudioParameter*>(nullptr);
    };

    // A drag on the gain knob: one gesture around its values.
    editor.sliderDragStarted(panel.knobs[0]);
    panel.knobs[0]->setValue(0.2, juce::sendNotificationSync);
    panel.knobs[0]->setValue(0.4, juce::sendNotificationSync);
    editor.sliderDragEnded(panel.knobs[0]);
    EXPECT_EQ(host.heard, juce::StringArray({ "begin Gain", "value Gain", "end Gain" }));
    EXPECT_NEAR(parameter("Gain")->convertFrom0to1(parameter("Gain")->getValue()), settingsOf(p.engine).gainDb, 1e-4);
    // Position 0.4 gives (0.4 - 1) * 36 + 6 = -15.6 dB, the last value of the drag.
    EXPECT_FLOAT_EQ(settingsOf(p.engine).gainDb, (float) ((0.4 - 1.0) * 36.0 + 6.0));

    // A drag that ends while a load holds the groups still ends its gesture.
    host.heard.clear();
    editor.sliderDragStarted(panel.knobs[0]);
    {
        // The first promise tells the test that the thread has the groups, the second lets the
        // thread give them up. Ending the drag must not wait for the groups, because they are
        // released only after that call returns.
        std::promise<void> holding, release;
        auto released = release.get_future();
        std::thread load([&]
        {
            p.engine.withGroupsWhenFree([&](KInstrument&)
            {
                holding.set_value();
                released.wait();
            });
        });
        holding.get_future().wait();
        editor.sliderDragEnded(panel.knobs[0]);
        release.set_value();
        load.join();
    }
    EXPECT_EQ(host.heard, juce::StringArray({ "begin Gain", "value Gain", "end Gain" }));

    // A group knob with a mask moves each target group's parameter; a
    // setting that is no host parameter tells the host nothing.
    host.heard.clear();
    // Mask 3 selects groups 0 and 1, which the host knows as Group 1 and Group 2. Each gets a
    // complete gesture of its own, one after the other, and position 0.9 gives a scale of 1.8.
    panel.knobs[1]->setValue(0.9, juce::sendNotificationSync);
    panel.knobs[2]->setValue(0.9, juce::sendNotificationSync);
    EXPECT_EQ(host.heard, juce::StringArray({ "begin Group 1 Attack", "value Group 1 Attack", "end Group 1 Attack",
                                              "begin Group 2 Attack", "value Group 2 Attack", "end Group 2 Attack" }));
    EXPECT_NEAR(parameter("Group 2 Attack")->convertFrom0to1(parameter("Group 2 Attack")->getValue()), 1.8f, 1e-5);

    // An effect switch, and a fader moved in two steps.
    host.heard.clear();
    panel.buttons[0]->triggerClick();
    pump(20);
    EXPECT_EQ(host.heard, juce::StringArray({ "begin Reverb Enable", "value Reverb Enable", "end Reverb Enable" }));
    EXPECT_EQ(parameter("Reverb Enable")->getValue(), 1.0f);
    host.heard.clear();
    // Two steps of one movement, so a single begin and a single end are expected. The final 0.25
    // is a pan of 0.25 * 2 - 1 = -0.5.
    panel.faders[0]->setValue(0.3f, false, true);
    panel.faders[0]->setValue(0.25f, true, true);
    // (No mask: the current group, the one created last.)
    ASSERT_EQ(p.engine.currentGroupIndex(), 1);
    EXPECT_EQ(host.heard, juce::StringArray({ "begin Group 2 Pan", "value Group 2 Pan", "end Group 2 Pan" })) << host.heard.joinIntoString(", ");
    EXPECT_NEAR(parameter("Group 2 Pan")->convertFrom0to1(parameter("Group 2 Pan")->getValue()), -0.5f, 1e-5);
    // The recorder is destroyed before the rig and its processor, so it has to be taken off the
    // listener list first.
    p.removeListener(&host);
}
