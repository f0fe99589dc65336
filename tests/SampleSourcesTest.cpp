// Sample sources: WAV parsing and conversion, embedded blocks, and what a zone
// makes of them (defaults, clamping, loop unrolling with crossfades).

#include "Fixtures.h"
#include "KEmbeddedSoundFile.h"
#include "KInstrument.h"
#include "KWaveFile.h"
#include "Zone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Writes small sound files into a scratch folder, reads them back through the sample sources and
// zones, and compares the result with values worked out in the tests. The first tests cover the
// two sources: KWaveFile for WAV files and KEmbeddedSoundFile for blocks inside a larger file. The
// zone tests mostly use counting WAVs, whose samples hold their own frame number, so a value
// fetched from a zone tells which source frame it came from. Points written to a zone's record
// take effect with validateAndPreload, which corrects them and fills the first buffer.
const std::vector<double> knownSamples { 0.5, -0.25, 0.999, -1.0, 0.0, 0.123456, -0.654321, 0.75 };

// 8-bit WAV samples are unsigned around 128, so 0 gives -1.0 and 192 gives 0.5. 24-bit values are
// moved to the top of a 32-bit range first: -8388608 * 256 / 2147483648 is -1.0.
double expectedFloat(int64_t stored, int bits)
{
    switch (bits)
    {
        case 8: return (stored - 128) / 128.0;
        case 16: return stored / 32768.0;
        case 24: return (double) (stored * 256) / 2147483648.0;
        default: return stored / 2147483648.0;
    }
}

// The wider formats are cut toward zero by the cast, which differs from a right shift for negative
// values: 24-bit -300 is -1.17 in 16-bit steps and becomes -1, where a shift by eight would give
// -2. The largest 24-bit value, 8388607, gives 32767.99 and so still fits as 32767.
int16_t expectedInt16(int64_t stored, int bits)
{
    switch (bits)
    {
        case 8: return (int16_t) ((stored - 128) * 256);
        case 16: return (int16_t) stored;
        case 24: return (int16_t) ((double) (stored * 256) / 2147483648.0 * 32768.0);
        default: return (int16_t) ((double) stored / 2147483648.0 * 32768.0);
    }
}
} // namespace

TEST(WaveFile, ReadsEveryWidthAndChannelCountIntoBothStorageKinds)
{
    ScratchFolder scratch;
    for (int bits : { 8, 16, 24, 32 })
        for (int channels : { 1, 2 })
            for (int formatSize : { 16, 18, 20 })
            {
                SCOPED_TRACE("bits " + std::to_string(bits) + " channels " + std::to_string(channels) + " fmt " + std::to_string(formatSize));
                WavDescription d;
                d.channels = channels;
                d.bitsPerSample = bits;
                // The rate differs for each width, so one left over or assumed by the reader would
                // show.
                d.sampleRate = 44100 + bits;
                // The format chunk may be longer than its 16 basic bytes; a reader that ignored
                // the stated size would look for the next chunk in the wrong place.
                d.formatChunkSize = formatSize;
                d.samples = knownSamples;
                const auto path = scratch.path("w.wav");
                ASSERT_TRUE(writeWav(path, d));

                KWaveFile wav;
                ASSERT_TRUE(wav.open(path, nullptr, 0));
                EXPECT_EQ(wav.channels(), channels);
                EXPECT_EQ(wav.sampleRate(), 44100 + bits);
                EXPECT_EQ(wav.bytesPerSample(), bits / 8);
                const uint64_t frames = knownSamples.size() / (size_t) channels;
                ASSERT_EQ(wav.frameCount(), frames);

                // Room for the two extra frames asked for below, which are four floats in stereo.
                // The filler 7.0 lies outside the range of samples, so anything written past the
                // data shows.
                std::vector<float> floats(knownSamples.size() + 4, 7.0f);
                EXPECT_EQ(wav.readFloat(floats.data(), frames + 2), frames); // stops at the end of the data
                wav.seek(0);
                std::vector<int16_t> shorts(knownSamples.size(), 0);
                EXPECT_EQ(wav.readInt16(shorts.data(), frames), frames);
                for (size_t i = 0; i < knownSamples.size(); ++i)
                {
                    // The stored integer is taken at the file's own width, so the expected value
                    // includes the precision lost in writing.
                    const int64_t stored = wavSampleValue(knownSamples[i], bits);
                    EXPECT_FLOAT_EQ(floats[i], (float) expectedFloat(stored, bits)) << i;
                    EXPECT_EQ(shorts[i], expectedInt16(stored, bits)) << i;
                }
                EXPECT_EQ(floats[knownSamples.size()], 7.0f);
            }
}

