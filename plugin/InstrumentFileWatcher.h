#pragma once

// Follows the loaded instrument file for a designer who rebuilds it while
// playing: once a second (one look at the file, on the message thread, and
// nothing on the audio thread) it compares the file with what was loaded.
// A change is taken once its writes have settled: the file was last written
// half a second ago or more, or it looked the same a second later. A change
// whose reload failed is not tried again until the file changes once more.

#include <juce_events/juce_events.h>

#include <functional>
#include <string>

class InstrumentFileWatcher : private juce::Timer
{
public:
    static constexpr int intervalMs = 1000;
    static constexpr double settledSeconds = 0.5;

    // `changed` runs on the message thread with the path of a file that
    // changed and settled; it answers whether a reload began. Until that
    // reload has ended (loaded or failed), the file is not looked at.
    explicit InstrumentFileWatcher(std::function<bool(const juce::String& path)> changed);
    ~InstrumentFileWatcher() override;

    // Watching on or off.
    void setWatching(bool on);
    bool isWatching() const { return watching; }

    // The file is the one playing (after a load, or a reload), as it was
    // when the load opened it (`stampAtLoad`, from platform::fileStateStamp),
    // so that a change written while it loaded is still seen; without a
    // stamp, as it is now.
    void loaded(const juce::String& path, const std::string& stampAtLoad = {});
    // Reloading the file as it is now failed: it is not tried again as it is.
    void failed();

    // One look, as the timer takes it (tests call it directly).
    void check();

private:
    void timerCallback() override { check(); }

    std::function<bool(const juce::String&)> onChange;
    bool watching = false;
    bool reloading = false;
    juce::String path;
    std::string playing;   // the stamp of the file that plays
    std::string pending;   // a changed stamp waiting for its writes to settle
    std::string refused;   // a stamp whose reload failed
};
