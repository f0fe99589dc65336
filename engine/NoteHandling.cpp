// The engine's MIDI side: taking queued events at their sample positions,
// switching groups, choosing zones, allocating and releasing voices, and the
// controller table. Everything here runs on the audio thread.

#include "KInstrument.h"

#include "Conversions.h"
#include "EngineServices.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint8_t noteOffType = 0x80, noteOnType = 0x90, polyPressureType = 0xA0, controllerType = 0xB0;
constexpr uint8_t programType = 0xC0, pitchBendType = 0xE0;

} // namespace

double KInstrument::eventClockMs() const
{
    // The audio clock: the music rendered so far, in milliseconds. It runs with
    // the music, also when a host renders faster than real time, and only ever
    // forward: a change of rate keeps the time rendered before it.
    return msBeforeRateChange + (double) (renderedSamples + currentSample) * 1000.0 / clockRate();
}

// Expects a call with sample 0 at the start of each block, then rising positions. The list must be
// in time order, since the loop stops at the first event that is not yet due. A flush delivers the
// rest whatever its time; events still waiting when the next block starts are discarded by the
// swap and clear.
void KInstrument::processEvents(int sample, bool flush)
{
    if (sample == 0)
    {
        // Held for the swap only, so events are dispatched without blocking a thread that queues
        // new ones.
        std::lock_guard<std::mutex> guard(eventLock);
        blockStartTime = platform::milliseconds();
        // Swapping keeps both lists' capacity: nothing is allocated here.
        eventsInProgress.swap(incomingEvents);
        incomingEvents.clear();
        eventIndex = 0;
    }

    // eventClockMs() reads this, so it must be set before any event is dispatched.
    currentSample = sample;
    while (eventIndex < (int32_t) eventsInProgress.size())
    {
        const MidiEvent& event = eventsInProgress[(size_t) eventIndex];
        if ((int64_t) event.time > sample && ! flush)
            return;
        ++eventIndex;
        dispatch(event);
    }
    eventsInProgress.clear();
    eventIndex = 0;
}

// Handles one event in a fixed order: store the controller value, switch groups, start notes, then
// release notes or apply the remaining message types. Group switching comes before the notes so
// that a note which activates a group can also sound in it.
void KInstrument::dispatch(const MidiEvent& e)
{
    const uint8_t type = e.status & 0xF0, channel = e.status & 0x0F;
    // Data bytes index 128-entry tables: only their 7 MIDI bits count.
    const uint8_t d1 = e.data1 & 0x7F, d2 = e.data2 & 0x7F;
    // A note-on with velocity 0 is the usual MIDI form of a note-off and is treated as one.
    const bool isNoteOn = type == noteOnType && d2 > 0;
    const bool isNoteOff = type == noteOffType || (type == noteOnType && d2 == 0);
    // Voices started by the same event share this number, which is how cutVoices() recognises the
    // layers of one note-on.
    ++eventSerial;

    // Stored ahead of switchGroups(), which compares the stored values with each group's range.
    if (type == controllerType)
        controllerValue[d1].store(d2, std::memory_order_relaxed);

    switchGroups({ e.status, d1, d2, 0, e.time });

    for (size_t g = 0; g < activeGroups.size(); ++g)
    {
        Group& group = *activeGroups[g];
        if (isNoteOn)
        {
            if (group.record.releaseTrigger == 0)
                noteOn(group, d1, d2, channel);
            noteVelocity[d1] = d2;
            noteOnTime[d1] = eventClockMs();
        }
        else if (isNoteOff && group.record.releaseTrigger != 0 && ! sustainDown)
        {
            // No note-on stores a 0, so 0 means that none was recorded for this key, and full
            // velocity is assumed.
            const int held = noteVelocity[d1] == 0 ? 127 : noteVelocity[d1];
            const float decay = group.record.releaseDecayMs;
            int velocity = held;
            if (decay > 0.0f)
            {
                const double elapsed = eventClockMs() - noteOnTime[d1];
                // The longer the key was held, the softer the release sample. With a decay of 1000
                // ms and a velocity of 100, a release after 250 ms gives 75, and after 1000 ms or
                // more 0.
                velocity = decay > elapsed ? (int) ((1.0 - elapsed / decay) * held) : 0;
            }
            noteOn(group, d1, (uint8_t) std::clamp(velocity, 0, held), channel);
        }
    }

    if (isNoteOff)
    {
        // The release samples started just above survive this call, because releaseNote() passes
        // over voices of release-triggered groups.
        releaseNote(d1, channel);
        return;
    }
    switch (type)
    {
        case polyPressureType:
            if (record.lfoDepthSource == 2)
                record.lfoDepth = d2 / 127.0f;
            break;
        case controllerType:
            handleController(d1, d2);
            break;
        case programType:
            controllerValue[128].store(d1, std::memory_order_relaxed);
            break;
        case pitchBendType:
        {
            // The wheel moves the same bend as the panel's bend knob, so the
            // panel shows where the wheel left it.
            setBendPosition(pitchWheelPosition(d2 * 128 + d1));
            break;
        }
        default:
            break;
    }
}

