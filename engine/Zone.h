#pragma once

#include "SharedSampleFrames.h"

#include "KSoundFile.h"
#include "Records.h"
#include "ZoneVoiceExtension.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Group;
class KInstrument;

// Sample frames held in memory, interleaved, in one of the two storage formats.
// Zones that play the same embedded block share one set (read-only once loaded).
// One sample mapped to a key and velocity range. The record comes from the
// instrument file; the rest is derived at run time: envelope and gains, the
// attached sample source and the frames held in memory (the whole sample, or
// only its first stream buffer when the instrument streams from disk).
class Zone
{
public:
    // Takes the storage settings (streaming, 16-bit, buffer length) from the
    // owner's record as they are now; without an owner: whole 16-bit samples.
    explicit Zone(KInstrument* owner = nullptr);
    ~Zone();

    ZoneRecord record {};
    // What the record's extension adds to the voice (nothing for a plain record).
    ZoneVoiceSettings voiceSettings;

    KInstrument* owner() const { return ownerInstrument; }
    Group* group() const { return owningGroup; }
    void setGroup(Group* g) { owningGroup = g; }

    // Recomputes the envelope coefficients, sustain level, gain and pan from the
    // record, the owning group's scales and the engine's sample rate.
    void updateEnvelopeAndGains();

    // Replaces the source by a WAV file (file null) or an embedded block of the
    // instrument file at `offset`, and loads its frames. A fresh zone also takes
    // its defaults (sample end, loop, root key, envelope) from the source.
    bool attachSource(const std::string& name, std::FILE* file, int64_t offset);

    // What a source gives a zone's record: the sample end, the loop, and for a
    // fresh zone also the loop mode, root key and envelope. Reads only the
    // source's header (its sampler chunk included), never its frames.
    static void takeSourceDefaults(ZoneRecord& record, const KSoundFile& source, bool fresh);

    // After the record was read over the zone: clamps sample and loop points to
    // the sample, fills the crossfade buffer and, when streaming, the preload.
    void validateAndPreload();

    void preload();
    void loadWhole();

    // Fills bufferFrames() frames of dest (interleaved by the source's channel
    // count, in the zone's storage format) as they play from source frame
    // `from`, loops unrolled and crossfaded; returns the source frame after them.
    uint64_t fillStream(uint64_t from, void* dest);
    // Held by a fill for as long as it reads the source (a slow disk holds it long).
    std::mutex& streamSourceLock() { return sourceLock; }

    // The source frame a stream continues from after the preloaded frames.
    uint64_t streamContinuationFrame() const;

    // Reads `count` frames from the source's position into dest at frame `atFrame`.
    uint64_t readFrames(void* dest, uint64_t count, uint64_t atFrame);
    void applyLoopCrossfade(void* dest, int64_t atFrame, int64_t count);

    // One in-memory frame, the index limited to the frames held; int16 values
    // scaled by 1/32768, a mono frame on both sides. Audio thread.
    void fetchZoneFrame(int64_t index, float& left, float& right) const
    {
        if (heldFrames <= 0)
        {
            left = right = 0.0f;
            return;
        }
        index = index < 0 ? 0 : (index >= heldFrames ? heldFrames - 1 : index);
        const size_t at = (size_t) (index * channels);
        if (int16Storage)
        {
            left = (float) shortData[at] * (1.0f / 32768.0f);
            right = channels == 2 ? (float) shortData[at + 1] * (1.0f / 32768.0f) : left;
        }
        else
        {
            left = wideData[at];
            right = channels == 2 ? wideData[at + 1] : left;
        }
    }

    int64_t heldFrameCount() const { return heldFrames; }

