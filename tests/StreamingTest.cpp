// Disk streaming with the real worker thread: a voice stream starts on a zone's
// preload, crosses into the stream buffers and asks for refills; the worker
// fills them with the frames that follow, loops unrolled.

#include "EngineServices.h"
#include "Fixtures.h"
#include "KInstrument.h"
#include "PlayingEngine.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr int bufferFrames = 1024;

bool waitUntilServed(const VoiceStream& stream)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stream.pendingRequests() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stream.pendingRequests() == 0;
}

// The counting sample's frame value (see countingWav) as 16-bit storage reads it back.
float frameValue(int64_t frame) { return (float) (frame % 32768) / 32768.0f; }

struct StreamingInstrument
{
    explicit StreamingInstrument(bool embedded, int loopStart = -1, int loopEnd = -1)
    {
        const auto wav = writeCountingWav(scratch, "s.wav", 8000);
        auto d = instrumentWith({ { wav } }, embedded);
        d.record.storedStreamBufferFrames = bufferFrames;
        d.record.storedVoiceCount = 4;
        if (loopStart >= 0)
        {
            d.groups[0].zones[0].record.loopMode = LoopMode::loop;
            d.groups[0].zones[0].record.loopStart = (uint64_t) loopStart;
            d.groups[0].zones[0].record.loopEnd = (uint64_t) loopEnd;
        }
        EXPECT_TRUE(engine.loadFile(writeInstrument(scratch, "s.kvx", d)));
        zone = engine.groupAt(0)->zoneAt(0);
        stream = engine.voiceStream(0);
    }

    void expectBuffer(int buffer, int64_t firstFrame)
    {
        for (int i = 0; i < bufferFrames; i += 37)
        {
            float left = 0, right = 0;
            stream->bufferFrame(buffer, i, left, right);
            ASSERT_FLOAT_EQ(left, frameValue(firstFrame + i)) << "buffer " << buffer << " frame " << i;
        }
    }

    ScratchFolder scratch;
    KInstrument engine;
    Zone* zone = nullptr;
    VoiceStream* stream = nullptr;
};
} // namespace

TEST(Streaming, StreamBuffersAreBackedWhenTheWorkerFirstFillsThem)
{
    // Until the worker commits a buffer, readers read zeros of its full size
    // (on Windows the pages are only reserved then); from then on the memory.
    platform::ZeroedPages pages(262144 * 2 * sizeof(float), platform::ZeroedPages::Backing::whenCommitted);
    const float* before = pages.readable<float>();
    EXPECT_EQ(before[0], 0.0f);
    EXPECT_EQ(before[262144 * 2 - 1], 0.0f);
    ASSERT_TRUE(pages.commit());
    ASSERT_EQ(pages.readable<float>(), pages.as<float>());
    pages.as<float>()[7] = 0.5f;
    EXPECT_EQ(pages.readable<float>()[7], 0.5f);
    EXPECT_TRUE(pages.commit()); // a second time changes nothing
    EXPECT_EQ(pages.readable<float>()[7], 0.5f);
}

TEST(Streaming, WorkerFillsBuffersAsTheStreamCrossesThem)
{
    for (const bool embedded : { false, true })
    {
        SCOPED_TRACE(embedded ? "embedded" : "on disk");
        StreamingInstrument s(embedded);
        ASSERT_EQ(s.engine.voiceStreamCount(), 4);
        ASSERT_NE(s.zone, nullptr);
        ASSERT_EQ(s.zone->framesInMemory(), (uint64_t) bufferFrames);

        s.stream->start(s.zone);
        ASSERT_TRUE(waitUntilServed(*s.stream));
        EXPECT_EQ(s.stream->currentBuffer(), VoiceStream::inMemory);
        s.expectBuffer(0, bufferFrames);
        s.expectBuffer(1, 2 * bufferFrames);
        EXPECT_EQ(s.stream->nextSourceFrame(), 3u * bufferFrames);

        // Leaving the in-memory frames asks for nothing.
        s.stream->advance(bufferFrames - 0.5);
        EXPECT_EQ(s.stream->currentBuffer(), VoiceStream::inMemory);
        s.stream->advance(0.75);
        EXPECT_EQ(s.stream->currentBuffer(), 0);
        EXPECT_EQ(s.stream->pendingRequests(), 0);
        EXPECT_FLOAT_EQ(s.stream->seamLeft(), frameValue(bufferFrames - 1));

        // Leaving buffer 0 asks for it to be refilled with what follows buffer 1.
        s.stream->advance(bufferFrames);
        EXPECT_EQ(s.stream->currentBuffer(), 1);
        EXPECT_FLOAT_EQ(s.stream->seamLeft(), frameValue(2 * bufferFrames - 1));
        ASSERT_TRUE(waitUntilServed(*s.stream));
        s.expectBuffer(0, 3 * bufferFrames);
        s.expectBuffer(1, 2 * bufferFrames);

        s.stream->advance(bufferFrames);
        EXPECT_EQ(s.stream->currentBuffer(), 0);
        ASSERT_TRUE(waitUntilServed(*s.stream));
        s.expectBuffer(1, 4 * bufferFrames);
        s.stream->stop();
    }
}