// Runs for every event and tests every group. Groups switched by a note stay as they are unless
// some group's switch note arrives; the other modes are decided anew from the channel or the
// stored controller values.
void KInstrument::switchGroups(const MidiEvent& e)
{
    const uint8_t type = e.status & 0xF0, channel = e.status & 0x0F;
    bool swept = false;
    for (auto& owned : groups)
    {
        Group* g = owned.get();
        const GroupRecord& r = g->record;
        if (r.disabled != 0)
        {
            deactivateGroup(g);
            continue;
        }
        switch (r.switchMode)
        {
            case SwitchMode::always:
                activateGroup(g);
                break;
            case SwitchMode::channel:
                if (channel == r.switchChannel)
                    activateGroup(g);
                else
                    deactivateGroup(g);
                break;
            case SwitchMode::note:
                if (type == noteOnType && e.data1 == r.switchNote)
                {
                    // Several groups may share one switch note. Clearing just once per event keeps
                    // the second match from removing the first.
                    if (! swept)
                    {
                        // A key switch clears the whole list, quietly.
                        clearActiveGroups();
                        swept = true;
                    }
                    activateGroup(g);
                }
                break;
            case SwitchMode::controller:
                // The event type is not tested, but the stored controller value decides. A note
                // with the same number therefore only repeats the current result.
                if (e.data1 == r.switchController)
                {
                    const int v = controller(r.switchController & 0x7F);
                    if (v >= r.switchLow && v <= r.switchHigh)
                        activateGroup(g);
                    else
                        deactivateGroup(g);
                }
                break;
            case SwitchMode::program:
                if (controller(128) == r.switchProgram)
                    activateGroup(g);
                else
                    deactivateGroup(g);
                break;
            default:
                break;
        }
    }
}

void KInstrument::startVoice(Zone* zone, uint8_t note, uint8_t velocity, uint8_t tag)
{
    // Cutting comes before the new voice is started, so a zone cannot cut the voice it is about to
    // start.
    cutVoices(*zone);
    KVoice* voice = allocateVoice();
    voice->setStartedBy(eventSerial);
    voice->setStartTime(eventClockMs());
    voice->startNote(zone, note, velocity, tag, currentMaster());
    // Changed only after allocateVoice(), which in legato mode compares against the previous note.
    lastNoteNumber = note;
}

