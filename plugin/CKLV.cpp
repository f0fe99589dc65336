#include "CKLV.h"

#include "CKLVGUI.h"
#include "CKLVParameters.h"
#include "InstrumentFolders.h"
#include "InstrumentLibrary.h"
#include "PluginState.h"
#include "PluginIdentity.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>

juce::AudioProcessor::BusesProperties CKLV::outputBusLayout()
{
    auto buses = BusesProperties();
    buses = buses.withOutput("Main", juce::AudioChannelSet::stereo(), true);
    for (int i = 1; i < PluginIdentity::outputBusCount; ++i)
        buses = buses.withOutput("Aux " + juce::String(i), juce::AudioChannelSet::stereo(), true);
    return buses;
}

CKLV::CKLV()
    : juce::AudioProcessor(outputBusLayout())
{
    settings = std::make_unique<juce::PropertiesFile>(pluginSettingsOptions());
    for (auto& peak : channelPeaks)
        peak.store(0.0f, std::memory_order_relaxed);

    // Denormal arithmetic on this thread would cost far more than it is worth.
    platform::enableFlushToZero();

    const auto modulePath = juce::String::fromUTF8(
        platform::modulePathContaining(reinterpret_cast<const void*>(&createPluginFilter)).c_str());
    juce::String folder = startingInstrumentFolder(modulePath, platform::installedInstrumentFolders());

    vendorName = PluginIdentity::vendorName;
    pluginName = PluginIdentity::pluginName;

    // Only a folder the user chose is stored, so that one format's starting
    // folder never becomes another's.
    const auto storedFolder = settings->getValue(instrumentFolderKey());
    if (storedFolder.isNotEmpty() && juce::File::isAbsolutePath(storedFolder)
        && juce::File(storedFolder).isDirectory())
        folder = storedFolder;

    juce::Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel.get());

    engine.setDelegate(this);
    isLoading = false;
    lastLoadSucceeded = true;

    // The parameters exist before the first load starts: it publishes their
    // values from the load thread.
    addPluginParameters(*this);
    setInstrumentFolder(folder);
    messageThreadTeller.startTimer(messageThreadTellMs);
    instrumentWatcher.setWatching(settings->getBoolValue(reloadOnChangeKey, false));
}

void CKLV::MessageThreadTeller::timerCallback()
{
    bool tell = owner.controllerMovesPending.load(std::memory_order_relaxed)
                && owner.controllerMovesPending.exchange(false, std::memory_order_acquire);
    // The audio thread takes the flag at its next block; one that was still
    // up a tick ago has no block coming.
    const bool waiting = owner.publishPending.load(std::memory_order_relaxed);
    if (waiting && publishWaited && owner.publishPending.exchange(false, std::memory_order_acquire))
        tell = true;
    publishWaited = waiting && ! tell;
    if (tell)
        publishPlayedValues(owner);
}

CKLV::~CKLV()
{
    messageThreadTeller.stopTimer();
    instrumentWatcher.setWatching(false);
    // A running load is cancelled (its next progress report says stop, and a
    // missing-sample question it waits on is answered "not found") and ends
    // here, while everything it touches is still alive.
    {
        const juce::ScopedLock waitForCompletion(completionLock);
        closing = true;
    }
    loadPool.removeAllJobs(true, closingTimeoutMs);
    settings->saveIfNeeded();
    if (lookAndFeel.getReferenceCount() == 1
        && &juce::Desktop::getInstance().getDefaultLookAndFeel() == static_cast<juce::LookAndFeel*>(&lookAndFeel.get()))
        juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
}

bool CKLV::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void CKLV::prepareToPlay(double sampleRate, int)
{
    engine.setSampleRate((float) sampleRate);
    hostPrepared = true;
}

void CKLV::reset()
{
    if (! engine.isStopping())
        engine.releaseAllVoices(false, false);
}

