#include "VoiceStream.h"

#include "EngineServices.h"
#include "Zone.h"

#include <algorithm>
#include <cmath>
#include <new>

std::atomic<uint64_t> VoiceStream::lateFillCount { 0 };

VoiceStream::VoiceStream(int32_t bufferFrames, bool int16Storage)
    : frames(bufferFrames > 0 ? bufferFrames : 1), int16(int16Storage),
      // Room for stereo: a mono zone uses the first half. The pages are
      // backed when the worker first fills them: a voice that never streams
      // costs the system nothing.
      buffers { platform::ZeroedPages((size_t) frames * 2 * (int16 ? sizeof(int16_t) : sizeof(float)), platform::ZeroedPages::Backing::whenCommitted),
                platform::ZeroedPages((size_t) frames * 2 * (int16 ? sizeof(int16_t) : sizeof(float)), platform::ZeroedPages::Backing::whenCommitted) }
{
}

double VoiceStream::start(Zone* zone, double at)
{
    playing = zone;
    streamPosition = std::clamp(at, 0.0, (double) ((int64_t) frames * 3 / 4));
    streamRegionStart = 0.0;
    current = inMemory;
    seam[0] = seam[1] = 0.0f;

    // A new generation with both buffers pending, 0 first. The worker picks up
    // the zone with the generation; a fill of the previous note still running
    // finds the generation changed and leaves its result unclaimed.
    startedZone.store(zone, std::memory_order_release);
    const uint64_t generation = (requests.load(std::memory_order_relaxed) >> generationShift) + 1;
    requests.store((generation << generationShift) | bothPending, std::memory_order_release);
    requestCount.fetch_add(1, std::memory_order_release);
    active.store(zone != nullptr, std::memory_order_release);
    EngineServices::postWorker();
    return streamPosition;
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
        requests.fetch_or(pendingBit(current), std::memory_order_acq_rel);
        requestCount.fetch_add(1, std::memory_order_release);
        EngineServices::postWorker();
    }
    if (waitForFills)
        fillNow();
    current = next;
    if (current != inMemory)
        streamRegionStart = std::floor(streamPosition / frames) * frames;
    if (current != inMemory && isPending(current) && ! waitForFills)
        lateFillCount.fetch_add(1, std::memory_order_relaxed);
}

void VoiceStream::fillNow()
{
    // Offline, every requested fill is done at once, before anything reads it
    // (interpolation near a buffer's end reads the start of the next one).
    if ((requests.load(std::memory_order_acquire) & bothPending) != 0)
    {
        std::lock_guard<std::mutex> guard(lock);
        while (fillPendingBuffers())
            continue;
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

bool VoiceStream::fillPendingBuffers()
{
    const uint64_t request = requests.load(std::memory_order_acquire);
    const uint64_t generation = request >> generationShift;
    if (generation != fillGeneration)
    {
        // A note started since the last fill: its zone, from its preload's end.
        fillGeneration = generation;
        fillZone = startedZone.load(std::memory_order_acquire);
        nextFrame = fillZone != nullptr ? fillZone->streamContinuationFrame() : 0;
        nextToFill = 0;
    }

    // The zone fills frames in its own storage format; a voice stream made for
    // another format (the instrument's setting changed) is left alone.
    if (fillZone == nullptr || fillZone->usesInt16Storage() != int16 || fillZone->bufferFrames() != frames)
        return false;
    for (;;)
    {
        uint64_t expected = requests.load(std::memory_order_acquire);
        if ((expected >> generationShift) != generation)
            return true;
        if ((expected & pendingBit(nextToFill)) == 0)
            return false;
        // A buffer the system cannot back stays silent, its fill undone.
        if (buffers[nextToFill].commit())
            nextFrame = fillZone->fillStream(nextFrame, buffers[nextToFill].get());
        // Done, unless a note started while the source was read: then the
        // frames belong to nobody and the next pass fills for the new note.
        do
        {
            if ((expected >> generationShift) != generation)
                return true;
        } while (! requests.compare_exchange_weak(expected, expected & ~pendingBit(nextToFill), std::memory_order_acq_rel));
        nextToFill ^= 1;
    }
}

void VoiceStream::service()
{
    std::lock_guard<std::mutex> guard(lock);
    const int seen = requestCount.load(std::memory_order_acquire);
    if (seen <= 0)
        return;
    while (fillPendingBuffers())
        continue; // a note started meanwhile: fill for it now
    // Requests made meanwhile stay counted for the next pass.
    requestCount.fetch_sub(seen, std::memory_order_acq_rel);
}
