// The records are copied byte for byte to and from files and saved projects:
// every field must sit at its documented offset.

#include "Records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace
{
// Pins down the memory layout and the default values of the instrument, group and zone records.
// Each table row pairs the offset a field must have with the one the compiler gave it, and one
// template compares the rows of a table. The total sizes and the offsets of the reserved bytes are
// checked apart, because the rows cover named fields alone. Defaults are tested on memory filled
// with a non-zero pattern, so that a value the setter forgot cannot pass as zero.
struct FieldPlace
{
    const char* name;
    size_t expected;
    size_t actual;
    size_t size;
};

// Names the field once and derives the rest, so the text in a failure message cannot drift from
// the field measured. FIELD(ZoneRecord, sampleEnd, 32) becomes "sampleEnd", 32, the real offset
// and the field's size; sizeof on a member needs no object.
#define FIELD(Record, field, offset) FieldPlace { #field, offset, offsetof(Record, field), sizeof(Record::field) }

// Rows are four bytes apart except between 84 and 92, where the four bytes at 88 have no row. The
// last row starts at 188 and so ends at 192, where reserved192 must begin.
const FieldPlace instrumentFields[] = {
    FIELD(InstrumentRecord, streamBufferFrames, 0), FIELD(InstrumentRecord, storedStreamBufferFrames, 4),
    FIELD(InstrumentRecord, stream16Bit, 8), FIELD(InstrumentRecord, storedStream16Bit, 12),
    FIELD(InstrumentRecord, diskStreaming, 16), FIELD(InstrumentRecord, storedDiskStreaming, 20),
    FIELD(InstrumentRecord, voiceCount, 24), FIELD(InstrumentRecord, storedVoiceCount, 28),
    FIELD(InstrumentRecord, interpolation, 32), FIELD(InstrumentRecord, velocityCurve, 36),
    FIELD(InstrumentRecord, playMode, 40), FIELD(InstrumentRecord, glideTimeMs, 44),
    FIELD(InstrumentRecord, gainDb, 48), FIELD(InstrumentRecord, pan, 52),
    FIELD(InstrumentRecord, lfoWaveform, 56), FIELD(InstrumentRecord, lfoTarget, 60),
    FIELD(InstrumentRecord, lfoDepthSource, 64), FIELD(InstrumentRecord, lfoRateHz, 68),
    FIELD(InstrumentRecord, lfoDepth, 72), FIELD(InstrumentRecord, reverbSend, 76),
    FIELD(InstrumentRecord, velocityFloorDb, 80), FIELD(InstrumentRecord, velocityOffsetDb, 84),
    FIELD(InstrumentRecord, filterType, 92), FIELD(InstrumentRecord, filterCutoff, 96),
    FIELD(InstrumentRecord, colour, 100), FIELD(InstrumentRecord, outputClip, 104),
    FIELD(InstrumentRecord, distortionOn, 108), FIELD(InstrumentRecord, distortionDrive, 112),
    FIELD(InstrumentRecord, distortionGain, 116), FIELD(InstrumentRecord, distortionMix, 120),
    FIELD(InstrumentRecord, fixedVelocity, 124), FIELD(InstrumentRecord, cabinetOn, 128),
    FIELD(InstrumentRecord, delayDivisionRight, 132), FIELD(InstrumentRecord, delayOn, 136),
    FIELD(InstrumentRecord, delayTimeSec, 140), FIELD(InstrumentRecord, delayDivisionLeft, 144),
    FIELD(InstrumentRecord, delayFeedback, 148), FIELD(InstrumentRecord, delayMix, 152),
    FIELD(InstrumentRecord, chorusOn, 156), FIELD(InstrumentRecord, chorusFrequency, 160),
    FIELD(InstrumentRecord, chorusMod, 164), FIELD(InstrumentRecord, chorusMix, 168),
    FIELD(InstrumentRecord, reverbOn, 172), FIELD(InstrumentRecord, reverbSize, 176),
    FIELD(InstrumentRecord, reverbDamping, 180), FIELD(InstrumentRecord, reverbWidth, 184),
    FIELD(InstrumentRecord, reverbMix, 188),
};

// No gaps here: 0 to 92 in steps of four. The key limits are stored low first but the velocity
// limits high first, in zones too; putting them in the same order would exchange the velocity
// limits of existing files.
const FieldPlace groupFields[] = {
    FIELD(GroupRecord, switchMode, 0), FIELD(GroupRecord, switchChannel, 4), FIELD(GroupRecord, switchNote, 8),
    FIELD(GroupRecord, switchController, 12), FIELD(GroupRecord, switchLow, 16), FIELD(GroupRecord, switchHigh, 20),
    FIELD(GroupRecord, switchProgram, 24), FIELD(GroupRecord, playback, 28), FIELD(GroupRecord, attackScale, 32),
    FIELD(GroupRecord, decayScale, 36), FIELD(GroupRecord, sustainScale, 40), FIELD(GroupRecord, releaseScale, 44),
    FIELD(GroupRecord, lowKey, 48), FIELD(GroupRecord, highKey, 52), FIELD(GroupRecord, highVelocity, 56),
    FIELD(GroupRecord, lowVelocity, 60), FIELD(GroupRecord, releaseTrigger, 64), FIELD(GroupRecord, releaseDecayMs, 68),
    FIELD(GroupRecord, groupGainDb, 72), FIELD(GroupRecord, disabled, 76), FIELD(GroupRecord, outputBus, 80),
    FIELD(GroupRecord, groupPan, 84), FIELD(GroupRecord, active, 88), FIELD(GroupRecord, tuneSemitones, 92),
};

// Row order matters in this table, since the 64-bit fields are picked by index: sampleStart must
// stay row 6 and loopEnd row 9. A row added before them means changing the call of expectPlaces as
// well.
const FieldPlace zoneFields[] = {
    FIELD(ZoneRecord, rootKey, 0), FIELD(ZoneRecord, lowKey, 4), FIELD(ZoneRecord, highKey, 8),
    FIELD(ZoneRecord, highVelocity, 12), FIELD(ZoneRecord, lowVelocity, 16), FIELD(ZoneRecord, loopMode, 20),
    FIELD(ZoneRecord, sampleStart, 24), FIELD(ZoneRecord, sampleEnd, 32), FIELD(ZoneRecord, loopStart, 40),
    FIELD(ZoneRecord, loopEnd, 48), FIELD(ZoneRecord, gainDb, 56), FIELD(ZoneRecord, pan, 60),
    FIELD(ZoneRecord, attackMs, 64), FIELD(ZoneRecord, decayMs, 68), FIELD(ZoneRecord, sustainDb, 72),
    FIELD(ZoneRecord, releaseMs, 76), FIELD(ZoneRecord, fineTuneCents, 80), FIELD(ZoneRecord, fixedPitch, 84),
    FIELD(ZoneRecord, velocityInsensitive, 88), FIELD(ZoneRecord, cutGroup, 92), FIELD(ZoneRecord, loopCrossfade, 96),
};

#undef FIELD

// N comes from the array itself, so a new row is checked without further edits. With the default
// arguments the range of 64-bit rows is empty and each field must be four bytes wide.
template <size_t N>
void expectPlaces(const FieldPlace (&fields)[N], size_t firstFrameField = 0, size_t frameFieldCount = 0)
{
    for (size_t i = 0; i < N; ++i)
    {
        // One inserted field shifts all that follow it, so of a run of failures the first names
        // the place to look.
        EXPECT_EQ(fields[i].actual, fields[i].expected) << fields[i].name;
        const bool isFramePosition = i >= firstFrameField && i < firstFrameField + frameFieldCount;
        EXPECT_EQ(fields[i].size, isFramePosition ? 8u : 4u) << fields[i].name;
    }
}
} // namespace

