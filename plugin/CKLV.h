#pragma once

// The plug-in processor: the object a host creates for every instance. It owns
// the engine, the instrument library, the settings file and the load thread, and
// answers the engine's callbacks.

#include "KInstrument.h"
#include "KVXDelegate.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class CKLV : public juce::AudioProcessor, public KVXDelegate
{
public:
    static constexpr int peakCount = 34; // 32 channels, then the largest left and right peaks
    static constexpr size_t locateReplyCapacity = 512;

    CKLV();
    ~CKLV() override;

    // Host-facing processor (message thread unless noted).
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override; // audio thread
    void reset() override; // sounding notes enter their release
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Meters (audio thread raises, message thread reads and clears).
    float getChannelPeak(int index) const;
    void resetChannelPeaks();

    // The settings key under which the chosen instrument folder is stored.
    juce::String instrumentFolderKey() const { return vendorName + ":" + pluginName + ".instruments"; }

    // Engine callbacks.
    bool loadProgress(float fraction, const char* groupName, const char* sampleReference) override;
    void groupsChanged() override;
    void locateMissingSample(const char* expectedPath, char* reply, size_t replyCapacity) override;
    void settingsChanged() override;

    // Members, in construction order.
    KInstrument engine;
    juce::String vendorName;
    juce::String pluginName;
    juce::StringArray instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    juce::String loadedInstrument;
    int loadedIndex = -1;
    juce::String requestedInstrument;
    bool isLoading = false;
    bool lastLoadSucceeded = true;
    juce::String locateReply;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::LookAndFeel_V3 lookAndFeel;
    juce::String instrumentFolder;
    std::array<float, peakCount> channelPeaks {};
    juce::ThreadPool loadPool { 1 };

private:
    // Sixteen stereo outputs: "Main", then "Aux 1" ... "Aux 15", all enabled.
    static BusesProperties outputBusLayout();

    // Message thread: look for a missing sample; empty when not found.
    juce::String findMissingSample(const juce::String& expectedPath);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CKLV)
};
