/*
 * Turns a zone's record into envelope coefficients and gains, and holds the sample frames its
 * voices play: the whole sample, or the first buffer's worth when streaming. attachSource opens a
 * source, takes defaults from it and loads; validateAndPreload brings the record's positions into
 * range, reads the crossfade frames and preloads again. fillStream unrolls the loop into one
 * buffer and returns the source frame where the next one continues, which serves the preload and
 * the streaming voices alike. Frames may be shared between zones, so a reload makes new storage
 * instead of writing into the held block.
 */
#include "Zone.h"

#include "Conversions.h"
#include "Group.h"
#include "KEmbeddedSoundFile.h"
#include "KInstrument.h"
#include "KWaveFile.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// Frames, indexed by record.loopCrossfade. crossfadeFrames reads values below 1 as no fade and
// values above 3 as 4800.
constexpr int64_t crossfadeLengths[] = { 0, 4800, 9600, 48000 };

// One-pole coefficient that covers 1 - 1/e of the distance in `ms` milliseconds.
float segmentCoefficient(float ms, float sampleRate)
{
    // ms has to be above zero, which the callers test first. At 48000 Hz, 10 ms are 480 samples
    // and give about 0.00208.
    return (float) (1.0 - std::exp(-1.0 / ((double) ms * sampleRate / 1000.0)));
}
} // namespace

Zone::Zone(KInstrument* owner) : ownerInstrument(owner)
{
    std::memset(&record, 0, sizeof record);
    if (owner != nullptr)
    {
        streaming = owner->record.diskStreaming != 0;
        int16Storage = owner->record.stream16Bit != 0;
        // At least one frame, so that a preload has something to fill.
        streamFrames = std::max(owner->record.streamBufferFrames, 1);
    }
}

Zone::~Zone() = default;

void Zone::updateEnvelopeAndGains()
{
    voiceSettings = ZoneVoiceExtension::read(record);
    const float rate = ownerInstrument != nullptr ? ownerInstrument->sampleRate() : 44100.0f;
    const GroupRecord* g = owningGroup != nullptr ? &owningGroup->record : nullptr;

    float attack = record.attackMs, decay = record.decayMs, release = record.releaseMs;
    float sustainDb = record.sustainDb;
    if (g != nullptr)
    {
        attack *= g->attackScale;
        decay *= g->decayScale;
        release *= g->releaseScale;
        // The group's sustain scale works in decibels: 1 changes nothing and 0.5 takes 15 dB off.
        // The cap below keeps a scale above 1 from lifting the sustain over full level.
        sustainDb += (g->sustainScale - 1.0f) * 30.0f;
    }

    sustainDb = std::min(sustainDb, 0.0f);
    // A sustain below full level needs a fall to reach it; a decay left at 0 would give a
    // coefficient of 0 below.
    if (sustainDb < 0.0f && decay == 0.0f)
        decay = 1.0f;
    if (release <= 0.0f && record.loopMode != LoopMode::oneShot)
        release = 1.0f;

    attackCoefficient = attack <= 0.0f ? 1.0f : segmentCoefficient(attack, rate);
    // Kept with the rate, the group's scale included, for attackCoefficientStretched to start
    // from.
    attackTimeMs = attack;
    envelopeRate = rate;
    decayCoefficient = decay <= 0.0f ? 0.0f : segmentCoefficient(decay, rate);
    releaseCoefficient = release <= 0.0f ? 0.0f : segmentCoefficient(release, rate);
    sustainGain = std::pow(10.0f, sustainDb / 20.0f);
    // The hold belongs to the fall: the group's decay scale stretches it too.
    const float holdFrames = voiceSettings.volumeHoldMs * (g != nullptr ? g->decayScale : 1.0f) * rate / 1000.0f;
    // The cap keeps the conversion within the range of int.
    holdSamples = holdFrames > 0.0f ? (int) std::min(holdFrames, 1.0e9f) : 0;

    // A group at -30 dB or lower is silent whatever the zone's own gain. Above that the two add in
    // decibels: -6 and -6 give a factor of about 0.25.
    if (g != nullptr)
        gain = g->groupGainDb <= -30.0f ? 0.0f : std::pow(10.0f, (record.gainDb + g->groupGainDb) / 20.0f);
    else
        gain = std::pow(10.0f, record.gainDb / 20.0f);

    panGains(std::clamp(record.pan + (g != nullptr ? g->groupPan : 0.0f), -1.0f, 1.0f), panLeft, panRight);
}

