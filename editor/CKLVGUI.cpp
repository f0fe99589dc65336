/*
 * Connects the player panel to the processor and its engine, in both directions. A control's
 * callback finds what it controls from its function id, writes the setting to the engine while the
 * groups are held, and then reports the move to the host as a gesture. The other way, the poll
 * timer brings queued MIDI messages, the host's keys, load progress and refresh requests to the
 * panel, and the meter timer brings the peaks. Values shown this way must not be sent back, so the
 * code marks or silences them. Loading a layout replaces the controls, so held notes and an open
 * gesture have to end first.
 */
#include "CKLVGUI.h"

#include "CKLV.h"
#include "CKLVParameters.h"
#include "KInstrument.h"
#include "platform/Platform.h"
#include "PlayerFunctions.h"

#include <algorithm>
#include <cmath>

namespace
{
// Set on a momentary note button between its note-on and its note-off, so that a note-off is sent
// just for a note that was started.
constexpr const char* wasDownProperty = "wasDown";
// The name a button bears while handleMessage changes its state; buttonStateChanged ignores it
// then, so a displayed note is not played again.
constexpr const char* reflectingName = "reflecting";

// Folders of the library, in the order they first occur, with their files.
struct LibraryFolder
{
    juce::String path;
    juce::Array<int> files;
};

juce::String parentOf(const juce::String& path)
{
    return path.upToLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
}

// A folder's menu name: its last component without what follows its last full stop.
juce::String folderMenuName(const juce::String& folder)
{
    const auto last = folder.fromLastOccurrenceOf(juce::File::getSeparatorString(), false, false);
    // A folder called "Strings 1.2" is listed as "Strings 1"; a name without a full stop stays
    // whole.
    return last.containsChar('.') ? last.upToLastOccurrenceOf(".", false, false) : last;
}

juce::File moduleFolder()
{
    // The address of this static lies inside the module this code was built into, which is how the
    // platform call can tell the plug-in's file from the host's program.
    static const int anchor = 0;
    return juce::File(juce::String::fromUTF8(platform::modulePathContaining(&anchor).c_str())).getParentDirectory();
}
} // namespace

CKLVGUI::CKLVGUI(CKLV& owner) : juce::AudioProcessorEditor(owner), processor(owner)
{
    setSize(600, 250);
    // The panel has to exist before the notice, because createNotice hides it.
    playerPanel = std::make_unique<CPlayerGUI>(&processor.engine, this);
    addAndMakeVisible(*playerPanel);

    if (processor.getNumPrograms() == 0)
        createNotice();

    overlay = std::make_unique<CLoadingComponent>();
    // During a load the overlay shows at once and the layout is left alone; with an instrument
    // already loaded, the layout is built here, as no load is under way to bring it.
    if (processor.isLoading)
    {
        overlay->progress = processor.loadFraction.load(std::memory_order_relaxed);
        addAndMakeVisible(*overlay);
        overlay->setBounds(getLocalBounds());
    }
    else if (processor.loadedInstrumentPath().isNotEmpty())
    {
        instrumentLoaded();
    }

    // Opening the editor tries a failed load again, by path, with -1 in place of a library index.
    if (! processor.lastLoadSucceeded)
        processor.loadInstrument(-1, processor.loadedInstrumentPath(), {}, false);

    // Host messages queued for an earlier editor are not this one's.
    processor.editorNotes.drain([](const juce::MidiMessage&) {});
    updateShownForHost();
    startTimer(pollTimer, pollIntervalMs);
}

CKLVGUI::~CKLVGUI()
{
    // Listening ends and the timers stop before anything is taken down, so no timer callback meets
    // a half-destroyed editor.
    processor.editorListening.store(false, std::memory_order_release);
    stopTimer(meterTimer);
    stopTimer(loadingTimer);
    stopTimer(pollTimer);
    // Notes and the open gesture end while the panel still exists: releasing reads its buttons and
    // keyboard state, and gestureControl points to one of its controls.
    releaseHeldNotes();
    if (gestureControl != nullptr)
        reportToHost(*gestureControl, Gesture::end);
    fileChooser.reset();
    overlay.reset();
    removeAllChildren();
    notice.reset();
    playerPanel.reset();
}

