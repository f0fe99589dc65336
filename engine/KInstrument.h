#pragma once

// The sound engine's instrument: settings, groups and zones, MIDI state and the
// values derived from the settings. One per plug-in instance, reused by every load.

#include "Group.h"
#include "KEffects.h"
#include "KLFO.h"
#include "KVoice.h"
#include "KVXDelegate.h"
#include "KVXThreadClient.h"
#include "MidiEvent.h"
#include "Records.h"
#include "SettingsMailbox.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

class KInstrument : public KVXThreadClient
{
public:
    static constexpr int32_t version = TOLVANE_VERSION_NUMBER;
    static constexpr const char* defaultGroupName = "Default Group";

    KInstrument();
    ~KInstrument() override;

    KInstrument(const KInstrument&) = delete;
    KInstrument& operator=(const KInstrument&) = delete;

    void setDelegate(KVXDelegate* d) { delegate = d; }
    KVXDelegate* getDelegate() const { return delegate; }

    // Removes every group and zone, the image and the info text. The record,
    // name, vendor and layout stay.
    void clear();

    // Recomputes everything derived from the instrument record, then tells the delegate.
    void update();

    void setSampleRate(float rate);
    void setTempo(float bpm, int32_t denominator);
    // Audio thread: moves the bend to a position (-1 ... +1).
    void setBendPosition(float position);
    // Any thread: the bend moves there at the start of the next block.
    void requestBendPosition(float position) { bendRequest.store(position, std::memory_order_relaxed); }
    void setStopping(bool flag) { stopping.store(flag); }

    // Rendering offline (a host's bounce, the renderer): streamed voices then
    // wait for their disk reads instead of playing a buffer not yet filled.
    void setNonRealtime(bool offline) { nonRealtime.store(offline, std::memory_order_relaxed); }
    bool isNonRealtime() const { return nonRealtime.load(std::memory_order_relaxed); }
    bool isStopping() const { return stopping.load(); }

    static int32_t engineVersion() { return version; }

    // Load thread: replaces the instrument by the contents of a .kvx file (UTF-8
    // path). False when the file cannot be opened, is rejected or the load was
    // cancelled through the delegate.
    // Settings posted after keepPostsAfter (see settingsReplaced) play on top
    // of what the file brings.
    bool loadFile(const std::string& path, std::optional<uint32_t> keepPostsAfter = std::nullopt);
    // The last load's file ended before all it announced was read (what was
    // read plays).
    bool loadEndedEarly() const { return endedEarly; }

    // Any thread: the name (or vendor) and colour from the head of a .kvx file,
    // without loading it. 0 and text unchanged when the file is not one.
    static uint32_t readFileHeader(const std::string& path, bool wantVendor, std::string& text);

    // Queues a MIDI event for the next render; time -1 means "now". Any thread.
    void queueEvent(uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, int32_t time);

    // Audio thread: renders `frames` samples into every output channel (main
    // pair on 0/1, group buses on 2k/2k+1), dispatching queued events at their
    // sample positions.
    void render(float* const* outputs, int channelCount, int frames);

    // Queues controller value 0 for the controllers a reset returns to rest.
    void resetControllers();

    // Audio thread: whether a controller moved a setting since the last call
    // (gain, pan, cutoff, LFO depth, the groups' envelope scales), which the
    // host's parameters must then show.
    bool takeControllerMoves()
    {
        const bool moved = controllerMoved;
        controllerMoved = false;
        return moved;
    }

    // Releases (or fast-releases) every sounding voice, or only the sustained ones.
    void releaseAllVoices(bool onlySustained, bool fast);

    // Any thread: every sounding voice fast-releases at the start of the next
    // render (the panel's "all sound off" button; controllers and group
    // switching are left as they are).
    void fastReleaseAllVoicesSoon() { fastReleaseRequested.store(true, std::memory_order_release); }

    // Silences every voice at once; no pending note starts.
    void stopAllVoices();

    // Recreates the voice pool for the current voice count and storage settings.
    void rebuildVoicePool();

    int voiceCount() const { return (int) voices.size(); }
    KVoice* voiceAt(int index) const { return index >= 0 && index < voiceCount() ? voices[(size_t) index].get() : nullptr; }
    int activeVoiceCount() const;

    // The stream of voice i of the pool, while the instrument streams; none otherwise.
    VoiceStream* voiceStream(int index) const;
    int voiceStreamCount() const { return poolStreams ? voiceCount() : 0; }

    // The values a voice started now would see.
    MasterFrame currentMaster() const { return { pitchRatioNow, lfoOutput, pitchMoving }; }
    float lfoValue() const { return lfoOutput; }
    float lfoPitchAmount() const { return lfoOutput * record.lfoDepth; }
    bool isSustainDown() const { return sustainDown; }
    // Any thread: the last value of a MIDI controller (128: the last program).
    uint8_t controller(int number) const
    {
        return number >= 0 && number <= 128 ? controllerValue[(size_t) number].load(std::memory_order_relaxed) : 0;
    }

