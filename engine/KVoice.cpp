/*
 * Starts, retunes, releases and stops a voice, and steps its envelope. startNote() fixes the
 * gains, pitch ratio and attack that hold for the note; recomputeIncrement() combines that ratio
 * with glide, bend, LFO and modulators. A steal marks the voice pending and releases it quickly;
 * when stepEnvelope() reaches zero it calls stop(), which starts the queued note.
 */
#include "KVoice.h"

#include "Conversions.h"
#include "Group.h"
#include "KInstrument.h"

#include <cmath>

namespace
{
// Aiming below zero lets the exponential cross 0 in finite time: with the fast coefficient, a fall
// from full level takes about 44 samples.
constexpr float releaseTarget = -0.5873016f; // the release reaches 0 likewise
constexpr float fastReleaseCoefficient = 0.02242f;
} // namespace

KVoice::KVoice(KInstrument& owner) : engine(owner) {}

KVoice::KVoice(KInstrument& owner, std::unique_ptr<VoiceStream> stream)
    : engine(owner), streamState(std::move(stream))
{
}

KVoice::~KVoice() = default;

KDSVoice::KDSVoice(KInstrument& owner, int32_t frames, bool int16)
    : KVoice(owner, std::make_unique<VoiceStream>(frames, int16))
{
}

// Has three outcomes: a pending voice only queues the note, replacing one queued earlier; an
// active voice keeps its zone, position and gains and is just retuned; an idle voice is set up
// from scratch. False means a null zone or a queued note.
bool KVoice::startNote(Zone* zone, uint8_t note, uint8_t velocity, uint8_t channel, const MasterFrame& master)
{
    if (zone == nullptr)
        return false;
    if (pending)
    {
        pendingZone = zone;
        pendingNote = note;
        pendingVelocity = velocity;
        pendingChannel = channel;
        return false;
    }

    // Where in the sample the note begins. A streaming voice that starts
    // afresh begins its stream first, as far in as its preload allows.
    uint64_t startOffset = active ? 0 : zone->startOffsetFrames(velocity);
    if (streamState != nullptr && ! active)
        startOffset = (uint64_t) streamState->start(zone, (double) startOffset);

    const InstrumentRecord& r = engine.record;
    const float rate = engine.sampleRate();

    if (! active)
    {
        playing = zone;
        mono = zone->channelCount() == 1;
        // The stream's own length: the buffers were made for it.
        bufferFrames = streamState != nullptr ? streamState->bufferFrames() : r.streamBufferFrames;
        interpolation = r.interpolation;
        position = (double) (zone->record.sampleStart + startOffset);
        envelope = 0.0f;
        fastReleasing = false;
        released = false;
        attacking = true;
        currentNote = startNoteNumber = note;
        glideRatio = 1.0f;

        const float curve = velocityCurveValue(r.velocityCurve, velocity);
        // The curve value scales the span above the floor: with floor -60, offset 0 and curve 0.5
        // the level is -30 dB.
        const float levelDb = (float) r.velocityFloorDb + curve * (float) std::abs(r.velocityFloorDb + r.velocityOffsetDb);
        if (zone->record.velocityInsensitive != 0)
            velocityGain = 1.0f;
        else if (zone->voiceSettings.velocityToAttenuationCb > 0.0f)
            velocityGain = soundFontVelocityGain(zone->voiceSettings.velocityToAttenuationCb, velocity);
        else
            velocityGain = decibelsToGain(levelDb);
        // A SoundFont zone may be quieter (or louder) along the keyboard.
        if (ZoneVoiceSettings::moves(zone->voiceSettings.keyToAttenuationCurve))
            velocityGain *= decibelsToGain(-ZoneVoiceSettings::atKey(zone->voiceSettings.keyToAttenuationCurve, note) / 10.0f);

        gainLeft = zone->gain * zone->panLeft * velocityGain;
        gainRight = zone->gain * zone->panRight * velocityGain;
        // A straight attack aims far above full level, so that its rise is a
        // line to within 0.1 %.
        const auto& settings = zone->voiceSettings;
        attackTarget = settings.linearAttack ? 1000.0f : Zone::engineAttackTarget;
        ownAttack = settings.linearAttack || ZoneVoiceSettings::moves(settings.velocityToAttackCurve);
        if (ownAttack)
            attackCoefficient = zone->attackCoefficientStretched(ZoneVoiceSettings::atVelocity(settings.velocityToAttackCurve, velocity), attackTarget);
        // The modulators must start first, since the filter and the pitch ratio below take their
        // initial values from them.
        modulators.start(zone->voiceSettings, velocity, rate);
        filter.start(zone->voiceSettings, velocity, rate, modulators.cutoffCents());
        pitchModulation = modulators.movePitchOrLevel() ? semitonesToRatio(modulators.pitchCents() / 100.0f) : 1.0f;
        holdLeft = 0;

        const Group* group = zone->group();
        float tune = ((group != nullptr ? group->record.tuneSemitones : 0.0f) * 100.0f + zone->record.fineTuneCents) / 100.0f;
        if (zone->record.fixedPitch == 0)
            tune += (float) note - (float) zone->record.rootKey;
        const double sourceRate = zone->source() != nullptr ? zone->sourceSampleRate() : rate;
        // Source frames per output frame: an octave above the root, a 44100 Hz sample at 48000 Hz
        // output gives 2 * 44100 / 48000 = 1.8375.
        baseRatio = (double) semitonesToRatio(tune) * sourceRate / rate;
    }

    glideTime = (r.playMode == PlayMode::mono || r.playMode == PlayMode::legato) ? r.glideTimeMs : 0.0f;
    if (active)
    {
        // Measured from the note that baseRatio was computed for, not from the latest one: started
        // at 60 and now at 64, the target is 2^(4/12), about 1.26. The glide sets out from the
        // current ratio.
        glideTarget = semitonesToRatio((float) note - (float) startNoteNumber);
        currentNote = note;
    }
    else
    {
        // A fresh note begins at the pitch of the engine's last note and glides to its own, ratio
        // 1.
        glideRatio = semitonesToRatio((float) (engine.lastNote() - note));
        glideTarget = 1.0f;
    }
    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTime * rate / 1000.0f);
    else
        glideRatio = glideTarget;
    if (r.playMode == PlayMode::poly)
        glideRatio = glideTarget = 1.0f;

    // Needs the final glide ratio, so it comes after all the cases above.
    recomputeIncrement(master);
    channelTag = channel;
    active = true;
    released = false;
    // A retuned voice attacks again too, from its present envelope level rather than from 0.
    attacking = true;
    sustained = false;
    return true;
}

