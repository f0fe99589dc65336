#pragma once

// The plug-in's window: the instrument's player panel, the controls' bindings
// to the engine, meters, the loading overlay, the notice shown when the library
// is empty, and the instrument and group menus and file dialogs.

#include "CLoadingComponent.h"
#include "CPlayerGUI.h"
#include "RFader.h"
#include "WebAddress.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

class CKLV;
class CKLVPublishedParameter;
class Group;

// One MIDI message for the editor: from the host (through the processor) or
// from the editor's own note buttons.
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage(const juce::MidiMessage& m) : message(m) {}
    juce::MidiMessage message;
};

class CKLVGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public juce::AsyncUpdater,
                public RFaderDelegate,
                public juce::MessageListener,
                public juce::MultiTimer
{
public:
    static constexpr int meterTimer = 1, loadingTimer = 2, pollTimer = 3;
    static constexpr int meterIntervalMs = 50, loadingDelayMs = 1000;
    // How often the editor reads what the audio and load threads left in the
    // processor: host notes, held keys, changed settings, load progress.
    static constexpr int pollIntervalMs = 20;
    static constexpr juce::uint32 backgroundColour = 0xffd3d3d3;

    explicit CKLVGUI(CKLV& processor);
    ~CKLVGUI() override;

    // Called by the processor on the message thread.
    void instrumentLoaded();
    void prepareLoadingOverlay(juce::uint32 instrumentColour); // a load was requested
    void setLoadingProgress(double fraction);
    void loadFinished(); // hides the overlay and stops its timer

    void refreshControls();
    std::vector<int> targetGroups(const juce::Component& control) const; // positions in the instrument's list
    void selectGroup(int index);
    // Reads what the processor holds for the editor (timer 3; tests call it).
    void pollProcessor();
    void showInstrumentMenu();
    void showGroupMenu();
    void chooseInstrumentFile();
    void openInstrumentFile();
    void chooseInstrumentFolder();
    void updateMeters();
    void postNoteButtonMessage(const juce::MidiMessage& message);

    CPlayerGUI& panel() { return *playerPanel; }
    CLoadingComponent& loadingOverlay() { return *overlay; }
    juce::Component* noInstrumentsNotice() { return notice.get(); }

    // The menus and dialogs as tests see them: a menu's choice (0: dismissed)
    // and a dialog's chosen file replace the asynchronous menu or dialog when set.
    std::function<int(const juce::PopupMenu&)> chooseFromMenu;
    std::function<juce::File(const juce::String& title, const juce::File& start, bool folders)> chooseFile;
    // Opens a web address: in the desktop's browser, and only a plain http or
    // https one (layouts come from strangers), unless replaced.
    std::function<void(const juce::String&)> openWebAddress = [](const juce::String& address) { web_address::open(address); };

    // Component
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // Listeners
    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* combo) override;
    void handleAsyncUpdate() override;
    void faderValueChanged(RFader* fader, bool final) override;
    void handleMessage(const juce::Message& message) override;
    void timerCallback(int timerID) override;

private:
    void createNotice();
    void runButtonFunction(juce::Button& button, int function);
    // Shows the menu without a nested modal loop; `chosen` gets a chosen item's id.
    void showMenu(const juce::PopupMenu& menu, std::function<void(int)> chosen);
    // Shows a file dialog without a nested modal loop; `chosen` gets a chosen file or folder.
    void browse(const juce::String& title, const juce::File& start, bool folders, std::function<void(const juce::File&)> chosen);
    // Runs `change` with the instrument's groups as they are, unless a load
    // is rebuilding them right now: what the load reads supersedes any
    // setting posted during it, and it rebuilds the panel when done.
    void withIdleGroups(const std::function<void()>& change);
    void updateShownForHost();
    void showHostKeys();
    // A panel move of a setting that is also a host parameter reaches the
    // host as a gesture (begin, values, end), so it can record automation and
    // its own view follows.
    enum class Gesture { begin, value, end, whole };
    void reportToHost(const juce::Component& control, Gesture gesture);
    // Note-offs for every note the panel holds (a pressed key or momentary note
    // button) before those controls go away.
    void releaseHeldNotes();

    CKLV& processor;
    std::unique_ptr<CPlayerGUI> playerPanel;
    std::unique_ptr<CLoadingComponent> overlay;
    std::unique_ptr<juce::Component> notice;
    std::unique_ptr<juce::Label> noticeLabel;
    std::unique_ptr<juce::TextButton> noticeButton;
    std::unique_ptr<juce::FileChooser> fileChooser; // the open file dialog, if any
    std::array<juce::uint16, 128> shownHostKeys {}; // the host's held keys as the keyboard shows them
    std::array<juce::uint16, 128> heldByPanel {};   // keys pressed on the panel's keyboard, by channel bit
    bool reflectingHostKeys = false; // the keyboard state is being set from the host's keys
    bool holdingGroups = false;      // inside withIdleGroups
    const juce::Component* gestureControl = nullptr; // the control whose host gesture is open
    std::vector<CKLVPublishedParameter*> gestureParameters; // the parameters that gesture began

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CKLVGUI)
};
