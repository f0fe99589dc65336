/*
 * Forces the numeric fields of instrument, group and zone records into fixed ranges. Tables pair
 * each field with its limits, and one template applies them in place. The setup values are handled
 * separately, because the permitted voice count depends on the buffer length and sample format.
 */
#include "RecordLimits.h"

#include <algorithm>
#include <cmath>

namespace
{
template <typename Record>
struct FloatRange
{
    float Record::*field;
    float fallback;
    float lowest, highest;
};

// Has no fallback, unlike the float table: an integer always compares properly, so clamping is
// enough.
template <typename Record>
struct IntRange
{
    int32_t Record::*field;
    int32_t lowest, highest;
};

// The table lengths are deduced from the arrays, so a new row takes effect without a count to
// maintain.
template <typename Record, size_t F, size_t I>
void limit(Record& r, const FloatRange<Record> (&floats)[F], const IntRange<Record> (&ints)[I])
{
    for (const auto& range : floats)
    {
        float& value = r.*range.field;
        // The finite test has to come first, since a NaN fails both comparisons in clamp and would
        // pass through. The fallback serves only NaN and infinity: an infinite lfoRateHz becomes
        // 3, while 500 becomes 20.
        value = std::isfinite(value) ? std::clamp(value, range.lowest, range.highest) : range.fallback;
    }
    for (const auto& range : ints)
        r.*range.field = std::clamp(r.*range.field, range.lowest, range.highest);
}

using IR = InstrumentRecord;
// The second column repeats the values of setInstrumentDefaults(), so a changed default belongs in
// both places.
constexpr FloatRange<IR> instrumentFloats[] = {
    { &IR::glideTimeMs, 0.0f, 0.0f, 60000.0f },
    { &IR::gainDb, 0.0f, -60.0f, 6.0f },
    { &IR::pan, 0.0f, -1.0f, 1.0f },
    { &IR::lfoRateHz, 3.0f, 0.001f, 20.0f },
    { &IR::lfoDepth, 0.0f, 0.0f, 1.0f },
    { &IR::reverbSend, 0.0f, 0.0f, 1.0f },
    { &IR::filterCutoff, 0.0f, 0.0f, 1.0f },
    { &IR::distortionDrive, 1.0f, 0.0f, 1.0f },
    { &IR::distortionGain, 0.7f, 0.0f, 1.0f },
    { &IR::distortionMix, 0.5f, 0.0f, 1.0f },
    { &IR::delayTimeSec, 0.25f, 0.0f, 3600.0f },
    { &IR::delayFeedback, 0.01f, 0.0f, 1.0f },
    { &IR::delayMix, 0.5f, 0.0f, 1.0f },
    { &IR::chorusFrequency, 0.5f, 0.0f, 20.0f },
    { &IR::chorusMod, 0.5f, 0.0f, 1.0f },
    { &IR::chorusMix, 0.5f, 0.0f, 1.0f },
    { &IR::reverbSize, 0.6f, 0.0f, 1.0f },
    { &IR::reverbDamping, 1.0f, 0.0f, 1.0f },
    { &IR::reverbWidth, 0.7f, 0.0f, 1.0f },
    { &IR::reverbMix, 0.5f, 0.0f, 1.0f },
};
constexpr IntRange<IR> instrumentInts[] = {
    { &IR::velocityFloorDb, -60, 0 },
    { &IR::velocityOffsetDb, -30, 0 },
};

using GR = GroupRecord;
constexpr FloatRange<GR> groupFloats[] = {
    { &GR::attackScale, 1.0f, 0.0f, 1000.0f },
    { &GR::decayScale, 1.0f, 0.0f, 1000.0f },
    { &GR::sustainScale, 1.0f, 0.0f, 1000.0f },
    { &GR::releaseScale, 1.0f, 0.0f, 1000.0f },
    { &GR::releaseDecayMs, 0.0f, 0.0f, 3600000.0f },
    { &GR::groupGainDb, 0.0f, -144.0f, 24.0f },
    { &GR::groupPan, 0.0f, -2.0f, 2.0f },
    { &GR::tuneSemitones, 0.0f, -48.0f, 48.0f },
};
constexpr IntRange<GR> groupInts[] = {
    { &GR::switchChannel, 0, 15 },
    { &GR::outputBus, 0, 15 },
};

using ZR = ZoneRecord;
constexpr FloatRange<ZR> zoneFloats[] = {
    { &ZR::gainDb, 0.0f, -144.0f, 24.0f },
    { &ZR::pan, 0.0f, -1.0f, 1.0f },
    { &ZR::attackMs, 0.0f, 0.0f, 3600000.0f },
    { &ZR::decayMs, 0.0f, 0.0f, 3600000.0f },
    { &ZR::sustainDb, 0.0f, -144.0f, 0.0f },
    { &ZR::releaseMs, 100.0f, 0.0f, 3600000.0f },
    { &ZR::fineTuneCents, 0.0f, -9600.0f, 9600.0f },
};
constexpr IntRange<ZR> zoneInts[] = {
    { &ZR::rootKey, 0, 127 },
};

// bufferFrames must already be limited, because it ends up in a divisor.
int32_t limitVoices(int32_t voices, int32_t bufferFrames, bool streaming, bool int16)
{
    voices = std::clamp(voices, RecordLimits::minVoices, RecordLimits::maxVoices);
    if (! streaming)
        return voices;
    // Two stereo buffers of P frames per streaming voice.
    const int64_t bytesPerVoice = int64_t { 2 } * 2 * bufferFrames * (int16 ? 2 : 4);
    // The longest buffer, 262,144 frames of float, takes 4 MiB per voice, so 512 MiB allow 128
    // voices. At 44,100 frames of 16 bits the memory would hold 1521, and the limit of 1024
    // applies.
    return (int32_t) std::min<int64_t>(voices, std::max<int64_t>(1, RecordLimits::maxStreamBufferBytes / bytesPerVoice));
}
} // namespace

void limitSetup(InstrumentRecord& r)
{
    // Runs before both limitVoices() calls, which divide by a size derived from these lengths.
    for (int32_t* frames : { &r.streamBufferFrames, &r.storedStreamBufferFrames })
        *frames = std::clamp(*frames, RecordLimits::minStreamBufferFrames, RecordLimits::maxStreamBufferFrames);
    r.voiceCount = limitVoices(r.voiceCount, r.streamBufferFrames, r.diskStreaming != 0, r.stream16Bit != 0);
    r.storedVoiceCount = limitVoices(r.storedVoiceCount, r.storedStreamBufferFrames, r.storedDiskStreaming != 0,
                                     r.storedStream16Bit != 0);
}

void limitSettings(InstrumentRecord& r) { limit(r, instrumentFloats, instrumentInts); }
void limitGroupRecord(GroupRecord& r) { limit(r, groupFloats, groupInts); }
void limitZoneRecord(ZoneRecord& r) { limit(r, zoneFloats, zoneInts); }