void KVoice::stop(const MasterFrame& master)
{
    active = false;
    fastReleasing = false;
    if (streamState != nullptr)
        streamState->stop();
    if (pending)
    {
        // Cleared before the call, or startNote() would merely queue the note again. With active
        // already false, it takes the full setup path.
        pending = false;
        if (pendingZone != nullptr)
            startNote(pendingZone, pendingNote, pendingVelocity, pendingChannel, master);
    }
}

void KVoice::recomputeIncrement(const MasterFrame& master)
{
    float a = master.pitchRatio * glideRatio;
    // LFO value times depth is in semitones, so it becomes a ratio before multiplying.
    if (engine.record.lfoTarget == LfoTarget::pitch)
        a *= semitonesToRatio(master.lfoValue * engine.record.lfoDepth);
    increment = baseRatio * a * pitchModulation;
}

void KVoice::applyModulation(const MasterFrame& master)
{
    if (filter.isOn())
        filter.setCutoffOffset(modulators.cutoffCents());
    if (modulators.movePitchOrLevel())
    {
        pitchModulation = semitonesToRatio(modulators.pitchCents() / 100.0f);
        recomputeIncrement(master);
    }
}

// Release takes precedence over attack, hold and decay, so a note released early falls from
// whatever level it had reached.
void KVoice::stepEnvelope(const MasterFrame& master)
{
    if (released)
    {
        // A zero coefficient would never move the level; setting 0 here makes the check below stop
        // the voice in this same step.
        if (playing->releaseCoefficient == 0.0f)
            envelope = 0.0f;
        const float k = (pending || fastReleasing) ? fastReleaseCoefficient : playing->releaseCoefficient;
        envelope += (releaseTarget - envelope) * k;
        // May start a pending note at once, so the voice can be active again with a new zone on
        // return.
        if (envelope <= 0.0f)
            stop(master);
    }
    else if (attacking)
    {
        envelope += (attackTarget - envelope) * currentAttackCoefficient();
        // The target lies above 1, so the attack passes full level in finite time; the overshoot
        // is clamped and the hold count loaded.
        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = false;
            holdLeft = playing->holdSamples;
        }
    }
    else if (holdLeft > 0)
    {
        --holdLeft;
    }
    else if (playing->decayCoefficient != 0.0f)
    {
        // Approaches the sustain level exponentially and stays there until release; a zero
        // coefficient keeps full level instead.
        envelope += (playing->sustainGain - envelope) * playing->decayCoefficient;
    }
}
