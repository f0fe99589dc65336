/*
 * Describes the fields of three records as tables of name, byte offset and number kind, so that a
 * field can be looked up by its text name and its value moved in or out as a double. A caller
 * takes the table of its record, finds an entry with findRecordField and passes it with the
 * record's address to readRecordField or writeRecordField. An entry doesn't say which record it
 * belongs to, so it must be used only with the record type its table was made for.
 */
#include "RecordFields.h"

#include <cmath>
#include <cstring>

// The member's own name becomes the lookup name, so renaming a member in a record also renames its
// key. The kind must match the member's real type, because the copies below trust it for how many
// bytes to move.
#define INT(R, f) RecordField { #f, offsetof(R, f), RecordField::Kind::int32 }
#define UINT(R, f) RecordField { #f, offsetof(R, f), RecordField::Kind::uint32 }
#define FLOAT(R, f) RecordField { #f, offsetof(R, f), RecordField::Kind::float32 }
#define FRAME(R, f) RecordField { #f, offsetof(R, f), RecordField::Kind::uint64 }

const std::vector<RecordField>& instrumentRecordFields()
{
    using R = InstrumentRecord;
    // Built on the first call and kept until the program ends, so the entries that findRecordField
    // points to stay valid.
    static const std::vector<RecordField> fields {
        INT(R, streamBufferFrames), INT(R, storedStreamBufferFrames), INT(R, stream16Bit), INT(R, storedStream16Bit),
        INT(R, diskStreaming), INT(R, storedDiskStreaming), INT(R, voiceCount), INT(R, storedVoiceCount),
        INT(R, interpolation), INT(R, velocityCurve), INT(R, playMode), FLOAT(R, glideTimeMs), FLOAT(R, gainDb),
        FLOAT(R, pan), INT(R, lfoWaveform), INT(R, lfoTarget), INT(R, lfoDepthSource), FLOAT(R, lfoRateHz),
        FLOAT(R, lfoDepth), FLOAT(R, reverbSend), INT(R, velocityFloorDb), INT(R, velocityOffsetDb),
        INT(R, filterType), FLOAT(R, filterCutoff), UINT(R, colour), INT(R, outputClip), INT(R, distortionOn),
        FLOAT(R, distortionDrive), FLOAT(R, distortionGain), FLOAT(R, distortionMix), INT(R, fixedVelocity),
        INT(R, cabinetOn), INT(R, delayDivisionRight), INT(R, delayOn), FLOAT(R, delayTimeSec),
        INT(R, delayDivisionLeft), FLOAT(R, delayFeedback), FLOAT(R, delayMix), INT(R, chorusOn),
        FLOAT(R, chorusFrequency), FLOAT(R, chorusMod), FLOAT(R, chorusMix), INT(R, reverbOn), FLOAT(R, reverbSize),
        FLOAT(R, reverbDamping), FLOAT(R, reverbWidth), FLOAT(R, reverbMix),
    };
    return fields;
}

const std::vector<RecordField>& groupRecordFields()
{
    using R = GroupRecord;
    static const std::vector<RecordField> fields {
        INT(R, switchMode), INT(R, switchChannel), INT(R, switchNote), INT(R, switchController), INT(R, switchLow),
        INT(R, switchHigh), INT(R, switchProgram), INT(R, playback), FLOAT(R, attackScale), FLOAT(R, decayScale),
        FLOAT(R, sustainScale), FLOAT(R, releaseScale), INT(R, lowKey), INT(R, highKey), INT(R, highVelocity),
        INT(R, lowVelocity), INT(R, releaseTrigger), FLOAT(R, releaseDecayMs), FLOAT(R, groupGainDb),
        INT(R, disabled), INT(R, outputBus), FLOAT(R, groupPan), INT(R, active), FLOAT(R, tuneSemitones),
    };
    return fields;
}

const std::vector<RecordField>& zoneRecordFields()
{
    using R = ZoneRecord;
    static const std::vector<RecordField> fields {
        INT(R, rootKey), INT(R, lowKey), INT(R, highKey), INT(R, highVelocity), INT(R, lowVelocity),
        INT(R, loopMode), FRAME(R, sampleStart), FRAME(R, sampleEnd), FRAME(R, loopStart), FRAME(R, loopEnd),
        FLOAT(R, gainDb), FLOAT(R, pan), FLOAT(R, attackMs), FLOAT(R, decayMs), FLOAT(R, sustainDb),
        FLOAT(R, releaseMs), FLOAT(R, fineTuneCents), INT(R, fixedPitch), INT(R, velocityInsensitive),
        INT(R, cutGroup), INT(R, loopCrossfade),
    };
    return fields;
}

#undef INT
#undef UINT
#undef FLOAT
#undef FRAME

const RecordField* findRecordField(const std::vector<RecordField>& fields, const std::string& name)
{
    // Names must match exactly, case included; an unknown name gives null, which the caller has to
    // test for.
    for (const auto& field : fields)
        if (name == field.name)
            return &field;
    return nullptr;
}

double readRecordField(const void* record, const RecordField& field)
{
    // Offsets count bytes, so the record is addressed as bytes before the offset is added.
    const auto* at = static_cast<const uint8_t*>(record) + field.offset;
    switch (field.kind)
    {
        // Copying the bytes works at any alignment, which reading through a cast pointer would
        // not.
        case RecordField::Kind::int32: { int32_t v; std::memcpy(&v, at, 4); return v; }
        case RecordField::Kind::uint32: { uint32_t v; std::memcpy(&v, at, 4); return v; }
        case RecordField::Kind::float32: { float v; std::memcpy(&v, at, 4); return v; }
        // A double holds whole numbers exactly up to 2^53; a larger frame position may come back
        // rounded.
        case RecordField::Kind::uint64: { uint64_t v; std::memcpy(&v, at, 8); return (double) v; }
    }
    return 0.0;
}

void writeRecordField(void* record, const RecordField& field, double value)
{
    auto* at = static_cast<uint8_t*>(record) + field.offset;
    switch (field.kind)
    {
        // Rounds to the nearest whole number, halves away from zero: 2.5 is stored as 3 and -2.5
        // as -3. The value must be finite and within the field's range.
        case RecordField::Kind::int32: { const int32_t v = (int32_t) std::llround(value); std::memcpy(at, &v, 4); break; }
        // Rounding goes through a 64-bit integer, so the upper half of the range, up to
        // 4294967295, survives.
        case RecordField::Kind::uint32: { const uint32_t v = (uint32_t) std::llround(value); std::memcpy(at, &v, 4); break; }
        case RecordField::Kind::float32: { const float v = (float) value; std::memcpy(at, &v, 4); break; }
        case RecordField::Kind::uint64: { const uint64_t v = (uint64_t) std::llround(value); std::memcpy(at, &v, 8); break; }
    }
}