TEST(WaveFile, TwentyFourBitMinimumAndThirtyTwoBitIntoSixteen)
{
    ScratchFolder scratch;
    WavDescription d;
    d.bitsPerSample = 24;
    // The lowest 24-bit value has only its sign bit set; without sign extension it would come back
    // as +1.0.
    d.samples = { -1.0 };
    ASSERT_TRUE(writeWav(scratch.path("a.wav"), d));
    KWaveFile wav;
    ASSERT_TRUE(wav.open(scratch.path("a.wav"), nullptr, 0));
    float value = 0.0f;
    ASSERT_EQ(wav.readFloat(&value, 1), 1u);
    EXPECT_EQ(value, -1.0f); // bytes 00 00 80

    // 32-bit values v become v / 65536, truncated toward zero.
    WavDescription wide;
    wide.bitsPerSample = 32;
    // 70000 / 65536 is 1.07, so the pair must become 1 and -1; rounding down would turn the second
    // into -2.
    wide.samples = { 70000.0 / 2147483648.0, -70000.0 / 2147483648.0 };
    ASSERT_TRUE(writeWav(scratch.path("b.wav"), wide));
    KWaveFile wideFile;
    ASSERT_TRUE(wideFile.open(scratch.path("b.wav"), nullptr, 0));
    int16_t values[2] = {};
    ASSERT_EQ(wideFile.readInt16(values, 2), 2u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], -1);
}

TEST(WaveFile, SamplerCuePadAndUnknownChunks)
{
    ScratchFolder scratch;
    struct Case
    {
        const char* name;
        std::vector<WavLoop> loops;
        bool sampler;
        uint32_t unity;
        int expectedRoot;
    };
    // Without a sampler chunk the unity note is not in the file and the root reads 0, not 60. A
    // unity note of 200 is held to 127.
    for (const Case& c : { Case { "no smpl", {}, false, 60, 0 }, Case { "no loops", {}, true, 72, 72 },
                           Case { "one loop", { { 2, 6 } }, true, 48, 48 },
                           Case { "two loops use the first", { { 1, 5 }, { 3, 7 } }, true, 50, 50 },
                           Case { "unity above the MIDI range", { { 1, 5 } }, true, 200, 127 } })
    {
        SCOPED_TRACE(c.name);
        WavDescription d = countingWav(8);
        d.hasSampler = c.sampler;
        d.unityNote = c.unity;
        d.loops = c.loops;
        // Cue points are markers, not loops, and must not make hasLoop true.
        d.cuePoints = 2;
        d.chunksBeforeData.push_back({ "inst", { 60, 0, 0, 0, 0, 127, 127 } }); // 7 bytes + pad
        d.chunksBeforeData.push_back({ "junk", { 1, 2, 3 } });                  // odd, padded
        // As 16-bit samples these bytes would read 32639, far from the counting values 0 to 7.
        d.chunksAfterData.push_back({ "LIST", std::vector<uint8_t>(16, 0x7f) });
        ASSERT_TRUE(writeWav(scratch.path("s.wav"), d));

        KWaveFile wav;
        ASSERT_TRUE(wav.open(scratch.path("s.wav"), nullptr, 0));
        EXPECT_EQ(wav.frameCount(), 8u);
        EXPECT_EQ(wav.hasSampleChunk(), c.sampler);
        EXPECT_EQ(wav.hasLoop(), ! c.loops.empty());
        EXPECT_EQ(wav.rootKey(), c.expectedRoot);
        if (! c.loops.empty())
        {
            EXPECT_EQ(wav.loopStart(), c.loops[0].start);
            EXPECT_EQ(wav.loopEnd(), c.loops[0].end);
        }
        // Reading past the data never returns the bytes of the chunk after it.
        std::vector<int16_t> values(20, -1);
        EXPECT_EQ(wav.readInt16(values.data(), 20), 8u);
        EXPECT_EQ(values[7], (int16_t) 7);
        EXPECT_EQ(values[8], -1);
    }
}

