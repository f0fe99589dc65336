#pragma once

// A voice plays one zone for one note: it steps through the zone's sample at a
// pitch-dependent rate, interpolates between frames, shapes the result with an
// exponential-segment envelope and applies velocity, gain and pan. KVoice plays
// samples held whole in memory; KDSVoice plays streamed samples through the
// double buffers of its VoiceStream.
//
// Everything here runs on the audio thread and allocates nothing.

#include "Interpolation.h"
#include "VoiceFilter.h"
#include "VoiceModulators.h"
#include "VoiceStream.h"
#include "Zone.h"

#include <cmath>
#include <cstdint>
#include <memory>

class KInstrument;

// The engine-wide values a voice reads at one output sample.
struct MasterFrame
{
    float pitchRatio = 1.0f;  // smoothed pitch-bend ratio
    float lfoValue = 0.0f;    // latest LFO output
    bool bendMoving = false;  // the bend ratio is still moving
};

// Where a run of voice output goes: per-sample master values and the channels.
struct RunMix
{
    static constexpr int maxLength = 256; // samples in a run at most
    const MasterFrame* master = nullptr;
    const float* gain = nullptr;
    const float* panLeft = nullptr;
    const float* panRight = nullptr;
    float* mainLeft = nullptr;
    float* mainRight = nullptr;
    float* busLeft = nullptr;  // null when the voice's group has no bus
    float* busRight = nullptr;
    int firstBendMoving = 0;   // the run's first sample whose pitch bend moves (the run's length if none)
};

class KVoice
{
public:
    explicit KVoice(KInstrument& owner);
    virtual ~KVoice();

    KVoice(const KVoice&) = delete;
    KVoice& operator=(const KVoice&) = delete;

    // Starts a note (or, while a steal is pending, only queues it: false).
    bool startNote(Zone* zone, uint8_t note, uint8_t velocity, uint8_t channel, const MasterFrame& master);

    Zone* zone() const { return playing; }
    bool isActive() const { return active; }
    bool isReleased() const { return released; }
    bool isFastReleasing() const { return fastReleasing; }
    void release()
    {
        if (active)
            released = true;
    }
    void fastRelease()
    {
        if (active)
            fastReleasing = released = true;
    }
    // Silences the voice at once; a pending note starts in its place.
    void stop(const MasterFrame& master);
    void steal(const MasterFrame& master)
    {
        if (pending)
            stop(master);
        else
        {
            pending = true;
            release();
        }
    }
    void clearPending()
    {
        pending = false;
        pendingZone = nullptr;
    }
    uint8_t note() const { return currentNote; }
    uint8_t channel() const { return channelTag; }
    double startTime() const { return started; }
    void setStartTime(double ms) { started = ms; }
    bool isSustained() const { return sustained; }
    void setSustained(bool held) { sustained = held; }
    bool matchesPending(uint8_t n, uint8_t c) const
    {
        return pending && n == pendingNote && (pendingChannel == c || pendingChannel == 0);
    }
    bool isPending() const { return pending; }
    float envelopeLevel() const { return envelope; }
    double playPosition() const { return position; }
    double pitchIncrement() const { return increment; }
    float currentGlideRatio() const { return glideRatio; }
    // The engine's serial of the event that started the voice's note.
    uint32_t startedBy() const { return startedBySerial; }
    void setStartedBy(uint32_t serial) { startedBySerial = serial; }
    const VoiceFilter& voiceFilter() const { return filter; }
    const VoiceModulators& voiceModulators() const { return modulators; }

    VoiceStream* stream() const { return streamState.get(); }

    // One output frame; returns whether the voice is still active.
    template <bool Streaming>
    bool render(float& left, float& right, const MasterFrame& master);

    void stepEnvelope(const MasterFrame& master);

    // Renders and mixes samples from .. count - 1 of a run while nothing out of
    // the ordinary happens (no glide, bend or LFO pitch change, no seam, edge or
    // stop); returns the first sample it left for the exact per-sample path.
    // The output is identical to render() sample by sample.
    template <bool Streaming>
    int renderSteady(const RunMix& mix, int from, int count);

protected:
    KVoice(KInstrument& owner, std::unique_ptr<VoiceStream> stream);

private:
    template <bool Streaming, int Quality, bool Int16, bool Stereo>
    int renderSteadyKernel(const RunMix& mix, int from, int count);

    void recomputeIncrement(const MasterFrame& master);
    // Takes the modulators' new values: the filter's cutoff and the pitch.
    void applyModulation(const MasterFrame& master);

    template <bool Streaming>
    void readInterpolated(float& left, float& right);
    template <bool Streaming>
    void fetchFrame(int64_t index, float& left, float& right, bool fromNextBuffer) const;

    KInstrument& engine;
    std::unique_ptr<VoiceStream> streamState; // streaming voices only

    Zone* playing = nullptr;
    bool mono = false;
    int32_t bufferFrames = 44100;
    int32_t interpolation = Interpolation::high;
    bool active = false;
    bool released = false;
    bool attacking = false;
    bool sustained = false;
    double started = 0.0;
    bool pending = false;
    bool fastReleasing = false;
    Zone* pendingZone = nullptr;
    uint8_t pendingNote = 0, pendingVelocity = 0, pendingChannel = 0;
    double increment = 0.0;
    double baseRatio = 1.0;
    double position = 0.0;
    uint8_t currentNote = 0;
    uint8_t startNoteNumber = 0;
    uint8_t channelTag = 0;
    double gainLeft = 0.0, gainRight = 0.0;
    float envelope = 0.0f;
    float velocityGain = 1.0f; // from the velocity, and from the key where a zone's curve says
    float glideRatio = 1.0f, glideTarget = 1.0f, glideStep = 0.0f, glideTime = 0.0f;
    VoiceFilter filter;         // on only for zones that carry one
    VoiceModulators modulators; // likewise
    float pitchModulation = 1.0f; // the modulators' pitch, as a ratio
    int holdLeft = 0;             // samples the envelope still holds full level
    // A zone whose velocity stretches the attack gives each note its own
    // coefficient; the others follow the zone's (which the panel may move).
    bool ownAttack = false;
    float attackCoefficient = 1.0f;
    float attackTarget = Zone::engineAttackTarget;
    float currentAttackCoefficient() const { return ownAttack ? attackCoefficient : playing->attackCoefficient; }
    uint32_t startedBySerial = 0;
};

// A voice that plays a streamed zone: the zone's preloaded frames first, then
// the stream buffers that the worker thread keeps filled.
class KDSVoice : public KVoice
{
public:
    KDSVoice(KInstrument& owner, int32_t bufferFrames, bool int16Storage);
};