// A fresh zone takes everything the source offers. When a source replaces another, the loop mode,
// envelope and root key stay as they were, and just the sample end and the loop points follow the
// new sample.
void Zone::takeSourceDefaults(ZoneRecord& record, const KSoundFile& source, bool fresh)
{
    // The end is the index of the last frame, so the source must hold at least one; attachSource
    // checks that before calling.
    record.sampleEnd = source.frameCount() - 1;
    if (fresh)
    {
        record.loopMode = LoopMode::playOnce;
        record.attackMs = 0.0f;
        record.decayMs = 0.0f;
        record.sustainDb = 0.0f;
        record.releaseMs = 100.0f;
    }
    if (source.hasLoop())
    {
        if (fresh)
            record.loopMode = LoopMode::loop;
        record.loopStart = source.loopStart();
        record.loopEnd = source.loopEnd();
    }
    else
    {
        record.loopStart = 0;
        record.loopEnd = record.sampleEnd;
    }
    if (fresh && source.hasSampleChunk())
        record.rootKey = source.rootKey();
}

float Zone::attackCoefficientStretched(float timecents, float target) const
{
    // 1200 timecents double the attack and -1200 halve it. The last formula needs a target above
    // 1: a target of 2 over 100 samples gives 1 - 0.5^(1/100), about 0.0069.
    const double samples = (double) attackTimeMs * std::exp2((double) timecents / 1200.0) * envelopeRate / 1000.0;
    if (samples <= 0.0)
        return 1.0f;
    if (target == engineAttackTarget)
        return segmentCoefficient((float) (samples * 1000.0 / envelopeRate), envelopeRate); // as the zone's own
    // target (1 - (1 - c)^n) reaches 1 after n samples.
    return (float) (1.0 - std::pow(1.0 - 1.0 / (double) target, 1.0 / samples));
}

bool Zone::attachSource(const std::string& name, std::FILE* file, int64_t offset)
{
    // Tested before the reset below, after which any attach would look like the first.
    const bool fresh = sampleSource == nullptr;
    sampleSource.reset();
    loaded = false;
    releaseFrames();
    embeddedAt = file != nullptr ? offset : -1;
    // Zones playing the same frames of the same file or block, in this
    // instrument or another instance's, hold them once.
    if (file != nullptr)
    {
        // The block's offset tells apart the samples inside one instrument file. Without a file
        // identity the key stays empty, and the loaders then neither look for shared frames nor
        // offer their own.
        const auto instrumentFile = SharedSampleFrames::fileIdentity(ownerInstrument != nullptr ? ownerInstrument->filePath() : std::string());
        sharedSourceKey = instrumentFile.empty() ? std::string() : instrumentFile + "|block " + std::to_string(offset);
    }
    else
        sharedSourceKey = SharedSampleFrames::fileIdentity(name);

    if (file == nullptr)
        sampleSource = std::make_unique<KWaveFile>();
    else
        sampleSource = std::make_unique<KEmbeddedSoundFile>();

    // A source without a single frame or without a sample rate has nothing to
    // play, and a block must hold samples in the instrument's storage format.
    const bool opened = sampleSource->open(name, file, offset) && sampleSource->frameCount() > 0
                     && sampleSource->sampleRate() > 0
                     && (file == nullptr || sampleSource->bytesPerSample() == (int16Storage ? 2 : 4));
    channels = std::clamp(sampleSource->channels(), 1, 2);
    sampleRateHz = sampleSource->sampleRate();
    if (opened)
    {
        // The defaults come before the load, since preload takes its start and loop points from
        // the record.
        takeSourceDefaults(record, *sampleSource, fresh);
        if (streaming)
            preload();
        else
            loadWhole();
        updateEnvelopeAndGains();
        loaded = true;
    }
    else
    {
        sampleSource->close();
    }

    mono = channels == 1;
    return opened;
}

int64_t Zone::crossfadeFrames() const
{
    if (record.loopCrossfade <= 0)
        return 0;
    return record.loopCrossfade <= 3 ? crossfadeLengths[record.loopCrossfade] : crossfadeLengths[1];
}