TEST(WaveFile, RefusesWhatItCannotPlay)
{
    ScratchFolder scratch;
    // Returns true when open fails, and checks as well that the failed object does not claim to be
    // open. The same file is overwritten for each attempt.
    auto refused = [&](const std::vector<uint8_t>& bytes)
    {
        writeFileBytes(scratch.path("bad.wav"), bytes);
        KWaveFile wav;
        const bool opened = wav.open(scratch.path("bad.wav"), nullptr, 0);
        EXPECT_FALSE(wav.isOpen());
        return ! opened;
    };

    WavDescription floatFormat = countingWav(4);
    // Tag 3 marks IEEE float samples; the source takes integer PCM.
    floatFormat.formatTag = 3;
    EXPECT_TRUE(refused(makeWav(floatFormat)));

    WavDescription threeChannels = countingWav(4);
    threeChannels.channels = 3;
    EXPECT_TRUE(refused(makeWav(threeChannels)));

    auto notRiff = makeWav(countingWav(4));
    notRiff[0] = 'X';
    EXPECT_TRUE(refused(notRiff));

    auto notWave = makeWav(countingWav(4));
    notWave[8] = 'X';
    EXPECT_TRUE(refused(notWave));

    // Data before the format chunk: swap the two chunks.
    WavDescription plain = countingWav(4);
    auto bytes = makeWav(plain);
    // The RIFF header takes 12 bytes and the format chunk 8 + 16, so the data chunk starts at 36.
    // Swapping whole chunks keeps the file length, leaving their order as the one thing wrong.
    const std::vector<uint8_t> fmtChunk(bytes.begin() + 12, bytes.begin() + 12 + 24);
    const std::vector<uint8_t> dataChunk(bytes.begin() + 36, bytes.end());
    std::vector<uint8_t> swapped(bytes.begin(), bytes.begin() + 12);
    swapped.insert(swapped.end(), dataChunk.begin(), dataChunk.end());
    swapped.insert(swapped.end(), fmtChunk.begin(), fmtChunk.end());
    EXPECT_TRUE(refused(swapped));

    KWaveFile missing;
    EXPECT_FALSE(missing.open(scratch.path("missing.wav"), nullptr, 0));
    // The count is shared by all KWaveFile objects, so a refused file whose handle stayed open
    // would show here.
    EXPECT_EQ(KWaveFile::openCount(), 0);
}

TEST(EmbeddedSoundFile, ReadsBlocksAndRefusesBadHeaders)
{
    ScratchFolder scratch;
    const auto wavPath = writeCountingWav(scratch, "c.wav", 10, 2);

    // A block written by the source itself, after 5 unrelated bytes.
    const auto blockFile = scratch.path("blocks.bin");
    std::FILE* out = std::fopen(blockFile.c_str(), "wb");
    std::fwrite("12345", 1, 5, out);
    KWaveFile wav;
    ASSERT_TRUE(wav.open(wavPath, nullptr, 0));
    ASSERT_TRUE(wav.writeEmbedded(out, 2));
    std::fwrite("TAIL", 1, 4, out);
    std::fclose(out);

    std::FILE* in = std::fopen(blockFile.c_str(), "rb");
    KEmbeddedSoundFile block;
    // The block starts at byte 5, after the unrelated bytes. The test opened this handle and
    // closes it itself further down.
    ASSERT_TRUE(block.open({}, in, 5));
    EXPECT_EQ(block.channels(), 2);
    EXPECT_EQ(block.frameCount(), 10u);
    EXPECT_EQ(block.sampleRate(), 48000);
    EXPECT_EQ(block.dataSize(), 24u + 10 * 2 * 2);
    block.seek(3);
    float frames[40] = {};
    EXPECT_EQ(block.readFloat(frames, 20), 7u); // stops at the block's end, not at "TAIL"
    EXPECT_FLOAT_EQ(frames[0], 3.0f / 32768.0f);
    EXPECT_FLOAT_EQ(frames[1], -3.0f / 32768.0f);
    // Seven stereo frames fill indices 0 to 13, so this is the right channel of source frame 9,
    // stored as the negated frame number.
    EXPECT_FLOAT_EQ(frames[13], -9.0f / 32768.0f);
    block.seek(9);
    int16_t last[2] = {};
    EXPECT_EQ(block.readInt16(last, 1), 1u);
    EXPECT_EQ(last[0], 9);

    KEmbeddedSoundFile noFile;
    EXPECT_FALSE(noFile.open({}, nullptr, 0));
    std::fclose(in);

    // Headers that describe no valid block.
    struct Case { int32_t bytes, channels; int64_t frames; };
    // The first four cases each break one field, and their sample data would fit in the 64 bytes
    // after the header or has no valid length. The last has valid fields but claims 1000000 * 2 *
    // 4 bytes, far more than the file holds.
    for (const Case c : { Case { 3, 1, 4 }, Case { 2, 0, 4 }, Case { 2, 3, 4 }, Case { 2, 1, -1 }, Case { 4, 2, 1000000 } })
    {
        SampleBlockHeader header;
        header.bytesPerSample = c.bytes;
        header.sampleRate = 48000;
        header.channels = c.channels;
        header.frameCount = c.frames;
        std::vector<uint8_t> bytes(sizeof header + 64, 0);
        std::memcpy(bytes.data(), &header, sizeof header);
        writeFileBytes(scratch.path("bad.bin"), bytes);
        std::FILE* bad = std::fopen(scratch.path("bad.bin").c_str(), "rb");
        KEmbeddedSoundFile source;
        EXPECT_FALSE(source.open({}, bad, 0)) << c.bytes << " " << c.channels << " " << c.frames;
        std::fclose(bad);
    }
}