TEST(Records, SizesMatchTheFileFormat)
{
    // A change in the length of the reserved bytes can leave the field offsets right and still
    // alter how many bytes a record takes in a file; this catches it.
    EXPECT_EQ(sizeof(InstrumentRecord), 592u);
    EXPECT_EQ(sizeof(GroupRecord), 580u);
    EXPECT_EQ(sizeof(ZoneRecord), 608u);
}

TEST(Records, EveryFieldSitsAtItsOffset)
{
    expectPlaces(instrumentFields);
    expectPlaces(groupFields);
    expectPlaces(zoneFields, 6, 4); // sampleStart ... loopEnd are 64-bit
    EXPECT_EQ(offsetof(InstrumentRecord, reserved192), 192u);
    EXPECT_EQ(offsetof(GroupRecord, reserved96), 96u);
    EXPECT_EQ(offsetof(ZoneRecord, reserved100), 100u);
}

TEST(Records, DefaultsOfANewInstrumentAndGroup)
{
    InstrumentRecord r;
    // An int the setter skips would read as 0xABABABAB and fail below, whereas fresh stack memory
    // might happen to hold the expected value.
    std::memset(&r, 0xAB, sizeof r);
    setInstrumentDefaults(r);
    EXPECT_EQ(r.streamBufferFrames, 44100);
    EXPECT_EQ(r.storedStreamBufferFrames, 44100);
    EXPECT_EQ(r.stream16Bit, 1);
    EXPECT_EQ(r.diskStreaming, 1);
    EXPECT_EQ(r.voiceCount, 32);
    EXPECT_EQ(r.storedVoiceCount, 32);
    EXPECT_EQ(r.interpolation, 2);
    EXPECT_EQ(r.lfoTarget, 1);
    EXPECT_EQ(r.lfoDepthSource, 1);
    EXPECT_FLOAT_EQ(r.lfoRateHz, 3.0f);
    EXPECT_EQ(r.velocityFloorDb, -48);
    EXPECT_EQ(r.outputClip, 1);
    EXPECT_FLOAT_EQ(r.distortionDrive, 1.0f);
    EXPECT_FLOAT_EQ(r.distortionGain, 0.7f);
    EXPECT_FLOAT_EQ(r.delayTimeSec, 0.25f);
    EXPECT_FLOAT_EQ(r.delayFeedback, 0.01f);
    EXPECT_FLOAT_EQ(r.reverbSize, 0.6f);
    EXPECT_FLOAT_EQ(r.reverbDamping, 1.0f);
    EXPECT_FLOAT_EQ(r.reverbWidth, 0.7f);
    EXPECT_FLOAT_EQ(r.reverbMix, 0.5f);
    for (uint8_t b : r.reserved192)
        ASSERT_EQ(b, 0);
    for (uint8_t b : r.reserved88)
        ASSERT_EQ(b, 0);

    GroupRecord g;
    std::memset(&g, 0xCD, sizeof g);
    setGroupDefaults(g);
    EXPECT_EQ(g.switchMode, 0);
    EXPECT_EQ(g.switchController, 1);
    // Clearing the group to zero is not enough: the upper limits must be 127 and the scales 1.
    EXPECT_EQ(g.highKey, 127);
    EXPECT_EQ(g.highVelocity, 127);
    EXPECT_EQ(g.lowVelocity, 0);
    EXPECT_FLOAT_EQ(g.attackScale, 1.0f);
    EXPECT_FLOAT_EQ(g.releaseScale, 1.0f);
    EXPECT_EQ(g.active, 0);
    for (uint8_t b : g.reserved96)
        ASSERT_EQ(b, 0);
}
