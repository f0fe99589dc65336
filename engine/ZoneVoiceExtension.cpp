#include "ZoneVoiceExtension.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr char tag[4] = { 'T', 'V', 'Z', 'X' };
constexpr uint32_t filterFlag = 1, exclusiveFlag = 2;

const uint8_t* extensionBytes(const ZoneRecord& record)
{
    return reinterpret_cast<const uint8_t*>(&record) + ZoneVoiceExtension::offset;
}

template <typename Value>
Value at(const uint8_t* bytes, size_t offset)
{
    Value v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

template <typename Value>
void put(uint8_t* bytes, size_t offset, Value v)
{
    std::memcpy(bytes + offset, &v, sizeof v);
}

float limited(float v, float low, float high, float otherwise)
{
    return std::isfinite(v) ? std::clamp(v, low, high) : otherwise;
}
} // namespace

bool ZoneVoiceSettings::operator==(const ZoneVoiceSettings& other) const
{
    return exclusiveKeepsLayers == other.exclusiveKeepsLayers && filter == other.filter && filterCutoffCents == other.filterCutoffCents
           && filterResonanceCb == other.filterResonanceCb && velocityToCutoffCents == other.velocityToCutoffCents
           && velocityToCutoffFromMiddle == other.velocityToCutoffFromMiddle && modEnvelope == other.modEnvelope
           && modEnvelopeToCutoffCents == other.modEnvelopeToCutoffCents;
}

namespace ZoneVoiceExtension
{
bool isTagged(const ZoneRecord& record)
{
    return std::memcmp(extensionBytes(record), tag, sizeof tag) == 0;
}

ZoneVoiceSettings read(const ZoneRecord& record)
{
    ZoneVoiceSettings s;
    if (! isTagged(record))
        return s;
    const uint8_t* bytes = extensionBytes(record);
    // A later version keeps version 1's fields where they are.
    if (at<uint32_t>(bytes, 4) < version)
        return s;
    const uint32_t flags = at<uint32_t>(bytes, 8);
    s.exclusiveKeepsLayers = (flags & exclusiveFlag) != 0;
    s.filter = (flags & filterFlag) != 0;
    if (s.filter)
    {
        s.filterCutoffCents = limited(at<float>(bytes, 12), 1500.0f, 13500.0f, 13500.0f);
        s.filterResonanceCb = limited(at<float>(bytes, 16), 0.0f, 960.0f, 0.0f);
        s.velocityToCutoffCents = limited(at<float>(bytes, 20), -12000.0f, 12000.0f, 0.0f);
        s.velocityToCutoffFromMiddle = at<uint32_t>(bytes, 24) != 0;
        constexpr float hour = 3600000.0f;
        auto& e = s.modEnvelope;
        e.delayMs = limited(at<float>(bytes, 28), 0.0f, hour, 0.0f);
        e.attackMs = limited(at<float>(bytes, 32), 0.0f, hour, 0.0f);
        e.holdMs = limited(at<float>(bytes, 36), 0.0f, hour, 0.0f);
        e.decayMs = limited(at<float>(bytes, 40), 0.0f, hour, 0.0f);
        e.sustain = limited(at<float>(bytes, 44), 0.0f, 1.0f, 1.0f);
        e.releaseMs = limited(at<float>(bytes, 48), 0.0f, hour, 0.0f);
        s.modEnvelopeToCutoffCents = limited(at<float>(bytes, 52), -12000.0f, 12000.0f, 0.0f);
    }
    return s;
}

void write(ZoneRecord& record, const ZoneVoiceSettings& settings)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record) + offset;
    std::memset(bytes, 0, sizeof record.reserved100);
    if (! settings.filter && ! settings.exclusiveKeepsLayers)
        return;
    std::memcpy(bytes, tag, sizeof tag);
    put<uint32_t>(bytes, 4, version);
    put<uint32_t>(bytes, 8, (settings.filter ? filterFlag : 0u) | (settings.exclusiveKeepsLayers ? exclusiveFlag : 0u));
    if (! settings.filter)
        return;
    put<float>(bytes, 12, settings.filterCutoffCents);
    put<float>(bytes, 16, settings.filterResonanceCb);
    put<float>(bytes, 20, settings.velocityToCutoffCents);
    put<uint32_t>(bytes, 24, settings.velocityToCutoffFromMiddle ? 1u : 0u);
    const auto& e = settings.modEnvelope;
    size_t at = 28;
    for (const float v : { e.delayMs, e.attackMs, e.holdMs, e.decayMs, e.sustain, e.releaseMs, settings.modEnvelopeToCutoffCents })
    {
        put<float>(bytes, at, v);
        at += 4;
    }
}
} // namespace ZoneVoiceExtension