    // The settings as every thread sees and changes them (see SettingsMailbox):
    // the records below are the audio thread's, and a load's while nothing renders.
    SettingsMailbox& settings() { return mailbox; }
    const SettingsMailbox& settings() const { return mailbox; }
    // Any thread: one field of the instrument record, or of a group's, from the next block on.
    template <typename Value>
    void postSetting(Value InstrumentRecord::*field, std::type_identity_t<Value> value)
    {
        mailbox.post(Mailbox::offsetOf(field), Mailbox::bitsOf(value));
    }
    template <typename Value>
    bool postGroupSetting(int group, Value GroupRecord::*field, std::type_identity_t<Value> value)
    {
        return mailbox.postGroup(group, Mailbox::offsetOf(field), Mailbox::bitsOf(value));
    }
    // The owner, after writing the records while nothing renders (a load, a
    // restore): what it wrote replaces every setting, except what was posted
    // after `keepPostsAfter` (a settings().postMark() taken when the load or
    // restore was asked for), which plays on top. Without it nothing is kept.
    void settingsReplaced(std::optional<uint32_t> keepPostsAfter = std::nullopt);

    // Runs fn(*this) unless a load is rebuilding groups and zones right now
    // (then nothing happens and the answer is false). Another thread reading
    // the groups (the panel, a state being saved) holds them for a moment at
    // most: this waits for it. Never for the audio thread.
    template <typename Function>
    bool withGroupsIfIdle(Function&& fn)
    {
        for (;;)
        {
            std::unique_lock<std::mutex> guard(groupsLock, std::try_to_lock);
            if (guard.owns_lock())
            {
                fn(*this);
                return true;
            }
            if (loadRunning.load())
                return false;
            std::this_thread::yield();
        }
    }

    // Runs fn(*this) once no other thread holds the groups: for the load
    // thread, which may wait (the panel and host threads hold them for a
    // moment at most). Never for the audio thread.
    template <typename Function>
    void withGroupsWhenFree(Function&& fn)
    {
        const std::lock_guard<std::mutex> guard(groupsLock);
        fn(*this);
    }

    const KEffects& insertEffects() const { return effects; }

    // The instrument file of the latest load (embedded blocks are read from it).
    const std::string& filePath() const { return loadedFilePath; }

    // Master filter coefficients (b0, b1, b2, a1, a2) of one channel.
    const float* filterCoefficients(int channel) const { return filter[channel & 1].coefficients; }

    // Events queued and not yet taken by the audio thread (for inspection).
    size_t queuedEventCount();

    // Worker thread.
    void serviceStreams() override;

    // Settings and identity.
    InstrumentRecord record {};
    std::string name, vendor, info, layout;
    std::vector<uint8_t> image;
    int32_t imageLength() const { return (int32_t) image.size(); }

    // Groups (the load's; the audio thread's while it renders).
    int32_t groupCount() const { return (int32_t) groups.size(); }
    Group* groupAt(int32_t index) const;
    Group* currentGroup() const { return current; }
    void setCurrentGroup(int32_t index) { current = groupAt(index); }
    int32_t currentGroupIndex() const;
    bool isGroupActive(const Group* group) const;
    void activateGroup(Group* group);
    void deactivateGroup(Group* group);
    Group* createGroup(const std::string& groupName);
    // Empties the active list, clearing each listed group's flag, without telling the delegate.
    void clearActiveGroups();
    const std::vector<Group*>& activeGroupList() const { return activeGroups; }

    // Queries.
    float sampleRate() const { return rate; }
    int32_t lastNote() const { return lastNoteNumber; }
    float pitchRatio() const { return pitchRatioNow; }
    float pitchTarget() const { return pitchRatioTarget; }
    bool isPitchMoving() const { return pitchMoving; }
    float bendPosition() const { return bend.load(std::memory_order_relaxed); }
    int32_t bendRangeSemitones() const { return bendRange; }
    float tempo() const { return tempoBpm; }
    int32_t tempoDenominator() const { return timeSignatureDenominator; }
    float gain() const { return gainNow; }
    float gainTarget() const { return gainGoal; }
    float panGainLeft() const { return panLeft; }
    float panGainRight() const { return panRight; }
    uint32_t lfoPhaseIncrement() const { return lfo.increment; }
    float lfoSampleRate() const { return lfo.sampleRate; }

private:
    using Mailbox = SettingsMailbox;
    // Audio thread, at the start of a block: what was posted goes into the records.
    void applyPostedSettings();
    // Audio thread: a group field the engine changes itself, mirrored.
    void setGroupField(Group& group, float GroupRecord::*field, float value);

