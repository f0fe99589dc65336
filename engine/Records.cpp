/*
 * Fills instrument and group records with their starting values. Each function zeroes the whole
 * record and then assigns the fields, so anything not named starts at 0.
 */
#include "Records.h"

#include <cstring>

void setInstrumentDefaults(InstrumentRecord& r)
{
    // Clearing raw bytes requires the record to stay a plain structure without members that manage
    // memory.
    std::memset(&r, 0, sizeof r);

    // Engine setup: active and stored members alike.
    r.streamBufferFrames = r.storedStreamBufferFrames = 44100;
    // At 16 bits a voice needs 352,800 bytes of stream buffers, so the 32 voices stay far below
    // the limit in limitSetup().
    r.stream16Bit = r.storedStream16Bit = 1;
    r.diskStreaming = r.storedDiskStreaming = 1;
    r.voiceCount = r.storedVoiceCount = 32;

    r.interpolation = 2;
    r.velocityCurve = 0;
    r.playMode = PlayMode::poly;
    r.glideTimeMs = 0.0f;
    r.gainDb = 0.0f;
    r.pan = 0.0f;
    r.lfoWaveform = 0;
    r.lfoTarget = LfoTarget::pitch;
    r.lfoDepthSource = 1;
    r.lfoRateHz = 3.0f;
    r.lfoDepth = 0.0f;
    r.reverbSend = 0.0f;
    r.velocityFloorDb = -48;
    r.velocityOffsetDb = 0;
    r.filterType = 0;
    r.filterCutoff = 0.0f;
    r.colour = 0;
    r.outputClip = 1;
    r.distortionOn = 0;
    r.distortionDrive = 1.0f;
    r.distortionGain = 0.7f;
    r.distortionMix = 0.5f;
    r.fixedVelocity = 0;
    r.cabinetOn = 0;
    r.delayDivisionRight = 0;
    r.delayOn = 0;
    r.delayTimeSec = 0.25f;
    r.delayDivisionLeft = 0;
    r.delayFeedback = 0.01f;
    r.delayMix = 0.5f;
    r.chorusOn = 0;
    r.chorusFrequency = 0.5f;
    r.chorusMod = 0.5f;
    r.chorusMix = 0.5f;
    r.reverbOn = 0;
    r.reverbSize = 0.6f;
    r.reverbDamping = 1.0f;
    r.reverbWidth = 0.7f;
    r.reverbMix = 0.5f;
}

void setGroupDefaults(GroupRecord& r)
{
    // Leaves releaseTrigger at 0, so a new group sounds on note-on.
    std::memset(&r, 0, sizeof r);
    r.switchController = 1;
    r.lowKey = 0;
    r.highKey = 127;
    r.highVelocity = 127;
    r.lowVelocity = 0;
    r.attackScale = r.decayScale = r.sustainScale = r.releaseScale = 1.0f;
}
