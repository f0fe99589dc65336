#pragma once

// What the streaming worker thread serves: every engine object registers one.
class KVXThreadClient
{
public:
    // Worker thread: fill the stream buffers that voices have asked for.
    virtual void serviceStreams() = 0;
    virtual ~KVXThreadClient() = default;
};