TEST(Streaming, LoopsAreUnrolledAcrossBuffers)
{
    StreamingInstrument s(false, 1500, 1800);
    s.stream->start(s.zone);
    ASSERT_TRUE(waitUntilServed(*s.stream));

    // Playback from frame 0 wraps 1800 -> 1500; buffer 0 covers stream frames 1000 ... 1999.
    auto playedFrame = [](int64_t streamFrame)
    {
        return streamFrame < 1800 ? streamFrame : 1500 + (streamFrame - 1800) % 300;
    };
    for (int buffer : { 0, 1 })
        for (int i = 0; i < bufferFrames; i += 13)
        {
            float left = 0, right = 0;
            s.stream->bufferFrame(buffer, i, left, right);
            ASSERT_FLOAT_EQ(left, frameValue(playedFrame((buffer + 1) * bufferFrames + i))) << buffer << ":" << i;
        }
    s.stream->stop();
}

TEST(Streaming, WorkerSkipsInstrumentsThatDoNotStream)
{
    ScratchFolder scratch;
    KInstrument engine;
    auto d = instrumentWith({ { writeCountingWav(scratch, "w.wav", 100) } }, false);
    d.record.storedDiskStreaming = 0;
    ASSERT_TRUE(engine.loadFile(writeInstrument(scratch, "w.kvx", d)));
    EXPECT_EQ(engine.voiceStreamCount(), 0);
    EXPECT_EQ(engine.groupAt(0)->zoneAt(0)->framesInMemory(), 100u);
}

TEST(Streaming, LoadingWhileTheWorkerServesOtherVoices)
{
    // One instrument streams continuously while another loads again and again
    // on this thread: neither may disturb the other.
    StreamingInstrument playing(true);
    ScratchFolder scratch;
    KInstrument loading;
    const auto path = writeInstrument(scratch, "l.kvx", instrumentWith({ { writeCountingWav(scratch, "l.wav", 3000) } }, false));

    std::atomic<bool> done { false };
    std::thread player([&]
    {
        while (! done)
        {
            playing.stream->start(playing.zone);
            for (int i = 0; i < 6; ++i)
                playing.stream->advance(bufferFrames);
            waitUntilServed(*playing.stream);
        }
    });
    for (int i = 0; i < 30; ++i)
    {
        ASSERT_TRUE(loading.loadFile(path));
        loading.voiceStream(0)->start(loading.groupAt(0)->zoneAt(0));
    }
    done = true;
    player.join();
    playing.stream->stop();
    ASSERT_TRUE(waitUntilServed(*loading.voiceStream(0)));
}

TEST(Streaming, AnOfflineRenderPlaysExactlyWhatMemoryPlays)
{
    // A 60,000-frame sine, streamed through small buffers and rendered as fast
    // as the machine goes: offline, every buffer is filled before it plays, so
    // the render equals the same instrument held in memory, sample for sample.
    for (const int bufferFrames : { 4096, 16384 })
    {
        std::vector<std::vector<float>> renders[2];
        for (const bool streaming : { false, true })
        {
            PlayingEngine p;
            WavDescription sine;
            sine.sampleRate = (int) PlayingEngine::rate;
            for (int f = 0; f < 60000; ++f)
                sine.samples.push_back(0.8 * std::sin(f * 0.031));
            const auto wav = p.scratch.path("sine.wav");
            ASSERT_TRUE(writeWav(wav, sine));
            auto d = p.describe({ { wav } });
            d.record.storedDiskStreaming = streaming ? 1 : 0;
            d.record.storedStreamBufferFrames = bufferFrames;
            d.groups[0].zones[0].record.sampleEnd = 59999;
            d.groups[0].zones[0].record.loopEnd = 59999;
            p.load(d);
            p.engine.setNonRealtime(true);
            p.noteOn(60, 100);
            p.noteOn(67, 90, 300);
            p.noteOn(72, 80, 5000);
            for (int block = 0; block < 100; ++block)
            {
                const auto& out = p.render(512);
                for (int c = 0; c < 2; ++c)
                {
                    renders[streaming].resize(2);
                    renders[streaming][(size_t) c].insert(renders[streaming][(size_t) c].end(), out[(size_t) c].begin(), out[(size_t) c].end());
                }
            }
        }
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < renders[0][(size_t) c].size(); ++i)
                ASSERT_EQ(renders[1][(size_t) c][i], renders[0][(size_t) c][i]) << "buffer " << bufferFrames << ", channel " << c << ", sample " << i;
    }
}

