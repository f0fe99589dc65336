#include "KInstrument.h"

#include "BuiltInLayout.h"
#include "Conversions.h"
#include "CookbookFilter.h"
#include "EngineServices.h"
#include "KWaveFile.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float silentGain = 1e-6f;
constexpr double lfoPhaseScale = 16777216.0; // 2^24: LFO phase fraction bits
constexpr size_t eventCapacity = 4096;       // events per block before a queue has to grow
} // namespace

KInstrument::KInstrument()
{
    setInstrumentDefaults(record);
    incomingEvents.reserve(eventCapacity);
    eventsInProgress.reserve(eventCapacity);
    noteVelocity.fill(127);
    noteOnTime.fill(0.0);
    for (auto& value : controllerValue)
        value.store(0, std::memory_order_relaxed);

    rebuildVoicePool();
    clear();

    createGroup(defaultGroupName);
    activateGroup(groups.front().get());
    current = groups.front().get();

    name = "Untitled";
    vendor = "Brackwood";
    layout = std::string(builtInLayout());

    update();
    settingsReplaced();

    // Building the conversion tables now keeps the first note from paying for it.
    (void) semitonesToRatio(0.0f);
    EngineServices::attach(this);
}

KInstrument::~KInstrument()
{
    stopping = true;
    EngineServices::detach(this);
    clear();
}

void KInstrument::serviceStreams()
{
    // A load is rebuilding zones and voices: nothing of this instrument plays.
    std::unique_lock<std::mutex> guard(loadLock, std::try_to_lock);
    if (! guard.owns_lock() || record.diskStreaming == 0 || stopping)
        return;
    for (auto& voice : voices)
        if (VoiceStream* stream = voice->stream(); stream != nullptr && stream->isActive())
            stream->service();
}

void KInstrument::clear()
{
    endedEarly = false;
    current = nullptr;
    activeGroups.clear();
    for (auto& group : groups)
    {
        // No voice may go on reading a zone that is about to go.
        stopAllVoices();
        group->removeAllZones();
    }
    groups.clear();
    image.clear();
    info.clear();
    closeInstrumentFile();
}

void KInstrument::closeInstrumentFile()
{
    if (instrumentFile != nullptr)
    {
        std::fclose(instrumentFile);
        instrumentFile = nullptr;
    }
}