void CKLVGUI::createNotice()
{
    notice = std::make_unique<juce::Component>();
    notice->setSize(getWidth(), getHeight());
    noticeLabel = std::make_unique<juce::Label>(juce::String(), "Cannot find any instruments.");
    noticeLabel->setJustificationType(juce::Justification(36));
    noticeLabel->setBounds(0, 0, getWidth(), getHeight() - 60);
    notice->addAndMakeVisible(*noticeLabel);
    noticeButton = std::make_unique<juce::TextButton>("Choose folder...");
    noticeButton->setSize(150, 30);
    notice->addAndMakeVisible(*noticeButton);
    noticeButton->centreWithSize(150, 30);
    noticeButton->onClick = [this] { chooseInstrumentFolder(); };
    addAndMakeVisible(*notice);
    // The notice takes the panel's place until instrumentLoaded swaps them back.
    playerPanel->setVisible(false);
}

// Fits the editor to the layout of the instrument now loaded. The constructor uses it too, when an
// instrument was loaded before the editor opened.
void CKLVGUI::instrumentLoaded()
{
    // The layout's controls are about to go: held notes end, and so does a
    // host gesture a drag has opened.
    releaseHeldNotes();
    if (gestureControl != nullptr)
        reportToHost(*gestureControl, Gesture::end);
    // The layout determines the panel's size, so it is loaded before the editor takes its bounds
    // from the panel.
    playerPanel->loadLayout();
    setBounds(getX(), getY(), playerPanel->getWidth(), playerPanel->getHeight());
    playerPanel->setTopLeftPosition(0, 0);
    refreshControls();
    setResizable(false, false);
    // The meter timer starts here and not in the constructor: without a layout there are no meters
    // to move.
    startTimer(meterTimer, meterIntervalMs);
    playerPanel->setVisible(true);
    if (notice != nullptr)
        notice->setVisible(false);
    updateShownForHost();
}

// Gets the overlay ready without showing it. The loading timer shows it after the delay if the
// load is still running, so a short load does not make it flash up.
void CKLVGUI::prepareLoadingOverlay(juce::uint32 instrumentColour)
{
    overlay->setOverlayColour(instrumentColour);
    overlay->progress = -1.0; // busy until the load reports progress
    overlay->repaint();
    stopTimer(loadingTimer);
    startTimer(loadingTimer, loadingDelayMs);
}

void CKLVGUI::setLoadingProgress(double fraction)
{
    overlay->progress = fraction;
}

void CKLVGUI::loadFinished()
{
    overlay->setVisible(false);
    // A load that ends within the delay leaves the timer pending; stopping it keeps the overlay
    // from being considered again.
    stopTimer(loadingTimer);
}

void CKLVGUI::refreshControls()
{
    withIdleGroups([this] { playerPanel->refreshControls(); });
}

std::vector<int> CKLVGUI::targetGroups(const juce::Component& control) const
{
    return playerPanel->targetGroups(control);
}

// Runs a change while the engine's groups are held for this thread. If they are busy the change
// does not run at all and nothing repeats it here, so callers must cope with that: showGroupMenu,
// for one, checks whether its menu got any items.
void CKLVGUI::withIdleGroups(const std::function<void()>& change)
{
    // A nested call runs directly, since the outer one already holds the groups. The next-group
    // button relies on this: it holds them to test the index, then calls selectGroup, which asks
    // for them again.
    if (holdingGroups)
    {
        change();
        return;
    }
    processor.engine.withGroupsIfIdle([&](KInstrument&)
    {
        holdingGroups = true;
        change();
        holdingGroups = false;
    });
}

void CKLVGUI::sliderValueChanged(juce::Slider* slider)
{
    withIdleGroups([&]
    {
        // The engine takes the value first, because reportToHost reads the settings back from the
        // engine to find what to publish.
        const int id = CPlayerGUI::functionId(*slider);
        player_functions::setFunctionValue(processor.engine, targetGroups(*slider), id, slider->getValue());
    });
    // During a drag the gesture is already open and just the value follows. A change without a
    // drag, such as by the mouse wheel, is a complete gesture of its own.
    reportToHost(*slider, gestureControl == slider ? Gesture::value : Gesture::whole);
}

