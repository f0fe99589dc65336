/*
 * Keeps one process-wide table from key to weakly held frames, so the memory belongs to its
 * holders and not to the table. A single mutex guards lookups, offers and the count. Identities
 * join path and stamp, so a changed stamp leads to a different key.
 */
#include "SharedSampleFrames.h"

#include "platform/Platform.h"

#include <filesystem>
#include <mutex>
#include <unordered_map>

namespace SharedSampleFrames
{
namespace
{
struct Registry
{
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<SampleFrames>> frames;
    size_t offersSincePruning = 0;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
} // namespace

std::string fileIdentity(const std::string& utf8Path)
{
    if (utf8Path.empty())
        return {};
    const auto stamp = platform::fileStateStamp(utf8Path);
    return stamp.empty() ? std::string() : utf8Path + "|" + stamp;
}

std::shared_ptr<SampleFrames> find(const std::string& key)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.frames.find(key);
    // An expired entry gives null just like a missing key; lock() takes a share in one step, so
    // the frames cannot vanish after the test.
    return found != r.frames.end() ? found->second.lock() : nullptr;
}

void offer(const std::string& key, const std::shared_ptr<SampleFrames>& frames)
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.frames[key] = frames;
    // Entries whose frames every zone has let go of are cleared now and then.
    if (++r.offersSincePruning >= 1024)
    {
        r.offersSincePruning = 0;
        // erase returns the following entry, so the loop advances only past entries it keeps.
        for (auto it = r.frames.begin(); it != r.frames.end();)
            it = it->second.expired() ? r.frames.erase(it) : std::next(it);
    }
}

size_t liveCount()
{
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    size_t live = 0;
    for (const auto& [key, frames] : r.frames)
        live += frames.expired() ? 0 : 1;
    return live;
}
} // namespace SharedSampleFrames