TEST(ZoneSource, FreshZoneTakesItsDefaultsFromTheSample)
{
    ScratchFolder scratch;
    WavDescription d = countingWav(100);
    d.hasSampler = true;
    d.unityNote = 67;
    d.loops = { { 10, 90 } };
    ASSERT_TRUE(writeWav(scratch.path("l.wav"), d));
    ASSERT_TRUE(writeWav(scratch.path("plain.wav"), countingWav(50)));

    Zone zone;
    ASSERT_TRUE(zone.attachSource(scratch.path("l.wav"), nullptr, 0));
    EXPECT_TRUE(zone.isLoaded());
    // Sample points name the last frame itself: 100 frames end at 99.
    EXPECT_EQ(zone.record.sampleEnd, 99u);
    EXPECT_EQ(zone.record.loopMode, LoopMode::loop);
    EXPECT_EQ(zone.record.loopStart, 10u);
    EXPECT_EQ(zone.record.loopEnd, 90u);
    EXPECT_EQ(zone.record.rootKey, 67);
    EXPECT_FLOAT_EQ(zone.record.releaseMs, 100.0f);
    EXPECT_TRUE(zone.isMono());
    EXPECT_EQ(zone.framesInMemory(), 100u);

    // A second source keeps what the zone already had, except the sample points.
    zone.record.rootKey = 40;
    zone.record.loopMode = LoopMode::oneShot;
    ASSERT_TRUE(zone.attachSource(scratch.path("plain.wav"), nullptr, 0));
    EXPECT_EQ(zone.record.rootKey, 40);
    EXPECT_EQ(zone.record.loopMode, LoopMode::oneShot);
    // The old loop end of 90 lies beyond the new 50 frames, so the points are set afresh.
    EXPECT_EQ(zone.record.loopEnd, 49u);

    Zone failing;
    EXPECT_FALSE(failing.attachSource(scratch.path("none.wav"), nullptr, 0));
    EXPECT_FALSE(failing.isLoaded());
    EXPECT_EQ(failing.framesInMemory(), 0u);
}

TEST(ZoneSource, ClampsSampleAndLoopPointsToTheSample)
{
    ScratchFolder scratch;
    ASSERT_TRUE(writeWav(scratch.path("c.wav"), countingWav(100)));
    struct Points { uint64_t start, end, loopStart, loopEnd; };
    struct Case { Points in, out; };
    // The sample end is held to the last frame and the start below it. The loop end is then kept
    // between 1 and the sample end, and the loop start is raised to the sample start before being
    // pushed below the loop end. In the last case the loop start goes from 0 to 60 and then back
    // to 19, because the loop end stays at 20.
    for (const Case& c : {
             Case { { 0, 500, 0, 500 }, { 0, 99, 0, 99 } },
             Case { { 200, 500, 0, 0 }, { 98, 99, 0, 1 } },
             Case { { 0, 0, 0, 0 }, { 0, 1, 0, 1 } },
             Case { { 10, 50, 5, 60 }, { 10, 50, 10, 50 } },
             Case { { 10, 50, 40, 30 }, { 10, 50, 29, 30 } },
             Case { { 60, 80, 0, 20 }, { 60, 80, 19, 20 } }, // loop ends before the start
         })
    {
        Zone zone;
        // A new zone for each case, since validation overwrites the record with the corrected
        // points.
        ASSERT_TRUE(zone.attachSource(scratch.path("c.wav"), nullptr, 0));
        zone.record.sampleStart = c.in.start;
        zone.record.sampleEnd = c.in.end;
        zone.record.loopStart = c.in.loopStart;
        zone.record.loopEnd = c.in.loopEnd;
        zone.validateAndPreload();
        EXPECT_EQ(zone.record.sampleStart, c.out.start) << c.in.start << "," << c.in.end;
        EXPECT_EQ(zone.record.sampleEnd, c.out.end) << c.in.start << "," << c.in.end;
        EXPECT_EQ(zone.record.loopStart, c.out.loopStart) << c.in.loopStart << "," << c.in.loopEnd;
        EXPECT_EQ(zone.record.loopEnd, c.out.loopEnd) << c.in.loopStart << "," << c.in.loopEnd;
    }
}

