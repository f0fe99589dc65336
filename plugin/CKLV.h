#pragma once

// The plug-in processor: the object a host creates for every instance. It owns
// the engine, the instrument library, the settings file and the load thread, and
// answers the engine's callbacks.

#include "CLookAndFeel.h"
#include "EditorNoteQueue.h"
#include "InstrumentFileWatcher.h"
#include "InstrumentLibrary.h"
#include "KInstrument.h"
#include "KVXDelegate.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class CKLV : public juce::AudioProcessor, public KVXDelegate
{
public:
    static constexpr int peakCount = 34; // 32 channels, then the largest left and right peaks
    static constexpr size_t locateReplyCapacity = 512;
    static constexpr int closingTimeoutMs = 2000; // a running load ends within this when the processor closes
    static constexpr int closingPollMs = 20;
    static constexpr int messageThreadTellMs = 40; // how soon the host sees what a controller moved

    CKLV();
    ~CKLV() override;

    // Host-facing processor (message thread unless noted).
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override; // audio thread
    void reset() override; // sounding notes enter their release
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    // The instrument library as programs (host threads).
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    // The host's saved state: the instrument and its edited settings.
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int size) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The library's files and names, and the instrument last asked for, as
    // any thread may see them (a host restoring a state asks from its own).
    juce::StringArray libraryFiles() const;
    juce::String libraryName(const juce::String& path) const;
    juce::String requestedPath() const;

    // Library and loading. Message thread (loadInstrument also from a host thread restoring state).
    // Uses the folders (a list) as the library; the first instrument loads.
    void setInstrumentFolder(const juce::String& folders);
    // The user's choice of folders: used, and remembered for every instance
    // and format when it holds instruments.
    void chooseInstrumentFolder(const juce::String& folders);
    // `reload` loads the path even when it is the instrument asked for last.
    void loadInstrument(int index, juce::String path, const juce::MemoryBlock& state, bool restoring, bool reload = false);

    // The designer's option, kept in the settings file (off by default):
    // the loaded instrument reloads when its file changes, keeping the
    // settings made meanwhile. Message thread.
    static constexpr const char* reloadOnChangeKey = "reload when the instrument file changes";
    bool reloadsOnChange() const { return instrumentWatcher.isWatching(); }
    void setReloadOnChange(bool on);
    // The watcher saw the loaded file change (message thread; false when a
    // load under way keeps it from starting now): the file is
    // tried on the load thread in an instrument of its own, and only a file
    // that loads whole replaces the one playing. One that fails is reported
    // once and leaves what plays as it was.
    bool reloadChangedInstrument(const juce::String& path);
    InstrumentFileWatcher& fileWatcher() { return instrumentWatcher; }
    // Load thread: settings posted after keepPostsAfter (a mark taken when
    // the restore was asked for) play on top of the state.
    void applyState(const juce::MemoryBlock& state, std::optional<uint32_t> keepPostsAfter = std::nullopt);
    // When a load or restore is in place (load thread): every host parameter
    // shows the value the engine plays (nothing is written into the engine).
    void publishEngineValues();
    void showAboutBox();
    juce::String aboutText() const;

    // Message thread: looks for a missing sample where it should be and in the
    // remembered folder, then asks the user for a folder (the operating
    // system's dialog, shown without a nested modal loop) and looks there.
    // `answer` gets the path found, or an empty text, once. Without
    // dialogAllowed only chooseSampleFolder may ask.
    juce::String findMissingSample(const juce::StringArray& folders, const juce::String& fileName) const;
    void searchForMissingSample(const juce::String& expectedPath, std::function<void(const juce::String&)> answer,
                                bool dialogAllowed);
    // Replaces the folder dialog when set (tests, tools): the chosen folder, or empty.
    std::function<juce::String(const juce::String& title, const juce::String& startFolder)> chooseSampleFolder;

    // Meters (audio thread raises, message thread reads and clears).
    float getChannelPeak(int index) const;
    void resetChannelPeaks();

    // The settings key under which the chosen instrument folder is stored.
    juce::String instrumentFolderKey() const { return vendorName + ":" + pluginName + ".instruments"; }

    // Engine callbacks.
    bool loadProgress(float fraction, const char* groupName, const char* sampleReference) override;
    void groupsChanged() override;
    void locateMissingSample(const char* expectedPath, char* reply, size_t replyCapacity) override;
    void settingsChanged() override;

    // Members, in construction order.
    KInstrument engine;
    juce::String vendorName;
    juce::String pluginName;
    juce::String loadedInstrument;
    int loadedIndex = -1;
    std::atomic<bool> isLoading { false };        // read by the editor and hosts while a load runs
    std::atomic<bool> lastLoadSucceeded { true };
    std::atomic<bool> closing { false };          // set by the destructor: a running load cancels
    juce::CriticalSection completionLock;         // held by a load's completion; the destructor waits for it
    std::atomic<bool> hostPrepared { false };     // the host has called prepareToPlay: its setup is done
    std::atomic<bool> publishPending { false };   // the audio thread tells the host what plays at its next block
    std::atomic<bool> controllerMovesPending { false }; // controllers moved settings: the message thread tells the host
    juce::CriticalSection instrumentPathLock; // before loadPool: a running load job still uses it
    juce::MemoryBlock lastState;              // the loaded instrument's state, as it was when the running load began
    juce::MemoryBlock pendingState;           // a restored state whose load or apply job has not finished yet
    int pendingSerial = 0;                    // which restore pendingState belongs to
    std::unique_ptr<juce::PropertiesFile> settings;
    // Shared by every instance in the process: it is the process-wide default,
    // and it goes (with the default reset) only when the last instance goes.
    juce::SharedResourcePointer<CLookAndFeel> lookAndFeel;
    juce::String instrumentFolder;
    juce::String loadingInstrument; // the file of the latest load (under instrumentPathLock)
    // Only raised by the audio thread, read and cleared by the meters: relaxed
    // atomics, so neither side waits (a peak raised between a read and the
    // clear is lost, which shows at most as one missed meter peak).
    std::array<std::atomic<float>, peakCount> channelPeaks {};
    // What the audio thread tells the editor lives here, in the processor: the
    // audio thread never touches an editor object and takes no lock for it;
    // the editor polls these on the message thread.
    // Host notes, controllers and pitch bend while an editor is shown (it sets editorListening).
    EditorNoteQueue editorNotes;
    std::atomic<bool> editorListening { false };
    // Per key, the MIDI channels (bit c for channel c + 1) on which the host holds it.
    std::array<std::atomic<juce::uint16>, 128> hostKeys {};
    // Settings or groups changed off the message thread: the editor refreshes its controls.
    std::atomic<bool> editorRefreshPending { false };
    // The running load's progress, 0 ... 1, or -1 before it reports any.
    std::atomic<float> loadFraction { -1.0f };
    juce::ThreadPool loadPool { 1 };

    static constexpr const char* missingFolderKey = "missing folder";

    // The path of the loaded instrument, copied under a lock: the load thread
    // writes it while hosts may save the state.
    juce::String loadedInstrumentPath() const;

