/*
 * Notices when the loaded instrument file changes, by comparing state stamps on a timer, and asks
 * its owner to reload it. A reload that has begun stops further looks until the owner calls loaded
 * or failed, so one of them must follow.
 */
#include "InstrumentFileWatcher.h"

#include "platform/Platform.h"

InstrumentFileWatcher::InstrumentFileWatcher(std::function<bool(const juce::String&)> changed) : onChange(std::move(changed)) {}

InstrumentFileWatcher::~InstrumentFileWatcher() { stopTimer(); }

void InstrumentFileWatcher::setWatching(bool on)
{
    watching = on;
    pending.clear();
    if (on)
    {
        // What plays now is the starting point, not a change.
        if (path.isNotEmpty())
            playing = platform::fileStateStamp(path.toStdString());
        startTimer(intervalMs);
    }
    else
        stopTimer();
}

void InstrumentFileWatcher::loaded(const juce::String& loadedPath, const std::string& stampAtLoad)
{
    path = loadedPath;
    reloading = false;
    pending.clear();
    refused.clear();
    if (! watching || path.isEmpty())
        playing.clear();
    else
        playing = stampAtLoad.empty() ? platform::fileStateStamp(path.toStdString()) : stampAtLoad;
}

void InstrumentFileWatcher::failed()
{
    reloading = false;
    // Copied before it is cleared: check left the stamp it acted on here.
    refused = pending;
    pending.clear();
}

void InstrumentFileWatcher::check()
{
    if (! watching || reloading || path.isEmpty())
        return;
    double age = 0.0;
    const auto stamp = platform::fileStateStamp(path.toStdString(), &age);
    if (stamp.empty() || stamp == playing || stamp == refused)
    {
        pending.clear(); // gone (being replaced), back as it was, or known to fail
        return;
    }
    const bool settled = age >= settledSeconds || stamp == pending;
    pending = stamp;
    // If no reload begins, the pending stamp stays, so the next look finds it settled and asks
    // again.
    if (settled)
        reloading = onChange(path);
}