uint64_t Zone::startOffsetFrames(int velocity) const
{
    const auto& curve = voiceSettings.velocityToStartCurve;
    if (! ZoneVoiceSettings::moves(curve))
        return 0;
    // The start may move up to one frame short of where playing stops or loops. With a start of
    // 1000, a loop end of 5000 and a sample end of 9000, a looped zone has room for 3999 frames.
    const uint64_t stop = record.loopMode == LoopMode::loop ? std::min(record.loopEnd, record.sampleEnd) : record.sampleEnd;
    const uint64_t room = stop > record.sampleStart ? stop - record.sampleStart - 1 : 0;
    // The curve's points were read as whole frames within 0 ... 2^24.
    return std::min(room, (uint64_t) std::round(ZoneVoiceSettings::atVelocity(curve, velocity)));
}

// The order matters: the loop is clamped into a sample range already settled, the crossfade frames
// are read from before the final loop start, and the preload blends those frames in.
void Zone::validateAndPreload()
{
    if (sampleSource == nullptr)
        return;
    const uint64_t frames = sampleSource->frameCount();
    ZoneRecord& r = record;

    if (r.sampleEnd >= frames)
        r.sampleEnd = frames - 1;
    if (r.sampleStart >= frames)
        r.sampleStart = frames - 1;
    // Raised to 1 before the start is compared, because the unsigned end - 1 would wrap at 0. A
    // start and end both at 0 become 0 and 1.
    if (r.sampleEnd == 0)
        r.sampleEnd = 1;
    if (r.sampleStart >= r.sampleEnd)
        r.sampleStart = r.sampleEnd - 1;

    if (r.loopEnd > r.sampleEnd)
        r.loopEnd = r.sampleEnd;
    if (r.loopStart < r.sampleStart)
        r.loopStart = r.sampleStart;
    if (r.loopEnd == 0)
        r.loopEnd = 1;
    if (r.loopStart >= r.loopEnd)
        r.loopStart = r.loopEnd - 1;

    const int64_t length = crossfadeFrames();
    crossfadeBuffer.clear();
    if (length > 0)
    {
        // Holds the frames that lead up to the loop start, so that the loop's end can blend into
        // them: a start of 10000 with a 4800 fade reads 5200 to 9999. With fewer frames before the
        // loop start the zeros stay, and the loop's end fades to silence.
        crossfadeBuffer.assign((size_t) (length * channelCount()), 0.0f);
        if (r.loopStart >= (uint64_t) length)
        {
            sampleSource->reopen();
            sampleSource->seek(r.loopStart - (uint64_t) length);
            sampleSource->readFloat(crossfadeBuffer.data(), (uint64_t) length);
            sampleSource->close();
        }
    }

    if (streaming)
        preload();
}

void Zone::allocateFrames(uint64_t frames)
{
    // The old frames go first, so this zone does not hold both blocks at once. If the allocation
    // throws, the zone is left with none.
    releaseFrames();
    // A sample larger than the machine's memory fails the load at once. Where
    // the system promises more memory than it has (Windows with a large page
    // file, Linux with overcommit), filling it would otherwise page the host to
    // a standstill before anything failed.
    const uint64_t bytesPerFrame = (uint64_t) channelCount() * (int16Storage ? sizeof(int16_t) : sizeof(float));
    static const uint64_t memory = platform::physicalMemoryBytes();
    // Dividing the memory instead of multiplying the frames keeps a huge count from overflowing
    // past the test. A memory size of 0 skips it.
    if (memory > 0 && frames > memory / std::max<uint64_t>(bytesPerFrame, 1))
        throw std::bad_alloc();
    auto fresh = std::make_shared<SampleFrames>();
    const size_t values = (size_t) (frames * (uint64_t) channelCount());
    if (int16Storage)
        fresh->shorts.assign(values, 0);
    else
        fresh->floats.assign(values, 0.0f);
    holdFrames(std::move(fresh), (int64_t) frames);
}

void Zone::holdFrames(std::shared_ptr<SampleFrames> frames, int64_t count)
{
    // The zone shares ownership of the block, and the two raw pointers are good just as long as
    // heldData keeps it. They are renewed here with each new block.
    heldData = std::move(frames);
    shortData = heldData->shorts.data();
    wideData = heldData->floats.data();
    // Never more frames than are held, whatever the caller counted.
    const auto channels = (size_t) std::max(1, channelCount());
    const auto held = (int64_t) ((int16Storage ? heldData->shorts.size() : heldData->floats.size()) / channels);
    heldFrames = std::min(count, held);
}