private:
    // Tells the host from the message thread what the audio thread does not:
    // - settings a MIDI controller moved on the audio thread, as a panel
    //   change is told (hosts take what the plug-in edits there as the value
    //   the parameter shows; a VST3 host takes an audio-thread change only as
    //   an output value for its controller);
    // - the values a load or restore brought, when no block has come to tell
    //   them for a whole tick (a host that prepared the plug-in but does not
    //   process, its transport and engine stopped).
    class MessageThreadTeller : public juce::Timer
    {
    public:
        explicit MessageThreadTeller(CKLV& p) : owner(p) {}
        void timerCallback() override;

    private:
        CKLV& owner;
        bool publishWaited = false; // a load's values were waiting at the last tick
    };
    MessageThreadTeller messageThreadTeller { *this };
    InstrumentFileWatcher instrumentWatcher { [this](const juce::String& path) { return reloadChangedInstrument(path); } };
    void finishReloadTrial(const juce::String& path, bool loads); // message thread

    // The library and the latest request, under libraryLock: the message
    // thread rescans and loads, a host thread restores and reads programs.
    juce::CriticalSection libraryLock;
    juce::StringArray instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    juce::String requestedInstrument;

    // Sixteen stereo outputs: "Main", then "Aux 1" ... "Aux 15", all enabled.
    static BusesProperties outputBusLayout();

    void runLoadJob(juce::String path, int index, juce::MemoryBlock state, int restoreSerial, int request,
                    uint32_t keepPostsAfter); // load thread
    // Load requests so far, and the one the load thread works on: a load
    // whose request is no longer the latest stops at its next step.
    std::atomic<int> loadRequests { 0 };
    std::atomic<int> runningLoad { 0 };
    void finishRestore(int restoreSerial); // any thread: the restore numbered restoreSerial is in place
    // Load thread: completeLoad runs on the message thread with the load's outcome.
    // `stamp`: the file's state when the load opened it (for the file watcher).
    void postLoadFinished(bool succeeded, const juce::String& path, const std::string& stamp = {});
    void completeLoad(bool succeeded, const juce::String& path, const std::string& stamp); // message thread
    void raisePeak(int index, float peak);                  // audio thread
    void noteHostKey(int kind, int channel, int note, int velocity); // audio thread
    juce::String findMissingSampleIn(const juce::String& folders, const juce::String& fileName) const;
    // Message thread: the folders searched during the current load, each list
    // walked once; let go when the load completes or the next one starts
    // (loadsStarted moves on).
    mutable std::map<juce::String, std::unique_ptr<SampleFolderIndex>> sampleIndexes;
    mutable int indexedLoad = -1;
    std::atomic<int> loadsStarted { 0 };
    std::unique_ptr<juce::FileChooser> sampleFolderChooser; // the missing-sample folder dialog while it is open
    void prepareEditorForLoad(juce::uint32 colour);          // any thread: the editor's part runs on the message thread

    JUCE_DECLARE_WEAK_REFERENCEABLE(CKLV)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CKLV)
};