void CKLVGUI::sliderDragStarted(juce::Slider* slider)
{
    reportToHost(*slider, Gesture::begin);
}

void CKLVGUI::sliderDragEnded(juce::Slider* slider)
{
    reportToHost(*slider, Gesture::end);
}

// A fader has no separate callback for the start of a drag, so the gesture is derived from the
// changes. Calls with final false, false, true report begin, value, end; a lone call with final
// true reports a whole gesture.
void CKLVGUI::faderValueChanged(RFader* fader, bool final)
{
    withIdleGroups([&]
    {
        const int id = CPlayerGUI::functionId(*fader);
        player_functions::setFunctionValue(processor.engine, targetGroups(*fader), id, fader->value());
    });
    if (gestureControl != fader)
        reportToHost(*fader, final ? Gesture::whole : Gesture::begin);
    else
        reportToHost(*fader, final ? Gesture::end : Gesture::value);
}

// Tells the host about a control's move. Begin and end are separate calls for a drag, with values
// between them, while whole does all three at once. gestureControl and gestureParameters keep the
// open gesture from begin to end.
void CKLVGUI::reportToHost(const juce::Component& control, Gesture gesture)
{
    // Which host parameters the control moves: knobs and faders bound to an
    // instrument, effect or group setting; buttons switching an effect.
    const int id = CPlayerGUI::functionId(control);
    const bool isButton = dynamic_cast<const juce::Button*>(&control) != nullptr;
    // For buttons, ids 200 to 203 pass; other controls need an id of at least 1 that is not a
    // controller function. Anything else leaves the gesture state untouched.
    if (isButton ? (id < 200 || id > 203) : (id < 1 || player_functions::isControllerFunction(id)))
        return;

    // The settings as they play from the next block on, the panel's move included.
    std::vector<CKLVPublishedParameter*> parameters;
    InstrumentRecord record {};
    std::vector<GroupRecord> groups;
    processor.engine.settings().read(record);
    processor.engine.settings().readGroups(groups);
    // An instrument or effect setting has one parameter, looked up with group -1; a group setting
    // has one for each group the control targets.
    if (! player_functions::isGroupFunction(id))
        parameters.push_back(hostParameterFor(processor, id, -1));
    else
        withIdleGroups([&]
        {
            for (const int group : targetGroups(control))
                parameters.push_back(hostParameterFor(processor, id, group));
        });

    // Settings without a host parameter come back as null and are dropped, so the loops below need
    // no test.
    parameters.erase(std::remove(parameters.begin(), parameters.end(), nullptr), parameters.end());
    for (auto* parameter : parameters)
    {
        // The order matters to the host: a gesture opens before its value is published and closes
        // after it. For end, the last value goes out here and the closing follows below.
        if (gesture == Gesture::begin || gesture == Gesture::whole)
            parameter->parameter().beginChangeGesture();
        if (const auto value = parameter->valueIn(record, groups))
            parameter->publish(*value, CKLVPublishedParameter::Telling::always);
        if (gesture == Gesture::whole)
            parameter->parameter().endChangeGesture();
    }
    // A gesture ends on the parameters it began on, even when the groups were
    // busy just now and told nothing: the host never holds one touched.
    if (gesture == Gesture::end)
        for (auto* parameter : gestureParameters)
            parameter->parameter().endChangeGesture();
    if (gesture == Gesture::begin)
    {
        // Stored even when no parameter was found, so that later moves of the same control count
        // as part of this drag and don't begin another.
        gestureControl = &control;
        gestureParameters = parameters;
    }
    else if (gesture == Gesture::end || gesture == Gesture::whole)
    {
        gestureControl = nullptr;
        gestureParameters.clear();
    }
}

void CKLVGUI::comboBoxChanged(juce::ComboBox* combo)
{
    withIdleGroups([&]
    {
        const int id = CPlayerGUI::functionId(*combo);
        player_functions::setListIndex(processor.engine, targetGroups(*combo), id, combo->getSelectedItemIndex());
    });
}