void Zone::releaseFrames()
{
    // Gives up this zone's share alone; other zones holding the same block keep it.
    heldData.reset();
    shortData = nullptr;
    wideData = nullptr;
    heldFrames = 0;
}

void* Zone::ownFrameData()
{
    // Needs a block to be held, as it is in preload right after allocateFrames.
    return int16Storage ? (void*) heldData->shorts.data() : (void*) heldData->floats.data();
}

void Zone::touch()
{
    lastAccess = (double) platform::milliseconds();
}

void Zone::preload()
{
    if (sampleSource == nullptr)
        return;
    sampleSource->reopen();
    // A source that cannot be reopened leaves the frames held so far in place.
    if (! sampleSource->isOpen())
        return;
    // A stream's first buffer holds the frames from the start with the loop
    // unrolled into it: the same for every zone with the same start and loop.
    const ZoneRecord& r = record;
    // The key has to name everything the unrolled buffer depends on. A new setting that changes
    // what fillStream writes must be added here, or zones with different settings would share one
    // buffer.
    const std::string key = sharedSourceKey.empty()
                                ? std::string()
                                : sharedSourceKey + "|stream " + (int16Storage ? "16 " : "f ") + std::to_string(channelCount()) + " "
                                      + std::to_string(streamFrames) + " " + std::to_string(r.sampleStart) + " " + std::to_string(r.sampleEnd)
                                      + " " + std::to_string(r.loopMode) + " " + std::to_string(r.loopStart) + " " + std::to_string(r.loopEnd)
                                      + " " + std::to_string(r.loopCrossfade);
    if (auto shared = key.empty() ? nullptr : SharedSampleFrames::find(key))
    {
        holdFrames(std::move(shared), (int64_t) streamFrames);
        sampleSource->close();
        touch();
        return;
    }
    allocateFrames((uint64_t) streamFrames);
    // fillStream's result can be dropped: streamContinuationFrame works out the same frame when a
    // note starts.
    fillStream(record.sampleStart, ownFrameData());
    sampleSource->close();
    touch();
    // Offered after the fill, since another zone may find the block from this point on.
    if (! key.empty())
        SharedSampleFrames::offer(key, heldData);
}

void Zone::loadWhole()
{
    // Unlike preload, this expects the source to be open already, as attachSource leaves it.
    if (sampleSource == nullptr || ! sampleSource->isOpen())
        return;
    const uint64_t frames = sampleSource->frameCount();

    // A file or embedded block another zone (of any instance) already holds
    // whole is shared: two hundred zones on one long WAV hold it once.
    const std::string key = sharedSourceKey.empty()
                                ? std::string()
                                : sharedSourceKey + "|whole " + (int16Storage ? "16 " : "f ") + std::to_string(channelCount()) + " "
                                      + std::to_string(frames);
    if (! key.empty())
        if (auto shared = SharedSampleFrames::find(key))
        {
            holdFrames(std::move(shared), (int64_t) frames);
            sampleSource->close();
            return;
        }

    sampleSource->seek(0);
    allocateFrames(frames);
    if (int16Storage)
        sampleSource->readInt16(heldData->shorts.data(), frames);
    else
        sampleSource->readFloat(heldData->floats.data(), frames);
    sampleSource->close();
    if (! key.empty())
        SharedSampleFrames::offer(key, heldData);
}

uint64_t Zone::readFrames(void* dest, uint64_t count, uint64_t atFrame)
{
    // atFrame is a place in dest, not in the source, which reads on from its own position; callers
    // seek first. Stereo frame 10 begins at value 20.
    const uint64_t offset = atFrame * (uint64_t) channelCount();
    if (int16Storage)
        return sampleSource->readInt16(static_cast<int16_t*>(dest) + offset, count);
    return sampleSource->readFloat(static_cast<float*>(dest) + offset, count);
}

