#pragma once

// The ranges the engine can play with. Records arrive from instrument files and
// saved host states made on other machines; every record image taken in passes
// through these functions once, so the code that uses a field can rely on it:
// a non-finite float takes the field's default, and fields used as a count, an
// index, a divisor or in integer arithmetic are limited to their range.
//
// | field                                   | range                         |
// |-----------------------------------------|-------------------------------|
// | streamBufferFrames (active and stored)  | 1024 ... 262,144 frames       |
// | voiceCount (active and stored)          | 1 ... 1024, and for a streaming |
// |                                         | pool at most what fits 512 MiB of |
// |                                         | stream buffers                |
// | glideTimeMs                             | 0 ... 60,000                  |
// | gainDb                                  | -60 ... +6                    |
// | pan                                     | -1 ... +1                     |
// | lfoRateHz                               | 0.001 ... 20                  |
// | velocityFloorDb / velocityOffsetDb      | -60 ... 0 / -30 ... 0         |
// | delayTimeSec                            | 0 ... 3600 (above 8 s ignored as before) |
// | chorusFrequency                         | 0 ... 20 Hz                   |
// | other instrument floats (depths, mixes, |                               |
// | cutoff, drive, reverb, chorus)          | 0 ... 1                       |
// | group switchChannel                     | 0 ... 15                      |
// | group outputBus                         | 0 ... 15                      |
// | group scales                            | 0 ... 1000                    |
// | group releaseDecayMs                    | 0 ... 3,600,000               |
// | group groupGainDb / groupPan            | -144 ... +24 / -2 ... +2      |
// | group tuneSemitones                     | -48 ... +48                   |
// | zone rootKey                            | 0 ... 127                     |
// | zone gainDb / pan / sustainDb           | -144 ... +24 / -1 ... +1 / -144 ... 0 |
// | zone attack, decay, release (ms)        | 0 ... 3,600,000               |
// | zone fineTuneCents                      | -9600 ... +9600               |
//
// Enumerations keep their values: every reader of one already treats an
// unknown option in a defined way.

#include "Records.h"

#include <cstdint>

namespace RecordLimits
{
inline constexpr int32_t minStreamBufferFrames = 1024;
inline constexpr int32_t maxStreamBufferFrames = 262144;
inline constexpr int32_t minVoices = 1;
inline constexpr int32_t maxVoices = 1024;
inline constexpr int64_t maxStreamBufferBytes = int64_t { 512 } << 20;
} // namespace RecordLimits

// The engine setup values (stream buffer length, voice count) of both the
// active and the stored members.
void limitSetup(InstrumentRecord& record);

// Everything but the setup values.
void limitSettings(InstrumentRecord& record);
void limitGroupRecord(GroupRecord& record);
void limitZoneRecord(ZoneRecord& record);
