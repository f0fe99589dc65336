#include "VoiceStream.h"

#include "EngineServices.h"
#include "Zone.h"

#include <cmath>
#include <new>

std::atomic<uint64_t> VoiceStream::lateFillCount { 0 };

VoiceStream::VoiceStream(int32_t bufferFrames, bool int16Storage)
    : frames(bufferFrames > 0 ? bufferFrames : 1), int16(int16Storage)
{
    // Room for stereo: a mono zone uses the first half.
    const size_t values = (size_t) frames * 2;
    for (auto& buffer : buffers)
    {
        buffer.reset(std::calloc(values, int16 ? sizeof(int16_t) : sizeof(float)));
        if (buffer == nullptr)
            throw std::bad_alloc();
    }
}

void VoiceStream::start(Zone* zone)
{
    std::lock_guard<std::mutex> guard(lock);
    playing = zone;
    requestCount = 0;
    streamPosition = 0.0;
    streamRegionStart = 0.0;
    current = inMemory;
    nextFrame = zone != nullptr ? zone->streamContinuationFrame() : 0;
    nextToFill = 0;
    fillPending[0] = fillPending[1] = true; // both, 0 first
    requestCount = 1;
    seam[0] = seam[1] = 0.0f;
    active.store(zone != nullptr, std::memory_order_release);
    EngineServices::postWorker();
}

int VoiceStream::bufferFor(double s) const
{
    if (s < frames)
        return inMemory;
    return (int) ((int64_t) std::floor((s - frames) / frames) % 2);
}

void VoiceStream::advance(double increment, bool waitForFills)
{
    streamPosition += increment;
    const int next = bufferFor(streamPosition);
    if (next == current)
        return;

    currentFrame(frames - 1, seam[0], seam[1]);
    if (current != inMemory)
    {
        fillPending[current].store(true, std::memory_order_release);
        requestCount.fetch_add(1, std::memory_order_release);
        EngineServices::postWorker();
    }
    if (waitForFills)
        fillNow();
    current = next;
    if (current != inMemory)
        streamRegionStart = std::floor(streamPosition / frames) * frames;
    if (current != inMemory && fillPending[current].load(std::memory_order_acquire) && ! waitForFills)
        lateFillCount.fetch_add(1, std::memory_order_relaxed);
}

void VoiceStream::fillNow()
{
    // Offline, every requested fill is done at once, before anything reads it
    // (interpolation near a buffer's end reads the start of the next one).
    if (fillPending[0].load(std::memory_order_acquire) || fillPending[1].load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> guard(lock);
        fillPendingBuffers();
    }
}

void VoiceStream::currentFrame(int64_t index, float& left, float& right) const
{
    if (current == inMemory)
    {
        if (playing != nullptr)
            playing->fetchZoneFrame(index, left, right);
        else
            left = right = 0.0f;
        return;
    }
    bufferFrame(current, index, left, right);
}

void VoiceStream::bufferFrame(int buffer, int64_t index, float& left, float& right) const
{
    const int channels = playing != nullptr ? playing->channelCount() : 1;
    const size_t at = (size_t) (index * channels);
    if (int16)
    {
        const int16_t* data = int16Buffer(buffer);
        left = (float) data[at] * (1.0f / 32768.0f);
        right = channels == 2 ? (float) data[at + 1] * (1.0f / 32768.0f) : left;
    }
    else
    {
        const float* data = floatBuffer(buffer);
        left = data[at];
        right = channels == 2 ? data[at + 1] : left;
    }
}

void* VoiceStream::bufferData(int buffer)
{
    return buffers[buffer].get();
}

void VoiceStream::fillBuffer(int buffer)
{
    nextFrame = playing->fillStream(nextFrame, bufferData(buffer));
    fillPending[buffer].store(false, std::memory_order_release);
}

void VoiceStream::fillPendingBuffers()
{
    // The zone fills frames in its own storage format; a voice stream made for
    // another format (the instrument's setting changed) is left alone.
    if (playing == nullptr || playing->usesInt16Storage() != int16 || playing->bufferFrames() != frames)
        return;
    while (fillPending[nextToFill].load(std::memory_order_acquire))
    {
        fillBuffer(nextToFill);
        nextToFill ^= 1;
    }
}

void VoiceStream::service()
{
    std::lock_guard<std::mutex> guard(lock);
    const int seen = requestCount.load(std::memory_order_acquire);
    if (playing == nullptr || seen <= 0)
        return;
    fillPendingBuffers();
    // Requests made meanwhile stay counted for the next pass.
    requestCount.fetch_sub(seen, std::memory_order_acq_rel);
}