void Zone::applyLoopCrossfade(void* dest, int64_t at, int64_t count)
{
    const int64_t length = crossfadeFrames();
    // The fade's frames come from validateAndPreload. Until a buffer long enough for the chosen
    // length is there, the loop's end stays as read.
    if (count <= 0 || length <= 0 || (int64_t) crossfadeBuffer.size() < length * channelCount())
        return;
    const int channels = channelCount();
    for (int64_t i = 0; i < count; ++i)
    {
        const float c = (float) i / (float) count;
        // A shortened fade takes the last frames of the buffer, so it still ends on the frame just
        // before the loop start: with a length of 4800 and a count of 1000, j runs from 3800 to
        // 4799.
        const int64_t j = length - count + i;
        for (int k = 0; k < channels; ++k)
        {
            const float xf = crossfadeBuffer[(size_t) (j * channels + k)];
            const size_t d = (size_t) ((at + i) * channels + k);
            if (int16Storage)
            {
                auto* frames = static_cast<int16_t*>(dest);
                // The crossfade frames are floats around full scale 1, so they are brought to the
                // 16-bit range before the blend.
                const float blended = (float) frames[d] * (1.0f - c) + xf * 32768.0f * c;
                frames[d] = (int16_t) std::clamp(blended, -32768.0f, 32767.0f);
            }
            else
            {
                auto* frames = static_cast<float*>(dest);
                frames[d] = frames[d] * (1.0f - c) + xf * c;
            }
        }
    }
}

uint64_t Zone::fillStream(uint64_t from, void* dest)
{
    // One source, read by every voice playing this zone: the worker, and the
    // audio thread when it fills its own buffers offline, take turns.
    std::lock_guard<std::mutex> guard(sourceLock);
    sampleSource->reopen();
    sampleSource->seek(from);

    const ZoneRecord& r = record;
    const uint64_t frames = (uint64_t) streamFrames;
    const int64_t fade = crossfadeFrames();
    uint64_t next = 0;

    // Example: from 0, 1000 frames and a loop from 200 to 500 give a head of 500, one repeat of
    // 300, a remainder of 200 and a next frame of 400. A loop end exactly at the buffer's end
    // takes the plain read; the next fill then starts at the loop end, with a head of 0.
    if (r.loopMode == LoopMode::loop && r.loopEnd < from + frames && r.loopEnd > r.loopStart)
    {
        const uint64_t length = r.loopEnd - r.loopStart;
        // A loop that ends before the fill starts (possible after clamping) is
        // entered at once rather than giving a negative head.
        const uint64_t head = r.loopEnd > from ? r.loopEnd - from : 0;
        const uint64_t rest = frames - head;
        const uint64_t repeats = rest / length;
        const uint64_t remainder = rest % length;

        if (head > 0)
        {
            readFrames(dest, head, 0);
            if (fade > 0)
                applyLoopCrossfade(dest, std::max((int64_t) head - fade, (int64_t) 0), std::min((int64_t) head, fade));
        }

        uint64_t at = head;
        for (uint64_t n = 0; n < repeats; ++n, at += length)
        {
            // Each pass has left the source at the loop's end, so it is sent back before the next.
            sampleSource->seek(r.loopStart);
            readFrames(dest, length, at);
            if (fade > 0)
            {
                // A pass shorter than the fade is blended over its whole length; counting the fade
                // back from its end would reach into frames before the pass.
                if ((int64_t) length < fade)
                    applyLoopCrossfade(dest, (int64_t) at, (int64_t) length);
                else
                    applyLoopCrossfade(dest, (int64_t) (at + length) - fade, fade);
            }
        }

        sampleSource->seek(r.loopStart);
        // With no remainder the buffer ends on a complete pass, and the next fill starts at the
        // loop start.
        next = r.loopStart;
        if (remainder > 0)
            next += readFrames(dest, remainder, head + repeats * length);
    }
    else
    {
        next = from + readFrames(dest, frames, 0);
    }

    sampleSource->close();
    touch();
    return next;
}

// Finds without reading where the stream goes on after the preload, so a voice can start on a
// buffer shared from another zone. It has to keep the same loop test and arithmetic as fillStream,
// or a jump would be heard after the preload: the example there gives 200 + (1000 - 500) % 300,
// again 400.
uint64_t Zone::streamContinuationFrame() const
{
    const ZoneRecord& r = record;
    const uint64_t frames = (uint64_t) streamFrames;
    if (r.loopMode == LoopMode::loop && r.loopEnd < r.sampleStart + frames && r.loopEnd > r.loopStart)
    {
        const uint64_t length = r.loopEnd - r.loopStart;
        const uint64_t head = r.loopEnd > r.sampleStart ? r.loopEnd - r.sampleStart : 0;
        return r.loopStart + (frames - head) % length;
    }
    return r.sampleStart + frames;
}
