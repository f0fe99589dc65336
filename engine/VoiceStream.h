#pragma once

// The streaming half of a disk-streaming voice: two stream buffers of P frames
// that the worker thread fills from the zone's source while the voice plays the
// zone's preloaded frames and then the buffers in turn.
//
// Stream positions [0, P) play from the zone's in-memory frames, [P, 2P) from
// buffer 0, [2P, 3P) from buffer 1, [3P, 4P) from buffer 0 again, and so on.
// Leaving a buffer asks the worker to refill it with the frames that follow.
//
// The audio thread never takes a lock (except offline, where waiting is
// allowed): it hands requests to the worker through one atomic word holding
// the note's generation and a pending bit per buffer. A note start bumps the
// generation; a fill the worker finishes for an older generation (it was
// reading when the note started) is thrown away instead of marked done.

#include "platform/Platform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class Zone;

class VoiceStream
{
public:
    static constexpr int inMemory = -1;

    VoiceStream(int32_t bufferFrames, bool int16Storage);

    // Audio thread, at a note start: the stream begins with the zone's preload,
    // `at` frames into it but no further than three quarters of the way (the
    // last quarter is the worker's time to fill what follows), and asks the
    // worker to fill both buffers with what follows it. Returns where it
    // begins. Never waits, even while the worker reads from disk for this
    // stream's previous note.
    double start(Zone* zone, double at = 0.0);

    // Audio thread: the voice stopped; the worker no longer serves the stream.
    void stop() { active.store(false, std::memory_order_release); }
    bool isActive() const { return active.load(std::memory_order_acquire); }

    // Audio thread: moves the stream position on; crossing into another buffer
    // keeps the seam frame and asks for a refill of the buffer left behind.
    // Rendering offline (waitForFills), a buffer entered before its fill is
    // filled there and then, so an offline render plays exactly what a
    // real-time one plays when the worker keeps up; in real time the buffer
    // plays as it is and the late fill is counted.
    void advance(double increment, bool waitForFills = false);

    // Worker thread: performs the pending fills, in stream order.
    void service();

    // Audio thread, rendering offline: performs the pending fills now.
    void fillNow();

    // Which buffer stream position s plays from (inMemory, 0 or 1).
    int bufferFor(double s) const;

    // One frame of buffer 0 or 1 (int16 scaled by 1/32768); mono gives both sides.
    void bufferFrame(int buffer, int64_t index, float& left, float& right) const;

    // Buffers the stream entered while their fill was still pending (underruns),
    // counted over every stream of the process.
    static uint64_t lateFills() { return lateFillCount.load(std::memory_order_relaxed); }

    // Stream position where the current buffer's frames begin (0 while the
    // in-memory frames play), and the position where the next buffer begins.
    double regionStart() const { return current == inMemory ? 0.0 : streamRegionStart; }
    double regionEnd() const { return regionStart() + frames; }

    // Frames of buffer 0 or 1 in the zone's storage format.
    const int16_t* int16Buffer(int buffer) const { return buffers[buffer & 1].readable<int16_t>(); }
    const float* floatBuffer(int buffer) const { return buffers[buffer & 1].readable<float>(); }

    // Moves on within the current buffer (the caller made sure no boundary is crossed).
    void moveWithinBuffer(double increment) { streamPosition += increment; }

    int32_t bufferFrames() const { return frames; }
    bool usesInt16Storage() const { return int16; }
    double position() const { return streamPosition; }
    int currentBuffer() const { return current; }
    int pendingRequests() const { return requestCount.load(); }
    uint64_t nextSourceFrame() const { return nextFrame; } // worker side: read when the worker is idle
    float seamLeft() const { return seam[0]; }
    float seamRight() const { return seam[1]; }
    const Zone* zone() const { return playing; }

private:
    // The request word: generation above, pending bits for buffers 0 and 1 below.
    static constexpr uint64_t pendingBit(int buffer) { return (uint64_t) 1 << (buffer & 1); }
    static constexpr uint64_t bothPending = 3;
    static constexpr int generationShift = 2;
    bool isPending(int buffer) const { return (requests.load(std::memory_order_acquire) & pendingBit(buffer)) != 0; }

    bool fillPendingBuffers(); // under lock; true when a note started meanwhile (fill again)
    void currentFrame(int64_t index, float& left, float& right) const;

    int32_t frames;
    bool int16;
    // Backed only once written: a large pool costs next to nothing until its voices play.
    platform::ZeroedPages buffers[2];

    std::atomic<bool> active { false };
    std::atomic<uint64_t> requests { 0 };     // generation << 2 | pending bits
    std::atomic<Zone*> startedZone { nullptr }; // the zone of the newest note start
    std::atomic<int> requestCount { 0 };

    // Audio thread only.
    Zone* playing = nullptr;
    double streamPosition = 0.0;
    double streamRegionStart = 0.0;
    int current = inMemory;
    float seam[2] {};

    // Whoever fills (the worker, or the audio thread offline), under the lock.
    std::mutex lock;
    uint64_t fillGeneration = ~(uint64_t) 0; // the note start the fields below belong to
    Zone* fillZone = nullptr;
    uint64_t nextFrame = 0;
    int nextToFill = 0; // buffers fill alternately, 0 first, each continuing from nextFrame

    static std::atomic<uint64_t> lateFillCount;
};
