#pragma once

// The three fixed-size records shared byte for byte by the instrument file, the
// in-memory model and the plug-in state. Packed, little-endian, every field 4
// bytes wide except the four 64-bit frame positions of a zone. Reserved bytes are
// carried as read and ignored; a new record has them zero.

#include <cstdint>
#include <cstddef>

#pragma pack(push, 1)

struct InstrumentRecord
{
    int32_t  streamBufferFrames;        // 0   stream buffer length P (frames)
    int32_t  storedStreamBufferFrames;  // 4   copied to streamBufferFrames by a load
    int32_t  stream16Bit;               // 8   sample memory holds 16-bit integers
    int32_t  storedStream16Bit;         // 12
    int32_t  diskStreaming;             // 16  stream samples from disk
    int32_t  storedDiskStreaming;       // 20
    int32_t  voiceCount;                // 24  voices in the pool (at least 1)
    int32_t  storedVoiceCount;          // 28
    int32_t  interpolation;             // 32  Low, Mid, High
    int32_t  velocityCurve;             // 36  Normal, Weak, Strong
    int32_t  playMode;                  // 40  Poly, Mono, Legato
    float    glideTimeMs;               // 44
    float    gainDb;                    // 48  master gain, -60 ... +6
    float    pan;                       // 52  master pan, -1 ... +1
    int32_t  lfoWaveform;               // 56  Triangle, Sin, Saw, Square, Exponent
    int32_t  lfoTarget;                 // 60  None, Pitch, Expression, Pan
    int32_t  lfoDepthSource;            // 64  None, Mod Wheel, After Touch, Velocity
    float    lfoRateHz;                 // 68
    float    lfoDepth;                  // 72
    float    reverbSend;                // 76
    int32_t  velocityFloorDb;           // 80
    int32_t  velocityOffsetDb;          // 84
    uint8_t  reserved88[4];             // 88
    int32_t  filterType;                // 92  None, Low Pass, High Pass
    float    filterCutoff;              // 96  0 ... 1
    uint32_t colour;                    // 100 ARGB
    int32_t  outputClip;                // 104
    int32_t  distortionOn;              // 108
    float    distortionDrive;           // 112
    float    distortionGain;            // 116
    float    distortionMix;             // 120
    int32_t  fixedVelocity;             // 124
    int32_t  cabinetOn;                 // 128
    int32_t  delayDivisionRight;        // 132
    int32_t  delayOn;                   // 136
    float    delayTimeSec;              // 140
    int32_t  delayDivisionLeft;         // 144
    float    delayFeedback;             // 148
    float    delayMix;                  // 152
    int32_t  chorusOn;                  // 156
    float    chorusFrequency;           // 160
    float    chorusMod;                 // 164
    float    chorusMix;                 // 168
    int32_t  reverbOn;                  // 172
    float    reverbSize;                // 176
    float    reverbDamping;             // 180
    float    reverbWidth;               // 184
    float    reverbMix;                 // 188
    uint8_t  reserved192[400];          // 192
};

struct GroupRecord
{
    int32_t switchMode;        // 0   Always, Channel, Note, Controller, Program, Manual
    int32_t switchChannel;     // 4
    int32_t switchNote;        // 8
    int32_t switchController;  // 12
    int32_t switchLow;         // 16
    int32_t switchHigh;        // 20
    int32_t switchProgram;     // 24
    int32_t playback;          // 28  Stack, Round Robin, Random Robin, Total Random
    float   attackScale;       // 32
    float   decayScale;        // 36
    float   sustainScale;      // 40
    float   releaseScale;      // 44
    int32_t lowKey;            // 48
    int32_t highKey;           // 52
    int32_t highVelocity;      // 56
    int32_t lowVelocity;       // 60
    int32_t releaseTrigger;    // 64
    float   releaseDecayMs;    // 68
    float   groupGainDb;       // 72
    int32_t disabled;          // 76
    int32_t outputBus;         // 80  0 = main only, 1 ... 15 = also aux pair k
    float   groupPan;          // 84
    int32_t active;            // 88
    float   tuneSemitones;     // 92
    uint8_t reserved96[484];   // 96
};

struct ZoneRecord
{
    int32_t  rootKey;              // 0
    int32_t  lowKey;               // 4
    int32_t  highKey;              // 8
    int32_t  highVelocity;         // 12
    int32_t  lowVelocity;          // 16
    int32_t  loopMode;             // 20  0 play once, 1 one-shot, 2 loop
    uint64_t sampleStart;          // 24
    uint64_t sampleEnd;            // 32
    uint64_t loopStart;            // 40
    uint64_t loopEnd;              // 48
    float    gainDb;               // 56
    float    pan;                  // 60
    float    attackMs;             // 64
    float    decayMs;              // 68
    float    sustainDb;            // 72
    float    releaseMs;            // 76
    float    fineTuneCents;        // 80
    int32_t  fixedPitch;           // 84
    int32_t  velocityInsensitive;  // 88
    int32_t  cutGroup;             // 92
    int32_t  loopCrossfade;        // 96  0 none, 1 4800, 2 9600, 3 48000 frames
    uint8_t  reserved100[508];     // 100
};

#pragma pack(pop)

static_assert(sizeof(InstrumentRecord) == 592, "InstrumentRecord must be 592 bytes");
static_assert(sizeof(GroupRecord) == 580, "GroupRecord must be 580 bytes");
static_assert(sizeof(ZoneRecord) == 608, "ZoneRecord must be 608 bytes");

// Records are copied as raw bytes: that is only correct on a little-endian machine.
static_assert(static_cast<uint8_t>(static_cast<uint16_t>(1)) == 1);

// Enumerations as stored in the records (0-based option indices).
namespace PlayMode { enum : int32_t { poly = 0, mono = 1, legato = 2 }; }
namespace SwitchMode { enum : int32_t { always = 0, channel = 1, note = 2, controller = 3, program = 4, manual = 5 }; }
namespace Playback { enum : int32_t { stack = 0, roundRobin = 1, randomRobin = 2, totalRandom = 3 }; }
namespace LfoTarget { enum : int32_t { none = 0, pitch = 1, expression = 2, pan = 3 }; }
namespace LoopMode { enum : int32_t { playOnce = 0, oneShot = 1, loop = 2 }; }

// The defaults of a new instrument and a new group.
void setInstrumentDefaults(InstrumentRecord& record);
void setGroupDefaults(GroupRecord& record);