void CKLVGUI::buttonClicked(juce::Button* button)
{
    const auto text = CPlayerGUI::functionText(*button);
    // A button that carries text is a link: it opens the address and does nothing else, whatever
    // its id.
    if (text.isNotEmpty())
    {
        openWebAddress(text);
        return;
    }
    const int id = CPlayerGUI::functionId(*button);
    runButtonFunction(*button, id);

    if (button->getClickingTogglesState() || button->isToggleable())
        if (const auto flag = player_functions::effectSwitch(id))
        {
            // JUCE has flipped the toggle before this callback, so its state is already the new
            // one. It is posted before the report, which reads the settings.
            processor.engine.postSetting(*flag, (int32_t) (button->getToggleState() ? 1 : 0));
            reportToHost(*button, Gesture::whole);
        }
}

// Carries out the action behind a button's id. Ids without a case do nothing here; the effect
// switches are handled by buttonClicked after this returns.
void CKLVGUI::runButtonFunction(juce::Button& button, int id)
{
    auto& engine = processor.engine;
    // A switch of the groups the button targets.
    const auto writeGroups = [&](int32_t GroupRecord::*field)
    {
        // Read once, before the loop, so all target groups get the same value.
        const int32_t value = button.getToggleState() ? 1 : 0;
        withIdleGroups([&]
        {
            for (const int group : targetGroups(button))
                engine.postGroupSetting(group, field, value);
        });
        triggerAsyncUpdate(); // other controls may show the same groups
    };
    switch (id)
    {
        case 8: processor.showAboutBox(); break;
        case 9:
            // Every sounding voice releases fast, in the audio thread's own time.
            engine.fastReleaseAllVoicesSoon();
            break;
        case 11:
            if (playerPanel->website.isNotEmpty())
                openWebAddress(playerPanel->website);
            break;
        case 5: processor.loadInstrument(processor.loadedIndex + 1, {}, {}, false); break;
        case 4: processor.loadInstrument(processor.loadedIndex - 1, {}, {}, false); break;
        case 7:
            withIdleGroups([&]
            {
                // Stepping stops at the last group and does not wrap: with three groups, index 2
                // stays where it is. The test and the step share one hold, so the groups can't
                // change in between.
                if (engine.currentGroupIndex() + 1 < engine.groupCount())
                    selectGroup(engine.currentGroupIndex() + 1);
            });
            break;
        case 6:
            withIdleGroups([&]
            {
                if (engine.currentGroupIndex() > 0)
                    selectGroup(engine.currentGroupIndex() - 1);
            });
            break;
        case 1: showInstrumentMenu(); break;
        case 2: showGroupMenu(); break;
        // Latching note buttons play here, a click on and the next click off. Momentary ones are
        // left to buttonStateChanged, which follows press and release.
        case 10:
        {
            const int note = (int) button.getProperties()["10"];
            if (button.getClickingTogglesState() && note >= 0 && note <= 127)
            {
                const bool on = button.getToggleState();
                engine.queueEvent(on ? 0x90 : 0x80, 0, (uint8_t) note, on ? 100 : 0, -1);
            }
            break;
        }
        case 3: chooseInstrumentFile(); break;
        case 100: writeGroups(&GroupRecord::releaseTrigger); break;
        case 101: writeGroups(&GroupRecord::disabled); break;
        case 102: writeGroups(&GroupRecord::active); break; // the audio thread switches them on or off
        default: break;
    }
}