namespace
{
// A streaming zone on a WAV whose frames count (see countingWav), with float
// storage so every expected value is exact.
struct StreamingZone
{
    // The engine's record is filled in before the source is attached, because attaching already
    // loads frames into memory by these settings.
    explicit StreamingZone(int bufferFrames, int sampleFrames, int channels = 1)
    {
        engine.record.diskStreaming = 1;
        engine.record.stream16Bit = 0;
        engine.record.streamBufferFrames = bufferFrames;
        wav = writeCountingWav(scratch, "z.wav", sampleFrames, channels);
        zone = std::make_unique<Zone>(&engine);
        EXPECT_TRUE(zone->attachSource(wav, nullptr, 0));
    }

    void loop(uint64_t start, uint64_t loopStart, uint64_t loopEnd, int crossfade)
    {
        zone->record.loopMode = LoopMode::loop;
        zone->record.sampleStart = start;
        zone->record.loopStart = loopStart;
        zone->record.loopEnd = loopEnd;
        zone->record.loopCrossfade = crossfade;
        zone->validateAndPreload();
    }

    // The index counts frames of the zone as played, not of the file: with a sample start of 5,
    // index 0 is source frame 5. Only the left channel is returned.
    float frame(int64_t index) const
    {
        float left = 0.0f, right = 0.0f;
        zone->fetchZoneFrame(index, left, right);
        return left;
    }

    ScratchFolder scratch;
    // Declared before the zone, which is given its address, so the engine outlives the zone.
    KInstrument engine;
    std::string wav;
    std::unique_ptr<Zone> zone;
};

float source(int64_t frame) { return (float) (frame % 32768) / 32768.0f; }
} // namespace

TEST(ZoneStreaming, PreloadUnrollsALoopThatEndsInTheFirstBuffer)
{
    StreamingZone z(64, 200);
    z.loop(5, 20, 30, 0);
    ASSERT_EQ(z.zone->framesInMemory(), 64u);

    // The frames exactly as playback walks them: 5 ... 29, then 20 ... 29 again and again.
    int64_t position = 5;
    // The first 25 frames reach the loop end, and the other 39 make three passes of ten and nine
    // frames more. The walk therefore stops at 29, which is where streaming has to go on.
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_FLOAT_EQ(z.frame(i), source(position)) << i;
        if (++position == 30)
            position = 20;
    }
    EXPECT_EQ(z.zone->streamContinuationFrame(), (uint64_t) position);
}

TEST(ZoneStreaming, CrossfadesTheApproachToTheLoopEnd)
{
    StreamingZone z(8192, 20000);
    const int64_t fade = 4800, loopStart = 10000, loopEnd = 12000, start = 5000;
    z.loop((uint64_t) start, (uint64_t) loopStart, (uint64_t) loopEnd, 1);

    // Head: frames 5000 ... 11999, the last 4800 blended into the 4800 frames before the loop start.
    const int64_t head = loopEnd - start;
    // The blend starts at index 2200, pairing source frame 7200 with 5200. At its end 11999 has
    // almost wholly given way to 9999, so the jump to 10000 continues the wave without a step.
    // Steps of 7 sample the range instead of checking each frame.
    for (int64_t i = 0; i < head; i += 7)
    {
        float expected = source(start + i);
        if (i >= head - fade)
        {
            const int64_t k = i - (head - fade);
            const float c = (float) k / (float) fade;
            expected = expected * (1.0f - c) + source(loopStart - fade + k) * c;
        }
        ASSERT_NEAR(z.frame(i), expected, 1e-6f) << i;
    }
    // The loop is shorter than the crossfade here (2000 < 4800), but only a
    // remainder of it fits: it is read plain.
    for (int64_t i = head; i < 8192; i += 5)
        ASSERT_FLOAT_EQ(z.frame(i), source(loopStart + (i - head))) << i;
}