void KInstrument::noteOn(Group& group, uint8_t n, uint8_t w, uint8_t channel)
{
    const GroupRecord& r = group.record;
    // Tag 0 lets a note-off from any channel end the voice. Otherwise the tag is the channel plus
    // one, so channel 0 becomes 1 and stays distinct from "any"; releaseNote() adds the same one.
    const uint8_t tag = r.switchMode == SwitchMode::channel ? (uint8_t) (r.switchChannel + 1) : 0;
    // A fixed velocity replaces only what the voice plays with. Zone choice and LFO depth still
    // follow the velocity passed in as w.
    const uint8_t velocity = (record.fixedVelocity >= 1 && record.fixedVelocity <= 127) ? (uint8_t) record.fixedVelocity : w;

    // A stack sounds every matching zone; the other playback modes sound at most one.
    if (r.playback == Playback::stack)
    {
        if (n >= r.lowKey && n <= r.highKey && w >= r.lowVelocity && w <= r.highVelocity)
        {
            const auto& layers = group.zonesFor(n, w);
            for (group.layerIndex = 0; group.layerIndex < (int32_t) layers.size(); ++group.layerIndex)
                startVoice(layers[(size_t) group.layerIndex], n, velocity, tag);
            group.layerIndex = 0;
        }
    }
    else if (Zone* zone = chooseZone(group, n, w))
    {
        startVoice(zone, n, velocity, tag);
    }

    if (record.lfoDepthSource == 3)
        record.lfoDepth = velocityCurveValue(record.velocityCurve, w);
}

Zone* KInstrument::chooseZone(Group& group, int n, int w)
{
    const GroupRecord& r = group.record;
    if (n < r.lowKey || n > r.highKey || w < r.lowVelocity || w > r.highVelocity)
        return nullptr;
    const auto& candidates = group.zonesFor(n, w);
    const int m = (int) candidates.size();
    if (m == 0)
        return nullptr;

    // The index belongs to the group, not to the key, so it may come from a longer list; the
    // remainder brings it into range. With 3 candidates 1 is followed by 2 and 2 by 0, and an
    // index of 4 with 2 candidates gives 1.
    int f = r.playback == Playback::roundRobin ? (group.roundRobinIndex + 1) % m : EngineServices::nextRandom() % m;
    if (r.playback == Playback::randomRobin)
    {
        // Never the previous choice; with one candidate that means nothing plays.
        for (int k = 0; f == group.roundRobinIndex && k <= m;)
        {
            if (++k >= 2 * m)
                return nullptr;
            // With two or more candidates a single step is enough: 3 candidates with 1 both
            // previous and drawn give 2. With one candidate the step leads back to the same index,
            // until the limit above ends the search.
            f = (f + 1) % m;
        }
    }
    group.roundRobinIndex = f;
    return candidates[(size_t) f];
}

void KInstrument::cutVoices(const Zone& starting)
{
    // Cut group 0 means the zone cuts nothing. Other numbers are compared over all voices, so
    // zones in different groups can cut each other.
    const int32_t cutGroup = starting.record.cutGroup;
    if (cutGroup == 0)
        return;
    // A SoundFont exclusive class ends the notes sounding before this one,
    // not the other layers of the same note-on.
    const bool keepLayers = starting.voiceSettings.exclusiveKeepsLayers;
    for (auto& voice : voices)
        if (voice->isActive() && voice->zone()->record.cutGroup == cutGroup && ! (keepLayers && voice->startedBy() == eventSerial))
            voice->fastRelease();
}

// Returns a voice in any case, taking over a sounding one when none is idle. The pool must hold at
// least one voice.
KVoice* KInstrument::allocateVoice()
{
    if (record.playMode == PlayMode::mono && ! stopping)
    {
        for (auto& voice : voices)
            if (voice->isActive())
                voice->fastRelease();
    }
    else if (record.playMode == PlayMode::legato)
    {
        // Legato hands back the first sounding voice, so an idle one is used only when nothing
        // sounds.
        for (auto& voice : voices)
            if (voice->isActive())
            {
                if (voice->isReleased() && voice->note() == lastNoteNumber)
                    voice->steal(currentMaster());
                return voice.get();
            }
    }

    for (auto& voice : voices)
        if (! voice->isActive())
            return voice.get();

    KVoice* oldest = voices.front().get();
    // Above any start time that occurs, so the first voice compared is taken. The strict
    // comparison keeps the earlier entry when two start times are equal.
    double earliest = 1e37;
    for (auto& voice : voices)
        if (voice->startTime() < earliest)
        {
            earliest = voice->startTime();
            oldest = voice.get();
        }
    oldest->steal(currentMaster());
    return oldest;
}