void KInstrument::rebuildVoicePool()
{
    stopAllVoices();
    // A pool needs at least one voice.
    const int count = std::max(record.voiceCount, 1);
    const bool streaming = record.diskStreaming != 0, int16 = record.stream16Bit != 0;

    // A pool of the same shape is kept: its voices are all stopped, and a
    // stopped voice starts every note afresh. Loading instruments that share
    // their setup then costs no reallocation of the stream buffers.
    const VoiceStream* first = voiceStream(0);
    if ((int) voices.size() == count && poolStreams == streaming
        && (! streaming || (first != nullptr && first->bufferFrames() == record.streamBufferFrames && first->usesInt16Storage() == int16)))
        return;

    voices.clear();
    poolStreams = streaming;
    voices.reserve((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        if (poolStreams)
            voices.push_back(std::make_unique<KDSVoice>(*this, record.streamBufferFrames, int16));
        else
            voices.push_back(std::make_unique<KVoice>(*this));
    }
}

VoiceStream* KInstrument::voiceStream(int index) const
{
    KVoice* voice = voiceAt(index);
    return voice != nullptr ? voice->stream() : nullptr;
}

int KInstrument::activeVoiceCount() const
{
    int count = 0;
    for (const auto& voice : voices)
        count += voice->isActive() ? 1 : 0;
    return count;
}

void KInstrument::stopAllVoices()
{
    const MasterFrame master = currentMaster();
    for (auto& voice : voices)
        if (voice->isActive())
        {
            voice->clearPending();
            voice->stop(master);
        }
}

void KInstrument::releaseAllVoices(bool onlySustained, bool fast)
{
    if (stopping)
        return;
    for (auto& voice : voices)
        if (voice->isActive() && (! onlySustained || voice->isSustained()))
        {
            if (fast)
                voice->fastRelease();
            else
                voice->release();
        }
}

void KInstrument::queueEvent(uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, int32_t time)
{
    MidiEvent event;
    event.status = (uint8_t) (type | (channel & 0x0f));
    event.data1 = data1;
    event.data2 = data2;

    std::lock_guard<std::mutex> guard(eventLock);
    if (time < 0)
    {
        // The time since the current block started, in samples. The timer
        // wraps like a 32-bit counter; the difference is taken the same way, and
        // anything past the largest offset is due at the end of the block.
        const uint32_t elapsedMs = platform::milliseconds() - blockStartTime;
        const double samples = (double) elapsedMs * (double) rate / 1000.0;
        time = samples < (double) std::numeric_limits<int32_t>::max() ? (int32_t) samples : std::numeric_limits<int32_t>::max();
    }
    event.time = (uint32_t) std::max(time, 0);
    incomingEvents.push_back(event);
}

size_t KInstrument::queuedEventCount()
{
    std::lock_guard<std::mutex> guard(eventLock);
    return incomingEvents.size();
}

void KInstrument::resetControllers()
{
    for (int k = 0; k < 128; ++k)
    {
        switch (k)
        {
            case 6: case 7: case 8: case 10: case 11: case 40: case 43: case 72: case 73:
            case 74: case 75: case 76: case 89: case 91: case 121:
                continue;
            default:
                queueEvent(0xB0, 0, (uint8_t) k, 0, -1);
        }
    }
}

void KInstrument::closeIdleSources()
{
    constexpr int openLimit = 1000;
    constexpr double idleMs = 1000.0;
    int excess = KWaveFile::openCount() - openLimit;
    const double now = (double) platform::milliseconds();
    for (auto& group : groups)
        for (int z = 0; z < group->zoneCount(); ++z)
        {
            if (excess <= 0)
                return;
            Zone* zone = group->zoneAt(z);
            KSoundFile* source = zone->source();
            if (source != nullptr && source->isOpen() && std::fabs(now - zone->lastAccessTime()) > idleMs)
            {
                source->close();
                --excess;
            }
        }
}

void KInstrument::update()
{
    const float target = (float) std::pow(10.0, record.gainDb / 20.0);
    gainGoal = target < silentGain ? 0.0f : target;

    panGains(record.pan, panLeft, panRight);
    lfo.setShape(record.lfoWaveform);
    applyRateDependentSettings();

    if (delegate != nullptr)
        delegate->settingsChanged();
}

void KInstrument::setSampleRate(float newRate)
{
    // While a load rebuilds the groups the rate is only recorded; the load
    // applies the latest one when it ends.
    std::lock_guard<std::mutex> guard(rateLock);
    if (loadRunning)
    {
        deferredRate = newRate;
        return;
    }
    applySampleRate(newRate);
}

void KInstrument::applySampleRate(float newRate)
{
    const bool rateChanged = newRate != rate;
    msBeforeRateChange += (double) renderedSamples * 1000.0 / clockRate();
    renderedSamples = 0;
    rate = newRate;
    effects.prepare(newRate);
    effects.setTempo(tempoBpm, timeSignatureDenominator);
    lfo.sampleRate = newRate > 0.0f ? newRate : 44100.0f;
    // Everything the settings make of the rate follows it now, not at the
    // next change of some setting; a new prepare at the same rate leaves
    // what plays as it was.
    applyRateDependentSettings();
    // Playback starts afresh, as in a new instance prepared at this rate:
    // the LFO starts at its first point, the master filter has no memory
    // and the smoothed values sit at their targets. Notes sounding at
    // another rate stop; at the same rate they play on.
    if (rateChanged)
        stopAllVoices();
    lfo.phase = 0;
    lfoOutput = 0.0f;
    for (auto& channel : filter)
        channel.x1 = channel.x2 = channel.y1 = channel.y2 = 0.0f;
    pitchRatioNow = pitchRatioTarget;
    pitchMoving = false;
    gainNow = gainGoal;
    if (! stopping)
        for (auto& group : groups)
            group->updateZones();
}

void KInstrument::applyRateDependentSettings()
{
    lfo.increment = (uint32_t) (int64_t) (record.lfoRateHz * 256.0 / lfo.sampleRate * lfoPhaseScale);
    if (record.filterType > 0)
        computeFilterCoefficients();
    effects.applySettings(record);
}

void KInstrument::setTempo(float bpm, int32_t denominator)
{
    if (std::fabs(bpm - tempoBpm) <= 0.1f && denominator == timeSignatureDenominator)
        return;
    tempoBpm = bpm;
    timeSignatureDenominator = denominator;
    effects.setTempo(bpm, denominator);
    if (record.delayOn != 0) // synchronised delay times follow the tempo
        effects.applySettings(record);
}

void KInstrument::setBendPosition(float position)
{
    if (! std::isfinite(position))
        return;
    bend.store(position, std::memory_order_relaxed);
    pitchRatioTarget = semitonesToRatio((float) bendRange * position);
}

Group* KInstrument::groupAt(int32_t index) const
{
    return index >= 0 && index < groupCount() ? groups[(size_t) index].get() : nullptr;
}

int32_t KInstrument::currentGroupIndex() const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == current)
            return (int32_t) i;
    return -1;
}