// Plays momentary note buttons. JUCE also calls this when the mouse merely enters or leaves a
// button, so a state other than down sends a note-off just when wasDown shows that a note was
// started.
void CKLVGUI::buttonStateChanged(juce::Button* button)
{
    if (CPlayerGUI::functionId(*button) != 10 || button->getClickingTogglesState() || button->getName() == reflectingName)
        return;
    const int note = (int) button->getProperties()["10"];
    if (note < 1 || note > 127)
        return;
    auto& properties = button->getProperties();
    const bool wasDown = (bool) properties.getWithDefault(wasDownProperty, false);

    juce::MidiMessage message;
    if (button->getState() == juce::Button::buttonDown)
        message = juce::MidiMessage::noteOn(1, note, (juce::uint8) 100);
    else if (wasDown)
        message = juce::MidiMessage::noteOff(1, note, (juce::uint8) 0);
    else
        return;

    const auto* bytes = message.getRawData();
    // The mask strips the channel from the status byte, 0x90 for a note-on, as the engine takes
    // the channel as a separate argument.
    processor.engine.queueEvent((uint8_t) (bytes[0] & 0xF0), 0, bytes[1], bytes[2], -1);
    if (! playerPanel->keyboards.isEmpty())
        playerPanel->keyboardState.processNextMidiEvent(message);
    properties.set(wasDownProperty, message.isNoteOn());
    // Comes back through handleMessage, which lets other buttons with the same note show it too.
    postNoteButtonMessage(message);
}

void CKLVGUI::postNoteButtonMessage(const juce::MidiMessage& message)
{
    // JUCE takes ownership of the posted message and frees it after delivery.
    postMessage(new CNoteButtonMessage(message));
}

// Shows a MIDI message on the panel's note buttons and knobs. It serves both messages posted by
// note buttons and those pollProcessor drains from the processor.
void CKLVGUI::handleMessage(const juce::Message& message)
{
    const auto* note = dynamic_cast<const CNoteButtonMessage*>(&message);
    if (note == nullptr || playerPanel == nullptr)
        return;
    const auto& m = note->message;
    if (m.isNoteOnOrOff())
        for (auto* button : playerPanel->buttons)
            if (CPlayerGUI::functionId(*button) == 10 && (int) button->getProperties()["10"] == m.getNoteNumber())
            {
                // setState calls buttonStateChanged before it returns, so the name must be in
                // place first and is cleared only afterwards.
                button->setName(reflectingName);
                button->setState(m.isNoteOn() ? juce::Button::buttonDown : juce::Button::buttonNormal);
                button->setName({});
            }

    for (auto* knob : playerPanel->knobs)
    {
        const int id = CPlayerGUI::functionId(*knob);
        // Id 9 follows the pitch wheel, and ids from 200 follow controller id - 200: a knob with
        // id 207 shows controller 7, with 127 as 1.0. No notification is sent, or
        // sliderValueChanged would write the value back.
        if (id == 9 && m.isPitchWheel())
            knob->setValue(player_functions::pitchWheelKnobValue(m.getPitchWheelValue()), juce::dontSendNotification);
        else if (id >= 200 && m.isController() && m.getControllerNumber() == id - 200)
            knob->setValue(m.getControllerValue() / 127.0, juce::dontSendNotification);
    }
}

void CKLVGUI::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    // The host's own keys are only shown: they are not sent back.
    if (reflectingHostKeys || ! juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    // A bit per channel for each note: channel 3 sets bit 2, 0x0004. releaseHeldNotes reads these
    // bits to find what is still held.
    heldByPanel[(size_t) (note & 0x7F)] |= (juce::uint16) (1u << ((channel - 1) & 0x0F));
    // JUCE counts channels from 1, the engine from 0. The velocity is cut, not rounded: 0.5 gives
    // 63.
    processor.engine.queueEvent(0x90, (uint8_t) (channel - 1), (uint8_t) note, (uint8_t) std::trunc(velocity * 127.0f), -1);
}

void CKLVGUI::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float)
{
    if (reflectingHostKeys || ! juce::MessageManager::getInstance()->isThisTheMessageThread())
        return;
    heldByPanel[(size_t) (note & 0x7F)] &= (juce::uint16) ~(1u << ((channel - 1) & 0x0F));
    processor.engine.queueEvent(0x80, (uint8_t) (channel - 1), (uint8_t) note, 0, -1);
}