    // Frames first ... first + 3, all inside the frames held (audio thread).
    void fourFrames(int64_t first, float* left, float* right) const
    {
        constexpr float scale = 1.0f / 32768.0f;
        if (int16Storage)
        {
            const int16_t* p = shortData + first * channels;
            if (channels == 2)
                for (int k = 0; k < 4; ++k)
                {
                    left[k] = (float) p[2 * k] * scale;
                    right[k] = (float) p[2 * k + 1] * scale;
                }
            else
                for (int k = 0; k < 4; ++k)
                    left[k] = right[k] = (float) p[k] * scale;
        }
        else
        {
            const float* p = wideData + first * channels;
            if (channels == 2)
                for (int k = 0; k < 4; ++k)
                {
                    left[k] = p[2 * k];
                    right[k] = p[2 * k + 1];
                }
            else
                for (int k = 0; k < 4; ++k)
                    left[k] = right[k] = p[k];
        }
    }

    // Frames past the record's start where a note of `velocity` begins (the
    // voice settings' start curve), short of the sample's end and, in a
    // looping zone, of the loop's end. 0 for a zone without the curve.
    uint64_t startOffsetFrames(int velocity) const;

    // Crossfade length in frames for the record's loopCrossfade (0: none).
    int64_t crossfadeFrames() const;

    bool isLoaded() const { return loaded; }
    bool isMono() const { return mono; }
    bool usesInt16Storage() const { return int16Storage; }
    int32_t bufferFrames() const { return streamFrames; }
    KSoundFile* source() const { return sampleSource.get(); }
    double lastAccessTime() const { return lastAccess; }
    int channelCount() const { return channels; }
    // The sample's rate, cached at attach time (a fill reparses the file on the worker).
    int32_t sourceSampleRate() const { return sampleRateHz; }
    uint64_t framesInMemory() const { return (uint64_t) heldFrames; }
    const int16_t* int16Frames() const { return shortData; }
    const float* floatFrames() const { return wideData; }
    // True when another zone holds the same frames (an embedded block played by several zones).
    bool sharesFrames() const { return heldData.use_count() > 1; }

    // The sample reference as the instrument file stores it.
    std::string reference;

    // Derived values (read by voices on the audio thread).
    float attackCoefficient = 1.0f;
    // The coefficient of the attack stretched by `timecents` (a note's
    // velocity, through the zone's velocity-to-attack curve), for a rise
    // toward `target` that reaches full level (1) when the attack ends: the
    // engine's curve aims at 1 / 0.63, a target far above 1 rises in a
    // straight line.
    float attackCoefficientStretched(float timecents, float target) const;
    static constexpr float engineAttackTarget = 1.5873016f; // 1 / 0.63: one time constant reaches 1
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustainGain = 1.0f;
    int holdSamples = 0; // full level held after the attack
    float gain = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;

private:
    // Gives the zone frames of its own for `frames` frames, zero-filled.
    void allocateFrames(uint64_t frames);
    void holdFrames(std::shared_ptr<SampleFrames> frames, int64_t count);
    void releaseFrames();
    void* ownFrameData();
    void touch();

    KInstrument* ownerInstrument = nullptr;
    Group* owningGroup = nullptr;
    bool loaded = false;
    double lastAccess = 0.0;
    std::unique_ptr<KSoundFile> sampleSource;
    bool mono = false;
    bool streaming = false;
    bool int16Storage = true;
    int32_t streamFrames = 44100;
    std::shared_ptr<SampleFrames> heldData;
    const int16_t* shortData = nullptr; // heldData's frames, for the audio thread
    const float* wideData = nullptr;
    std::vector<float> crossfadeBuffer; // frames just before the loop start
    int channels = 1;                   // of the source, cached for the audio thread
    int32_t sampleRateHz = 44100;
    int64_t heldFrames = 0;             // frames in memory
    float attackTimeMs = 0.0f;          // the attack the coefficient covers (the group's scale included)
    float envelopeRate = 44100.0f;      // the sample rate the coefficients are for
    int64_t embeddedAt = -1;            // the block's position in the instrument file; -1 for a WAV
    std::string sharedSourceKey;        // the source's file (path, size, time) and block, for sharing frames; empty: not shared
    std::mutex sourceLock;              // stream fills from the source, one at a time
};