void KInstrument::releaseNote(uint8_t n, uint8_t c)
{
    const uint8_t channel = (uint8_t) (c + 1);
    // Each pass releases one voice and then starts over from the front, until a pass finds none.
    // This ends only because a released voice reports itself as released or inactive on the next
    // pass.
    for (bool releasedOne = true; releasedOne;)
    {
        releasedOne = false;
        for (auto& owned : voices)
        {
            KVoice& voice = *owned;
            if (! voice.isActive() || voice.isReleased())
            {
                // A voice that is idle or already released can still hold a pending note. The
                // note-off for that note cancels it.
                if (voice.matchesPending(n, channel))
                    voice.clearPending();
                continue;
            }
            const Zone* zone = voice.zone();
            const Group* group = zone->group();
            // One-shot zones play to their end whatever the key does.
            if (zone->record.loopMode == LoopMode::oneShot || voice.note() != n
                || (voice.channel() != 0 && voice.channel() != channel)
                || (group != nullptr && group->record.releaseTrigger != 0))
                continue;
            if (sustainDown)
            {
                // The voice is only marked here; lifting the pedal releases the marked voices in
                // handleController().
                if (! voice.isSustained())
                    voice.setSustained(true);
                continue;
            }
            voice.release();
            releasedOne = true;
            break;
        }
    }
}

void KInstrument::handleController(uint8_t number, uint8_t v)
{
    // Sets one scale field in every group and refreshes the zones of each before the single update
    // at the end.
    auto scaleGroups = [this](float GroupRecord::*field, float value)
    {
        for (auto& group : groups)
        {
            setGroupField(*group, field, value);
            group->updateZones();
        }
        update();
        controllerMoved = true;
    };

    switch (number)
    {
        case 1:
            if (record.lfoDepthSource == 1)
            {
                record.lfoDepth = v / 127.0f;
                controllerMoved = true;
            }
            break;
        case 6:
            // A value of 0 leaves the previous bend range in force.
            if (v > 0)
                bendRange = v;
            break;
        case 7:
            // Linear in decibels: 127 gives 0 dB, 64 about -29.8 dB and 0 gives -60 dB.
            record.gainDb = (127.0f - v) / 127.0f * -60.0f;
            update();
            controllerMoved = true;
            break;
        case 8:
        case 10:
            // 64 is the exact centre and 0 fully to one side; 127 reaches 63/64, about 0.98.
            record.pan = (v - 64.0f) / 64.0f;
            update();
            controllerMoved = true;
            break;
        case 11:
            // A linear gain factor over 30 dB: 127 gives 1 and 0 about 0.032. It is kept apart
            // from the gain in the record, which controller 7 sets.
            gainGoal = (float) std::pow(10.0, (127.0 - v) / 127.0 * -30.0 / 20.0);
            break;
        case 64:
            if (v >= 64)
                sustainDown = true;
            else
            {
                sustainDown = false;
                if (! stopping)
                    for (auto& voice : voices)
                        if (voice->isActive() && voice->isSustained())
                            voice->release();
            }
            break;
        // The scale runs from 0 to 2, with 64 giving about 1.008, close to unchanged.
        case 72: scaleGroups(&GroupRecord::releaseScale, v / 63.5f); break;
        case 73: scaleGroups(&GroupRecord::attackScale, v / 63.5f); break;
        case 74:
            // The fifth power spreads the low end over many steps: 64 gives about 0.033, and 127
            // gives 1.
            record.filterCutoff = v == 0 ? 0.0f : std::pow(v / 127.0f, 5.0f);
            update();
            controllerMoved = true;
            break;
        case 75: scaleGroups(&GroupRecord::decayScale, v / 63.5f); break;
        case 76: scaleGroups(&GroupRecord::sustainScale, v / 127.0f * 2.0f); break;
        case 91:
            record.reverbSend = v / 127.0f;
            update();
            break;
        case 120:
        case 123:
            releaseAllVoices(false, true);
            break;
        case 121:
            resetControllers();
            break;
        default:
            break;
    }
}