// Ends the notes started on the panel, from its keyboard and its momentary buttons. It must run
// while the old controls exist, since the state of a button's note is stored on the button itself.
void CKLVGUI::releaseHeldNotes()
{
    if (playerPanel == nullptr)
        return;
    // Keys pressed on the panel: their note-offs go out through the keyboard
    // state, which also clears the keys.
    for (int note = 0; note < 128; ++note)
        for (int channel = 0; channel < 16; ++channel)
            if ((heldByPanel[(size_t) note] >> channel) & 1u)
                playerPanel->keyboardState.noteOff(channel + 1, note, 0.0f);
    // The keyboard state reports a note-off just for keys it holds, so handleNoteOff may not have
    // cleared every bit.
    heldByPanel.fill(0);
    // Momentary note buttons held down.
    for (auto* button : playerPanel->buttons)
        if (CPlayerGUI::functionId(*button) == 10 && (bool) button->getProperties().getWithDefault(wasDownProperty, false))
        {
            const int note = (int) button->getProperties()["10"];
            processor.engine.queueEvent(0x80, 0, (uint8_t) (note & 0x7F), 0, -1);
            // Cleared so that letting go of the mouse later does not send a second note-off.
            button->getProperties().set(wasDownProperty, false);
        }
}

void CKLVGUI::pollProcessor()
{
    processor.editorNotes.drain([this](const juce::MidiMessage& m) { handleMessage(CNoteButtonMessage(m)); });
    // A hidden editor's keyboard is left as it is; shown again, it catches up.
    if (isShowing())
        showHostKeys();
    if (processor.isLoading)
        overlay->progress = processor.loadFraction.load(std::memory_order_relaxed);
    // Reading and clearing in one step means a request made during the refresh sets the flag again
    // and is met at the next poll.
    if (processor.editorRefreshPending.exchange(false, std::memory_order_acq_rel))
        handleAsyncUpdate();
}

void CKLVGUI::showHostKeys()
{
    // The keyboard shows the keys the host holds, as the audio thread left them.
    auto& keys = playerPanel->keyboardState;
    // noteOn and noteOff below call this editor's own handlers, which would play the host's keys a
    // second time without this flag.
    reflectingHostKeys = true;
    for (int note = 0; note < 128; ++note)
    {
        // Read once per note: a change made by the audio thread during the loop is left for the
        // next poll, and what is stored matches what was shown.
        const auto now = processor.hostKeys[(size_t) note].load(std::memory_order_relaxed);
        // The bits that differ are the channels to update: now 0x0005 against shown 0x0001 leaves
        // 0x0004, so channel 3 goes down and channel 1 is not touched.
        const auto changed = (juce::uint16) (now ^ shownHostKeys[(size_t) note]);
        if (changed == 0)
            continue;
        for (int channel = 0; channel < 16; ++channel)
            if ((changed >> channel) & 1u)
            {
                if ((now >> channel) & 1u)
                    keys.noteOn(channel + 1, note, 1.0f);
                else
                    keys.noteOff(channel + 1, note, 0.0f);
            }
        shownHostKeys[(size_t) note] = now;
    }
    reflectingHostKeys = false;
}

void CKLVGUI::timerCallback(int timerID)
{
    if (timerID == pollTimer)
    {
        pollProcessor();
    }
    else if (timerID == meterTimer)
    {
        // A parent that is hidden or minimised need not trigger a callback on this component, so
        // visibility is checked again at each tick.
        updateShownForHost();
        updateMeters();
    }
    else if (timerID == loadingTimer)
    {
        if (processor.isLoading)
        {
            overlay->progress = processor.loadFraction.load(std::memory_order_relaxed);
            // The overlay is already a child if the editor was opened during a load; otherwise it
            // joins here, invisible until its bounds are set.
            if (overlay->getParentComponent() != this)
                addChildComponent(*overlay);
            overlay->setBounds(getLocalBounds());
            overlay->setVisible(true);
            overlay->toFront(false);
        }
        // Works as a single shot: the first tick stops the timer, whether or not the overlay was
        // needed.
        stopTimer(loadingTimer);
    }
}

