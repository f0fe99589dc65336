#pragma once

// What moves a voice while its note plays, beyond the engine's own LFO and
// bend: the zone's modulation envelope and its two LFOs (vibrato, and the
// modulation LFO), as a SoundFont voice has them. Their sum is taken every
// 32 samples: a pitch offset in cents, a cutoff offset in cents and a level
// factor (which glides from one update's value to the next). A voice whose zone moves nothing leaves them off and pays one test
// per sample. Audio thread; allocates nothing.

#include "ZoneVoiceExtension.h"

class VoiceModulators
{
public:
    static constexpr int updateInterval = 32;

    // Sets the modulators up for a note of `velocity` at `rate` Hz, at their
    // first values.
    void start(const ZoneVoiceSettings& settings, int velocity, float rate);

    bool isOn() const { return on; }
    bool movePitchOrLevel() const { return pitchOrLevel; }

    // One sample on; true when new values are out. The envelope is read only
    // then, so it moves a whole update's samples at once (into its release
    // when the note has been released by then).
    bool advance(bool released)
    {
        if (! on)
            return false;
        level += levelStep;
        if (--untilUpdate > 0)
            return false;
        stepEnvelope(released, updateInterval);
        update();
        return true;
    }

    // Samples from now to the next update, the last of them included (so
    // advance(n) with n at most this returns true only at the update).
    int samplesToUpdate() const { return untilUpdate > 1 ? untilUpdate : 1; }

    // `samples` samples on, as that many calls of advance(released), with the
    // level's glide added sample by sample as they add it.
    bool advance(int samples, bool released)
    {
        if (! on)
            return false;
        for (int i = 1; i < samples; ++i)
            level += levelStep;
        untilUpdate -= samples - 1;
        return advance(released);
    }

    float cutoffCents() const { return cutoff; }
    float pitchCents() const { return pitch; }
    float levelGain() const { return level; }
    float envelopeLevel() const { return envelope; }

private:
    // A triangle from 0 between -1 and 1, rising first, after its delay;
    // stepped once per update.
    struct Triangle
    {
        double delayLeft = 0.0; // samples
        float value = 0.0f, step = 0.0f;
        void start(const ZoneVoiceSettings::Lfo& lfo, float rate);
        void advance();
    };

    void stepEnvelope(bool released, double samples);
    void update();

    bool on = false, pitchOrLevel = false;
    float cutoff = 0.0f, pitch = 0.0f;
    float level = 1.0f, levelStep = 0.0f; // the level glides to each update's value over the next update's samples
    int untilUpdate = 0;

    // The modulation envelope, in samples and steps per sample.
    enum class Stage { delay, attack, hold, decay, sustain, release, done };
    Stage stage = Stage::done;
    float envelope = 0.0f;
    float attackDone = 0.0f;  // the share of the attack gone by
    double samplesLeft = 0.0; // of the delay or hold
    float attackStep = 1.0f, decayStep = 1.0f, releaseStep = 1.0f, sustainLevel = 1.0f, holdSamples = 0.0f;

    Triangle vibrato, modLfo;
    float envelopeToCutoff = 0.0f, envelopeToPitch = 0.0f, vibratoToPitch = 0.0f;
    float lfoToPitch = 0.0f, lfoToCutoff = 0.0f, lfoToLevelCb = 0.0f;
};
