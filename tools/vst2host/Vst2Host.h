#pragma once

// A minimal VST 2.4 host: loads a plug-in module, opens its effect and drives it
// the way a host does (rate, block size, resume, MIDI, processing, chunks). Used
// by the tests and the renderer to exercise the built VST2 module for real.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vst2
{
struct AEffect;
}

class Vst2Host
{
public:
    struct MidiMessage
    {
        int sampleOffset = 0;
        uint8_t bytes[3] {};
    };

    // Loads the module and opens its effect; null with a message on failure.
    static std::unique_ptr<Vst2Host> load(const std::string& modulePath, std::string& error);
    ~Vst2Host();

    Vst2Host(const Vst2Host&) = delete;
    Vst2Host& operator=(const Vst2Host&) = delete;

    int numInputs() const;
    int numOutputs() const;
    int numParameters() const;
    int numPrograms() const;
    int32_t uniqueId() const;
    int32_t vendorVersion();
    bool isSynth() const;
    bool hasEditor() const;
    bool usesProgramChunks() const;
    bool canReplace() const;
    int category();
    std::string effectName();
    std::string vendorName();
    std::string productName();

    void setSampleRate(float rate);
    void setBlockSize(int frames);
    void setOffline(bool offline) { offlineProcessing = offline; }
    void resume();
    void suspend();

    // Hands the messages to the plug-in for the next process call.
    void sendMidi(const std::vector<MidiMessage>& messages);

    // Renders `frames` samples into numOutputs() channels.
    void process(float** outputs, int frames);

    // The plug-in's state as a chunk (the whole bank), and restoring one.
    std::vector<uint8_t> getChunk();
    void setChunk(const std::vector<uint8_t>& chunk);

    float getParameter(int index) const;
    void setParameter(int index, float value);
    std::string parameterName(int index);

    // How many times the plug-in asked the host to update its display (any thread).
    int displayUpdates() const { return displayUpdateCount.load(); }
    void noteDisplayUpdate() { ++displayUpdateCount; }

    // Host side: tempo reported to the plug-in.
    void setTempo(double bpm) { tempoBpm = bpm; }

    double sampleRate() const { return rate; }
    int blockSize() const { return maxBlock; }
    bool offline() const { return offlineProcessing; }
    double tempo() const { return tempoBpm; }
    double samplePosition() const { return position; }

private:
    Vst2Host() = default;
    intptr_t dispatch(int opcode, int index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    void* library = nullptr;
    Vst2::AEffect* effect = nullptr;
    double rate = 44100.0;
    int maxBlock = 512;
    bool offlineProcessing = false;
    bool resumed = false;
    double tempoBpm = 120.0;
    double position = 0.0;
    std::vector<uint8_t> eventStorage; // VstEvents header + pointer array
    std::vector<uint8_t> midiEventStorage;
    std::atomic<int> displayUpdateCount { 0 };
};