bool KInstrument::isGroupActive(const Group* group) const
{
    return std::find(activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

void KInstrument::activateGroup(Group* group)
{
    if (group == nullptr || isGroupActive(group))
        return;
    activeGroups.push_back(group);
    mailbox.storeGroup(group->index, Mailbox::offsetOf(&GroupRecord::active), Mailbox::bitsOf(group->record.active), 1);
    group->record.active = 1;
    if (delegate != nullptr)
        delegate->groupsChanged();
}

void KInstrument::deactivateGroup(Group* group)
{
    auto found = std::find(activeGroups.begin(), activeGroups.end(), group);
    if (group == nullptr || found == activeGroups.end())
        return;
    activeGroups.erase(found);
    mailbox.storeGroup(group->index, Mailbox::offsetOf(&GroupRecord::active), Mailbox::bitsOf(group->record.active), 0);
    group->record.active = 0;
    if (delegate != nullptr)
        delegate->groupsChanged();
}

void KInstrument::clearActiveGroups()
{
    for (Group* listed : activeGroups)
    {
        mailbox.storeGroup(listed->index, Mailbox::offsetOf(&GroupRecord::active), Mailbox::bitsOf(listed->record.active), 0);
        listed->record.active = 0;
    }
    activeGroups.clear();
}

void KInstrument::setGroupField(Group& group, float GroupRecord::*field, float value)
{
    mailbox.storeGroup(group.index, Mailbox::offsetOf(field), Mailbox::bitsOf(group.record.*field), Mailbox::bitsOf(value));
    group.record.*field = value;
}

void KInstrument::settingsReplaced(std::optional<uint32_t> keepPostsAfter)
{
    std::vector<const GroupRecord*> records;
    records.reserve(groups.size());
    for (const auto& group : groups)
        records.push_back(&group->record);
    mailbox.replaceAll(record, records, keepPostsAfter.value_or(mailbox.postMark()));
    mirrored = record;
}

void KInstrument::applyPostedSettings()
{
    if (const float position = bendRequest.exchange(noBendRequest, std::memory_order_relaxed); position != noBendRequest)
        setBendPosition(position);

    const bool instrumentChanged = mailbox.takeInstrument([this](size_t offset, uint32_t bits)
    {
        std::memcpy(reinterpret_cast<char*>(&record) + offset, &bits, 4);
        std::memcpy(reinterpret_cast<char*>(&mirrored) + offset, &bits, 4);
    });

    Group* changedGroup = nullptr; // posts come in group order: each group's zones follow once
    const size_t activeOffset = Mailbox::offsetOf(&GroupRecord::active);
    mailbox.takeGroups([&](int index, size_t offset, uint32_t bits)
    {
        Group* group = groupAt(index);
        if (group == nullptr)
            return;
        if (offset == activeOffset)
        {
            // Switching a group on or off goes through the active list.
            bits != 0 ? activateGroup(group) : deactivateGroup(group);
            return;
        }
        std::memcpy(reinterpret_cast<char*>(&group->record) + offset, &bits, 4);
        if (changedGroup != group && changedGroup != nullptr)
            changedGroup->updateZones();
        changedGroup = group;
    });
    if (changedGroup != nullptr)
    {
        changedGroup->updateZones();
        if (delegate != nullptr)
            delegate->groupsChanged();
    }
    if (instrumentChanged)
        update();
}

Group* KInstrument::createGroup(const std::string& groupName)
{
    auto group = std::make_unique<Group>();
    group->name = groupName;
    group->index = (int32_t) groups.size();
    groups.push_back(std::move(group));
    activeGroups.reserve(groups.size()); // activation on the audio thread never allocates
    current = groups.back().get();
    return current;
}

void KInstrument::computeFilterCoefficients()
{
    if (record.filterType != 1 && record.filterType != 2)
        return; // other types keep the coefficients they had
    const double cutoff = std::trunc(record.filterCutoff * 19980.0f + 20.0f);
    const auto c = designCookbook(record.filterType == 1 ? CookbookType::lowPass : CookbookType::highPass, cutoff, 1.0, rate);
    for (auto& channel : filter)
    {
        channel.coefficients[0] = c.b0;
        channel.coefficients[1] = c.b1;
        channel.coefficients[2] = c.b2;
        channel.coefficients[3] = c.a1;
        channel.coefficients[4] = c.a2;
    }
}