TEST(Streaming, ANoteStartNeverWaitsForTheWorkersDiskRead)
{
    // One voice, two zones reading different parts of one sample. The first
    // note's fill is held in a slow read (its zone's source stays taken); a
    // second note starts on the same voice meanwhile.
    ScratchFolder scratch;
    const auto wav = writeCountingWav(scratch, "s.wav", 20000);
    auto d = instrumentWith({ { wav, wav } }, false);
    d.record.storedStreamBufferFrames = bufferFrames;
    d.record.storedVoiceCount = 1;
    d.groups[0].zones[1].record.sampleStart = 10000;
    KInstrument engine;
    ASSERT_TRUE(engine.loadFile(writeInstrument(scratch, "s.kvx", d)));
    Zone* first = engine.groupAt(0)->zoneAt(0);
    Zone* second = engine.groupAt(0)->zoneAt(1);
    VoiceStream* stream = engine.voiceStream(0);

    std::unique_lock<std::mutex> slowDisk(first->streamSourceLock());
    stream->start(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the worker is inside the read

    std::atomic<bool> started { false };
    std::thread audio([&]
    {
        stream->start(second);
        started = true;
    });
    for (int i = 0; i < 200 && ! started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool startedWhileReading = started;
    slowDisk.unlock();
    audio.join();
    EXPECT_TRUE(startedWhileReading) << "the note start waited for the disk read";

    // The frames read for the first note are dropped; the buffers hold the second's.
    ASSERT_TRUE(waitUntilServed(*stream));
    for (int buffer : { 0, 1 })
        for (int i = 0; i < bufferFrames; i += 37)
        {
            float left = 0, right = 0;
            stream->bufferFrame(buffer, i, left, right);
            ASSERT_FLOAT_EQ(left, frameValue(10000 + (buffer + 1) * bufferFrames + i)) << "buffer " << buffer << " frame " << i;
        }
    stream->stop();
}

TEST(Streaming, AVelocityMovedStartPlaysFromTheSameFrameStreamedOrInMemory)
{
    // A counting sample from frame 100, played at its own pitch: the first
    // sample out names the frame the note started on. A streamed note starts
    // within the first three quarters of its preload (768 of 1024 frames);
    // a looping one before the loop's end.
    struct Case
    {
        const char* name;
        float everyPoint; // 0: 40 frames a point down to 0 at velocity 127
        int velocity;
        bool loops;
        uint64_t inMemory, streamed;
    };
    for (const auto& c : { Case { "flat", 600.0f, 100, false, 600, 600 }, Case { "falling, between points", 0.0f, 100, false, 140, 140 },
                           Case { "beyond the preload", 5000.0f, 64, false, 5000, 768 },
                           Case { "beyond the loop", 3000.0f, 64, true, 1899, 768 } })
    {
        SCOPED_TRACE(c.name);
        std::vector<float> firsts[2];
        for (const bool streaming : { false, true })
        {
            PlayingEngine p;
            auto counting = countingWav(8000);
            counting.sampleRate = (int) PlayingEngine::rate;
            const auto wav = p.scratch.path("counting.wav");
            ASSERT_TRUE(writeWav(wav, counting));
            auto d = p.describe({ { wav } });
            d.record.storedDiskStreaming = streaming ? 1 : 0;
            d.record.storedStreamBufferFrames = bufferFrames;
            auto& zone = d.groups[0].zones[0].record;
            zone.fixedPitch = 1;
            zone.velocityInsensitive = 1;
            zone.sampleStart = 100;
            if (c.loops)
            {
                zone.loopMode = LoopMode::loop;
                zone.loopStart = 1000;
                zone.loopEnd = 2000;
            }
            ZoneVoiceSettings voice;
            for (int i = 0; i < ZoneVoiceSettings::velocityPoints; ++i)
                voice.velocityToStartCurve[(size_t) i] = c.everyPoint > 0.0f ? c.everyPoint : 40.0f * (float) (16 - i);
            ZoneVoiceExtension::write(zone, voice);
            p.load(d);
            p.engine.setNonRealtime(true);
            p.noteOn(60, c.velocity);
            const auto& out = p.render(64);
            const uint64_t offset = streaming ? c.streamed : c.inMemory;
            EXPECT_FLOAT_EQ(out[0][0], frameValue((int64_t) (100 + offset))) << (streaming ? "streamed" : "in memory");
            firsts[streaming] = out[0];
        }
        if (c.inMemory == c.streamed)
            EXPECT_EQ(firsts[0], firsts[1]);
    }
}