void CKLV::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // A load or restore has put its settings in place: the host is told what
    // plays, the values it set for this block included.
    if (publishPending.load(std::memory_order_relaxed) && publishPending.exchange(false, std::memory_order_acquire))
        publishPlayedValues(*this);

    // A shown editor sees the host's notes, controllers and pitch bend (never
    // in an offline render) through state this processor owns: the held keys
    // and a fixed queue, which the editor polls on the message thread.
    const bool realtime = ! isNonRealtime();
    const bool editorListens = realtime && editorListening.load(std::memory_order_acquire);

    for (const auto metadata : midi)
    {
        // SysEx and other long messages never reach the engine.
        if (metadata.numBytes > 3)
            continue;
        const juce::uint8* bytes = metadata.data;
        const uint8_t status = bytes[0];
        const uint8_t data1 = metadata.numBytes > 1 ? bytes[1] : 0;
        const uint8_t data2 = metadata.numBytes > 2 ? bytes[2] : 0;
        const int kind = status & 0xF0;
        if (realtime)
            noteHostKey(kind, status & 0x0F, data1, data2);
        if (editorListens && (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0))
            editorNotes.push(bytes, metadata.numBytes, metadata.samplePosition);
        engine.queueEvent((uint8_t) kind, (uint8_t) (status & 0x0F), data1, data2, metadata.samplePosition);
    }
    midi.clear();

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            const auto bpm = position->getBpm();
            const auto signature = position->getTimeSignature();
            if (bpm.hasValue())
                engine.setTempo((float) *bpm, signature.hasValue() ? signature->denominator : engine.tempoDenominator());
        }

    // A bounce waits for its disk reads; real-time playback never does.
    engine.setNonRealtime(isNonRealtime());
    engine.render(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
    // A controller in this block moved settings the host has parameters for:
    // the host is told soon, from the message thread.
    if (engine.takeControllerMoves())
        controllerMovesPending.store(true, std::memory_order_release);

    if (! isNonRealtime())
    {
        float evenPeak = 0.0f, oddPeak = 0.0f;
        for (int c = 0; c < buffer.getNumChannels() && c < 32; ++c)
        {
            const float peak = buffer.getMagnitude(c, 0, buffer.getNumSamples());
            raisePeak(c, peak);
            (c % 2 == 0 ? evenPeak : oddPeak) = std::max(c % 2 == 0 ? evenPeak : oddPeak, peak);
        }
        raisePeak(32, evenPeak);
        raisePeak(33, oddPeak);
    }
}

juce::AudioProcessorEditor* CKLV::createEditor()
{
    return new CKLVGUI(*this);
}

void CKLV::noteHostKey(int kind, int channel, int note, int velocity)
{
    const auto bit = (juce::uint16) (1u << (channel & 0x0F));
    if (kind == 0x90 && velocity > 0)
        hostKeys[(size_t) (note & 0x7F)].fetch_or(bit, std::memory_order_relaxed);
    else if (kind == 0x80 || kind == 0x90)
        hostKeys[(size_t) (note & 0x7F)].fetch_and((juce::uint16) ~bit, std::memory_order_relaxed);
    else if (kind == 0xB0 && (note == 120 || note == 123)) // all sound off, all notes off
        for (auto& key : hostKeys)
            key.fetch_and((juce::uint16) ~bit, std::memory_order_relaxed);
}

void CKLV::raisePeak(int index, float peak)
{
    auto& stored = channelPeaks[(size_t) index];
    if (peak > stored.load(std::memory_order_relaxed))
        stored.store(peak, std::memory_order_relaxed); // only this thread raises it
}

float CKLV::getChannelPeak(int index) const
{
    return index >= 0 && index < peakCount ? channelPeaks[(size_t) index].load(std::memory_order_relaxed) : 0.0f;
}

void CKLV::resetChannelPeaks()
{
    for (auto& peak : channelPeaks)
        peak.store(0.0f, std::memory_order_relaxed);
}

bool CKLV::loadProgress(float fraction, const char*, const char*)
{
    loadFraction.store(fraction, std::memory_order_relaxed); // the editor's overlay reads it
    return ! closing && runningLoad.load() == loadRequests.load();
}

void CKLV::groupsChanged()
{
    // Any thread (the audio thread switches groups by MIDI): a flag the editor
    // polls. On the message thread the editor may be asked at once.
    editorRefreshPending.store(true, std::memory_order_release);
    if (juce::MessageManager::existsAndIsCurrentThread())
        if (auto* updater = dynamic_cast<juce::AsyncUpdater*>(getActiveEditor()))
            updater->triggerAsyncUpdate();
}

void CKLV::settingsChanged()
{
    groupsChanged();
}

void CKLV::locateMissingSample(const char* expectedPath, char* reply, size_t replyCapacity)
{
    if (reply == nullptr || replyCapacity == 0)
        return;
    std::memset(reply, 0, replyCapacity);

    // The question goes to the message thread; the load thread waits for the
    // answer, or until the processor is closing (then: not found). The message
    // may run after the processor is gone: it reaches it only through a weak
    // reference, and the question it answers is shared.
    struct Question
    {
        juce::String path, answer;
        juce::WaitableEvent answered;
    };
    auto question = std::make_shared<Question>();
    question->path = juce::String::fromUTF8(expectedPath != nullptr ? expectedPath : "");
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Asked on the message thread itself: no dialog can be waited for here.
        searchForMissingSample(question->path, [question](const juce::String& found) { question->answer = found; }, false);
    }
    else
    {
        juce::WeakReference<CKLV> self(this);
        juce::MessageManager::callAsync([self, question]
        {
            const auto answer = [question](const juce::String& found)
            {
                question->answer = found;
                question->answered.signal();
            };
            if (auto* processor = self.get(); processor != nullptr && ! processor->closing)
                processor->searchForMissingSample(question->path, answer, true);
            else
                answer({});
        });
        while (! question->answered.wait(closingPollMs))
            if (closing)
                return;
    }

    // A found path that does not fit the reply is reported as not found rather
    // than cut into a path that names some other file.
    const auto found = question->answer.toStdString();
    if (found.size() < replyCapacity)
        std::memcpy(reply, found.data(), found.size());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CKLV();
}