void CKLVGUI::updateMeters()
{
    for (auto* meter : playerPanel->meters)
    {
        const int n = CPlayerGUI::functionId(*meter);
        // Meter ids count channels from 1; an id outside the range reads as silence.
        const float peak = n >= 1 && n <= CKLV::peakCount ? processor.getChannelPeak(n - 1) : 0.0f;
        // Converts the peak to decibels with a floor of -100: 1.0 gives 0, 0.5 about -6, and
        // 0.000001 would be -120 but is held at -100. Zero is caught first, as its logarithm is
        // minus infinity.
        const float level = peak > 0.0f ? std::max(-100.0f, 20.0f * std::log10(peak)) : -100.0f;
        meter->setLevel(level); // meters take a level only when it is above their own
    }
    // Reset after the loop, so that meters sharing a channel see the same peak and the next tick
    // starts afresh.
    processor.resetChannelPeaks();
}

void CKLVGUI::handleAsyncUpdate()
{
    // During a load the refresh is dropped, not put off; instrumentLoaded refreshes the controls
    // when it brings in the layout.
    if (! processor.isLoading && playerPanel != nullptr)
        refreshControls();
}

void CKLVGUI::mouseDown(const juce::MouseEvent& e)
{
    // Receives clicks on the panel's components too, so that one with id 1 or 2 opens its menu
    // without being a button. The editor itself has no function.
    if (e.eventComponent == nullptr || e.eventComponent == this)
        return;
    const int id = CPlayerGUI::functionId(*e.eventComponent);
    if (id == 1)
        showInstrumentMenu();
    else if (id == 2)
        showGroupMenu();
}

void CKLVGUI::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (e.eventComponent != nullptr && e.eventComponent != this && CPlayerGUI::functionId(*e.eventComponent) == 1)
        openInstrumentFile();
}

void CKLVGUI::showMenu(const juce::PopupMenu& menu, std::function<void(int)> chosen)
{
    // When set, this function answers at once in place of a real menu, under the same rule: 0
    // means nothing was chosen.
    if (chooseFromMenu)
    {
        if (const int item = chooseFromMenu(menu); item > 0)
            chosen(item);
        return;
    }
    // The editor may be closed, or the panel rebuilt, while the menu is open:
    // the choice reaches this editor only if it still exists.
    juce::Component::SafePointer<CKLVGUI> self(this);
    juce::PopupMenu(menu).showMenuAsync(juce::PopupMenu::Options(), [self, chosen](int item)
    {
        if (self != nullptr && item > 0)
            chosen(item);
    });
}

void CKLVGUI::browse(const juce::String& title, const juce::File& start, bool folders, std::function<void(const juce::File&)> chosen)
{
    if (chooseFile)
    {
        if (const auto file = chooseFile(title, start, folders); file != juce::File())
            chosen(file);
        return;
    }
    // Kept in a member because the chooser must outlive this call: destroying it would close the
    // dialog before an answer comes.
    fileChooser = std::make_unique<juce::FileChooser>(title, start, folders ? "*" : "*.kvx");
    const int flags = juce::FileBrowserComponent::openMode
                    | (folders ? juce::FileBrowserComponent::canSelectDirectories : juce::FileBrowserComponent::canSelectFiles);
    juce::Component::SafePointer<CKLVGUI> self(this);
    fileChooser->launchAsync(flags, [self, chosen](const juce::FileChooser& chooser)
    {
        // A cancelled dialog gives an empty File, and nothing is called.
        if (self != nullptr && chooser.getResult() != juce::File())
            chosen(chooser.getResult());
    });
}

