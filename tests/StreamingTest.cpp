// Disk streaming with the real worker thread: a voice stream starts on a zone's
// preload, crosses into the stream buffers and asks for refills; the worker
// fills them with the frames that follow, loops unrolled.

#include "EngineServices.h"
#include "Fixtures.h"
#include "KInstrument.h"

#include <gtest/gtest.h>

#include <chrono>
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
