#pragma once

// Process-wide services shared by every engine object: the registry of engine
// objects, the streaming worker thread with its wake-up semaphore, and the
// pseudo-random generator of the random playback modes. They start with the
// first engine object and stop with the last.

#include <cstdint>

class KVXThreadClient;

namespace EngineServices
{
// Engine object construction: registers the client; the first one starts the
// worker thread and seeds the random generator.
void attach(KVXThreadClient* client);

// Engine object destruction: unregisters the client (waiting for a worker pass
// that may be serving it); the last one stops and joins the worker thread.
void detach(KVXThreadClient* client);

// Wakes the worker once (a voice asks for a fill). Any thread; never blocks.
void postWorker();

int instanceCount();
bool isWorkerRunning();

// Number of completed worker passes over the registered clients (for tests).
uint64_t workerPasses();

// Next value of the shared generator, 0 ... 0x7fff like the C library's rand().
// Audio thread.
int nextRandom();
} // namespace EngineServices