void CKLVGUI::showInstrumentMenu()
{
    const auto files = processor.libraryFiles();
    const auto loaded = processor.loadedInstrumentPath();
    std::vector<LibraryFolder> folders;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto folder = parentOf(files[i]);
        // A linear search keeps the folders in order of first occurrence, which a sorted map would
        // lose.
        auto found = std::find_if(folders.begin(), folders.end(), [&](const LibraryFolder& f) { return f.path == folder; });
        if (found == folders.end())
            found = folders.insert(folders.end(), LibraryFolder { folder, {} });
        found->files.add(i);
    }
    const auto addItems = [&](juce::PopupMenu& menu, const LibraryFolder& folder)
    {
        // Item numbers are library indices plus one, because 0 stands for a dismissed menu: the
        // file at index 0 is item 1, and the choice subtracts the one again.
        for (const int i : folder.files)
            menu.addItem(i + 1, processor.libraryName(files[i]), true, files[i] == loaded);
    };
    juce::PopupMenu menu;
    // A single folder is listed flat, several become submenus. An empty library leaves just the
    // options.
    if (folders.size() == 1)
        addItems(menu, folders.front());
    else
        for (const auto& folder : folders)
        {
            juce::PopupMenu sub;
            addItems(sub, folder);
            menu.addSubMenu(folderMenuName(folder.path), sub);
        }
    // The player's options, after the instruments.
    constexpr int reloadItem = 1 << 24;
    juce::PopupMenu options;
    options.addItem(reloadItem, "Reload when the instrument file changes", true, processor.reloadsOnChange());
    menu.addSeparator();
    menu.addSubMenu("Options", options);
    showMenu(menu, [this](int item)
    {
        // The option's number, 16777216, lies far above ordinary item numbers, so one callback can
        // tell it from an instrument.
        if (item == reloadItem)
            processor.setReloadOnChange(! processor.reloadsOnChange());
        else
            processor.loadInstrument(item - 1, {}, {}, false);
    });
}

void CKLVGUI::showGroupMenu()
{
    auto& engine = processor.engine;
    juce::PopupMenu menu;
    // Names are copied into the menu while the groups are held, so the open menu needs no access
    // to them.
    withIdleGroups([&]
    {
        for (int i = 0; i < engine.groupCount(); ++i)
            menu.addItem(i + 1, CPlayerGUI::textFrom(engine.groupAt(i)->name), true, engine.groupAt(i) == engine.currentGroup());
    });
    // Empty when the instrument has no groups or they were busy; no menu opens then.
    if (menu.getNumItems() > 0)
        showMenu(menu, [this](int item) { selectGroup(item - 1); });
}

void CKLVGUI::selectGroup(int index)
{
    withIdleGroups([&]
    {
        auto& engine = processor.engine;
        // A choice can arrive after another instrument has replaced the one the menu was built
        // from, so the index is checked against the present groups.
        if (engine.groupAt(index) == nullptr)
            return;
        // The chosen group plays alone from the next block on (the audio
        // thread switches them; the processor then refreshes this editor).
        for (int g = 0; g < engine.groupCount(); ++g)
            engine.postGroupSetting(g, &GroupRecord::active, (int32_t) (g == index ? 1 : 0));
        engine.setCurrentGroup(index);
    });
    triggerAsyncUpdate(); // every control shows the chosen group's settings
}

void CKLVGUI::chooseInstrumentFile()
{
    browse("Load Instrument", moduleFolder(), false,
           [this](const juce::File& file) { processor.loadInstrument(-1, file.getFullPathName(), {}, false); });
}

void CKLVGUI::openInstrumentFile()
{
    // The stored value is the folder of the file last opened this way; without one, browsing
    // starts at the plug-in's folder.
    const auto stored = processor.settings->getValue("load instrument");
    browse("Open Instrument", stored.isNotEmpty() ? juce::File(stored) : moduleFolder(), false, [this](const juce::File& file)
    {
        processor.loadInstrument(-1, file.getFullPathName(), {}, false);
        processor.settings->setValue("load instrument", file.getParentDirectory().getFullPathName());
    });
}

void CKLVGUI::chooseInstrumentFolder()
{
    browse("Locate instrument folder", juce::File(juce::String::fromUTF8(platform::userProfileFolder().c_str())), true,
           [this](const juce::File& folder)
           {
               if (folder.getFullPathName().isNotEmpty() && folder.exists())
                   processor.chooseInstrumentFolder(folder.getFullPathName());
           });
}

void CKLVGUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(backgroundColour));
}

void CKLVGUI::visibilityChanged()
{
    updateShownForHost();
}

void CKLVGUI::parentHierarchyChanged()
{
    updateShownForHost();
}

void CKLVGUI::updateShownForHost()
{
    // An editor that exists but is not showing counts as not listening. The destructor clears the
    // flag too.
    processor.editorListening.store(isShowing(), std::memory_order_release);
}
