#include "EngineServices.h"

#include "KVXThreadClient.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace EngineServices
{
namespace
{
constexpr int maximumPendingWakeUps = 999;

struct Services
{
    std::mutex lifeLock;     // instance count, worker start and stop
    int instances = 0;

    std::mutex registryLock; // the client list; held by the worker for a whole pass
    std::vector<KVXThreadClient*> clients;

    platform::WakeUpSemaphore wakeUp;
    std::atomic<int> pendingWakeUps { 0 };
    std::atomic<bool> stopRequested { false };
    std::atomic<uint64_t> passes { 0 };
    std::thread worker;

    // Every instance's audio thread draws from it: advanced without a lock.
    std::atomic<uint32_t> randomState { 1 };
};

Services& services()
{
    static Services instance;
    return instance;
}

void workerLoop()
{
    auto& s = services();
    for (;;)
    {
        s.wakeUp.acquire();
        s.pendingWakeUps.fetch_sub(1, std::memory_order_relaxed);
        if (s.stopRequested.load())
            break;

        {
            std::lock_guard<std::mutex> lock(s.registryLock);
            for (auto* client : s.clients)
                client->serviceStreams();
        }
        s.passes.fetch_add(1, std::memory_order_release);
    }
}

void wake(Services& s)
{
    // Like a counting semaphore with a maximum count: extra posts are dropped.
    int pending = s.pendingWakeUps.load(std::memory_order_relaxed);
    while (pending < maximumPendingWakeUps)
    {
        if (s.pendingWakeUps.compare_exchange_weak(pending, pending + 1, std::memory_order_relaxed))
        {
            s.wakeUp.release();
            return;
        }
    }
}
} // namespace

void attach(KVXThreadClient* client)
{
    auto& s = services();
    std::lock_guard<std::mutex> life(s.lifeLock);
    {
        std::lock_guard<std::mutex> lock(s.registryLock);
        s.clients.push_back(client);
    }

    if (++s.instances == 1)
    {
        s.stopRequested = false;
        s.randomState.store((uint32_t) std::time(nullptr), std::memory_order_relaxed);
        s.worker = std::thread(workerLoop);
    }
}

void detach(KVXThreadClient* client)
{
    auto& s = services();
    std::lock_guard<std::mutex> life(s.lifeLock);
    {
        // Waits for a worker pass in progress, which may be serving this client.
        std::lock_guard<std::mutex> lock(s.registryLock);
        s.clients.erase(std::remove(s.clients.begin(), s.clients.end(), client), s.clients.end());
    }

    if (--s.instances == 0 && s.worker.joinable())
    {
        // Wake the worker and wait for it to leave its loop; it holds no lock
        // between passes, so the join is short.
        s.stopRequested = true;
        s.pendingWakeUps.fetch_add(1, std::memory_order_relaxed);
        s.wakeUp.release();
        s.worker.join();

        // Drain wake-ups left over from voices, so the next worker starts at zero.
        while (s.wakeUp.tryAcquire())
            s.pendingWakeUps.fetch_sub(1, std::memory_order_relaxed);
    }
}

void postWorker()
{
    auto& s = services();
    if (! s.stopRequested.load(std::memory_order_relaxed))
        wake(s);
}

int instanceCount()
{
    auto& s = services();
    std::lock_guard<std::mutex> life(s.lifeLock);
    return s.instances;
}

bool isWorkerRunning()
{
    auto& s = services();
    std::lock_guard<std::mutex> life(s.lifeLock);
    return s.worker.joinable();
}

uint64_t workerPasses()
{
    return services().passes.load(std::memory_order_acquire);
}

int nextRandom()
{
    // The same linear congruential recurrence as the classic C library rand().
    // Two instances drawing at once each get a step of the sequence of their own.
    auto& state = services().randomState;
    uint32_t now = state.load(std::memory_order_relaxed), next = 0;
    do
        next = now * 1103515245u + 12345u;
    while (! state.compare_exchange_weak(now, next, std::memory_order_relaxed));
    return (int) ((next >> 16) & 0x7fff);
}
} // namespace EngineServices