TEST(ZoneStreaming, ShortLoopIsCrossfadedOverItsWholeLength)
{
    StreamingZone z(9000, 20000);
    const int64_t loopStart = 10000, loopEnd = 12000, start = 9000;
    z.loop((uint64_t) start, (uint64_t) loopStart, (uint64_t) loopEnd, 2); // 9600-frame crossfade
    const int64_t fade = 9600, length = loopEnd - loopStart, head = loopEnd - start;

    // Whole repetitions of the 2000-frame loop start at frames 3000 and 5000.
    for (int64_t repetitionStart : { head, head + length })
        for (int64_t i = 0; i < length; i += 3)
        {
            // The fade is cut to the loop's 2000 frames, so it spans a whole repetition: at i =
            // 1000 source frames 11000 and 9000 count half each. The blend ends near 9999, just
            // before the loop start.
            const float c = (float) i / (float) length;
            const float expected = source(loopStart + i) * (1.0f - c) + source(loopStart - length + i) * c;
            ASSERT_NEAR(z.frame(repetitionStart + i), expected, 1e-6f) << repetitionStart << " + " << i;
        }
    (void) fade;
}

TEST(ZoneStreaming, LoopStartBelowTheCrossfadeLengthFadesIntoSilence)
{
    StreamingZone z(4096, 8000);
    z.loop(0, 1000, 3000, 1);
    // The fade would have to begin at 1000 - 3000, before the file's first frame. The partner then
    // counts as silence for the whole fade, even from i = 2000 on, where 1000 - 3000 + i is a
    // frame that exists.
    const int64_t fade = 3000; // min(head, 4800)
    for (int64_t i = 0; i < fade; i += 11)
    {
        const float c = (float) i / (float) fade;
        ASSERT_NEAR(z.frame(i), source(i) * (1.0f - c), 1e-6f) << i;
    }
}

TEST(ZoneStreaming, SixteenBitCrossfadeIsTruncated)
{
    ScratchFolder scratch;
    KInstrument engine;
    engine.record.diskStreaming = 1;
    engine.record.stream16Bit = 1;
    // As long as the file, so the whole approach to the loop end at 10000 lies in memory.
    engine.record.streamBufferFrames = 12000;
    const auto wav = writeCountingWav(scratch, "z.wav", 12000);
    Zone zone(&engine);
    ASSERT_TRUE(zone.attachSource(wav, nullptr, 0));
    zone.record.loopMode = LoopMode::loop;
    zone.record.loopStart = 5000;
    zone.record.loopEnd = 10000;
    zone.record.loopCrossfade = 1;
    zone.validateAndPreload();
    // Frame 5200 of the preload: head 10000, blend from frame 5200 on.
    const int i = 5300, k = i - 5200;
    const float c = (float) k / 4800.0f;
    // Here k is 100 and c is 1/48, so frame 5300 contributes 5189.58 and its partner, frame 300,
    // adds 6.25. The sum 5195.83 is stored as 5195; rounding would give 5196.
    const auto expected = (int16_t) ((float) i * (1.0f - c) + (float) (200 + k) / 32768.0f * 32768.0f * c);
    EXPECT_EQ(zone.int16Frames()[i], expected);
}

TEST(ZoneStreaming, LoopEndingBeforeTheStartEntersTheLoopAtOnce)
{
    StreamingZone z(32, 200);
    z.zone->record.loopMode = LoopMode::loop;
    z.zone->record.sampleStart = 100;
    z.zone->record.loopStart = 0;
    z.zone->record.loopEnd = 50; // the loop start moves up to 100, then below the end: 49 ... 50
    z.zone->validateAndPreload();
    // These stop the test at once, as the frames below mean nothing if the loop is not the single
    // frame 49.
    ASSERT_EQ(z.zone->record.loopStart, 49u);
    ASSERT_EQ(z.zone->record.loopEnd, 50u);
    for (int i = 0; i < 32; ++i)
        ASSERT_FLOAT_EQ(z.frame(i), source(49)) << i;
    // A one-frame loop leads back to itself, so streaming goes on at 49 too.
    EXPECT_EQ(z.zone->streamContinuationFrame(), 49u);
}
