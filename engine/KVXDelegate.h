#pragma once

#include <cstddef>

// The engine's calls into its host (the plug-in processor). Strings are UTF-8.
// The engine never deletes a delegate through this interface.
class KVXDelegate
{
public:
    // Load thread, before each zone: fraction 0 ... 1 of the file read so far.
    // Returning false aborts the load.
    virtual bool loadProgress(float fraction, const char* groupName, const char* sampleReference) = 0;

    // Any thread: the list of active groups changed.
    virtual void groupsChanged() = 0;

    // Load thread: a sample file could not be opened. The reply buffer
    // (replyCapacity bytes, zero-filled) receives a NUL-terminated replacement
    // path, or stays empty for "not found".
    virtual void locateMissingSample(const char* expectedPath, char* reply, size_t replyCapacity) = 0;

    // Any thread: the values derived from the instrument record were recomputed.
    virtual void settingsChanged() = 0;

protected:
    ~KVXDelegate() = default;
};