    // Closes WAV sources that have been idle for over a second until no more
    // than the limit are open.
    void closeIdleSources();
    void closeInstrumentFile();
    void applySampleRate(float newRate);
    // The LFO step, the master filter and the effects' settings, from the
    // record at the current rate.
    void applyRateDependentSettings();
    // The body of loadFile, on an open file and under the load locks.
    bool readInstrument(const std::string& path, std::FILE* file, bool& fileHandedOver);

    // MIDI handling (audio thread).
    void processEvents(int sample, bool flush);
    double eventClockMs() const;
    double clockRate() const { return rate > 0.0f ? (double) rate : 44100.0; }
    void dispatch(const MidiEvent& event);
    void switchGroups(const MidiEvent& event);
    void noteOn(Group& group, uint8_t note, uint8_t playedVelocity, uint8_t channel);
    Zone* chooseZone(Group& group, int note, int velocity);
    void cutVoices(const Zone& starting); // fast-releases the voices of its cut group
    KVoice* allocateVoice();
    void releaseNote(uint8_t note, uint8_t channel);
    void handleController(uint8_t number, uint8_t value);
    void startVoice(Zone* zone, uint8_t note, uint8_t velocity, uint8_t tag);

    // Rendering.
    template <bool Streaming>
    void renderRun(float* const* outputs, int channelCount, int start, int count);
    void computeFilterCoefficients();

    std::vector<std::unique_ptr<Group>> groups;
    std::vector<Group*> activeGroups;
    Group* current = nullptr;

    // MIDI state.
    std::vector<MidiEvent> incomingEvents;   // any thread, under eventLock
    std::vector<MidiEvent> eventsInProgress; // audio thread only
    std::mutex eventLock;
    int32_t eventIndex = 0;
    std::array<uint8_t, 128> noteVelocity {};
    std::array<double, 128> noteOnTime {};
    std::array<std::atomic<uint8_t>, 129> controllerValue {}; // [128] = last program; the panel reads them
    bool sustainDown = false;
    uint32_t blockStartTime = 0;     // system timer at the last block start, for events stamped "now"
    // The audio clock: samples rendered at the current rate, after the
    // milliseconds rendered at earlier rates.
    int64_t renderedSamples = 0;
    double msBeforeRateChange = 0.0;
    int currentSample = 0;           // sample of the block whose events are being dispatched
    int32_t lastNoteNumber = 60;

    std::atomic<bool> stopping { false };
    std::atomic<bool> nonRealtime { false };
    std::atomic<bool> fastReleaseRequested { false };
    KVXDelegate* delegate = nullptr;

    // Tempo, pitch bend and master stage.
    float tempoBpm = 120.0f;
    int32_t timeSignatureDenominator = 4;
    float pitchRatioNow = 1.0f, pitchRatioTarget = 1.0f;
    bool pitchMoving = false;
    std::atomic<float> bend { 0.0f }; // the last bend position, from the wheel or the panel; the panel reads it
    static constexpr float noBendRequest = -2.0f;
    std::atomic<float> bendRequest { noBendRequest }; // the panel's bend knob, taken at the next block
    int32_t bendRange = 2;
    bool controllerMoved = false; // audio thread only
    uint32_t eventSerial = 0;     // counts the events dispatched: the voices one note-on starts share it
    float panLeft = 1.0f, panRight = 1.0f;
    float gainNow = 1.0f, gainGoal = 1.0f;
    float rate = 44100.0f;

    // Loading and streaming.
    std::FILE* instrumentFile = nullptr; // shared by embedded sample sources
    bool endedEarly = false;
    std::string loadedFilePath;
    std::mutex loadLock;                 // held by a load; the worker skips the instrument meanwhile
    std::mutex groupsLock;               // held by a load only; other threads' readers of groups skip meanwhile
    std::mutex rateLock;                 // guards the two fields below, and a rate change against a load's start
    std::atomic<bool> loadRunning { false }; // written under rateLock; read by threads waiting for the groups
    float deferredRate = 0.0f;           // a rate set during a load (0: none)

    // The voice pool, in allocation order; all of one kind.
    std::vector<std::unique_ptr<KVoice>> voices;
    bool poolStreams = false;

    // LFO.
    KLFO lfo;
    float lfoOutput = 0.0f;

    // Master filter, Direct Form I per channel.
    struct FilterChannel
    {
        float coefficients[5] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // b0 b1 b2 a1 a2
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    FilterChannel filter[2];

    // Insert effects on the main pair, after the master filter.
    KEffects effects;

    // The settings and the record image they were last mirrored from.
    SettingsMailbox mailbox;
    InstrumentRecord mirrored {};

    // Per-sample master values of the run being rendered.
    static constexpr int runLength = RunMix::maxLength;
    std::array<MasterFrame, runLength> runMaster {};
    std::array<float, runLength> runGain {}, runPanLeft {}, runPanRight {};
};

#include "KVoiceRender.h"
