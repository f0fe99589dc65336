#pragma once

// Rendering a song through a built plug-in module, loaded the way a host loads
// it: a VST3 bundle through JUCE's VST3 hosting, a VST2 module through our own
// minimal VST2 host. The plug-in gets a saved-state block, loads its instrument
// on its own load thread, and then plays the song block by block.

#include "SongRenderer.h"

#include <memory>

class HostedPlugin
{
public:
    virtual ~HostedPlugin() = default;

    // Loads the module; null with a message when it is not one we can host.
    static std::unique_ptr<HostedPlugin> load(const juce::File& module, double sampleRate, int blockSize, juce::String& error);

    // Deactivates and prepares the plug-in again, as a host does before a bounce.
    virtual void prepareAgain() = 0;
    virtual void setState(const juce::MemoryBlock& block) = 0;
    // The plug-in's own state block (path, records, groups).
    virtual juce::MemoryBlock getState() = 0;
    // How many times the plug-in has told the host its state changed (any thread).
    virtual int stateChanges() const = 0;
    virtual void setTempo(double bpm, int denominator) = 0;
    virtual void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
};

// A state block naming only an instrument: the plug-in loads it with the
// settings stored in the file.
juce::MemoryBlock stateForInstrument(const juce::File& instrument);

// Gives the plug-in `state` and waits until it has loaded the instrument the
// state names and applied its settings; false on time-out.
bool restoreAndWait(HostedPlugin& plugin, const juce::MemoryBlock& state, int timeoutMs);

RenderSummary renderSongThroughPlugin(HostedPlugin& plugin, const Song& song, const RenderSettings& settings,
                                      juce::AudioFormatWriter& output, const std::function<void(double)>& progress = {});
