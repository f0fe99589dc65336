#pragma once

// Renders a Standard MIDI File through the engine into audio, block by block,
// the way a host would drive the plug-in: events with sample offsets, the tempo
// map as host tempo, one render call per block for every output channel.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>

class KInstrument;

struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tailSeconds = 2.0;
    bool allOutputs = false; // every bus (32 channels) instead of the main pair
    // Blocks paced at real time, with streamed samples read as a live host
    // reads them (a fill that is late plays late instead of being waited for).
    bool realtime = false;
};

struct RenderSummary
{
    double seconds = 0.0;        // rendered duration
    double peakDbfs = -200.0;    // over every written channel
    int mostVoices = 0;          // largest number of sounding voices after a block
    double cpuSeconds = 0.0;     // time spent rendering
    int blocks = 0;
    int blocksOverTime = 0;      // blocks whose rendering took longer than they last
    double slowestBlockMs = 0.0;
    uint64_t lateFills = 0;      // stream buffers entered before their fill (real time, engine renders)
};

// A song: every track's events merged in time order, timed in seconds.
struct Song
{
    juce::MidiMessageSequence events; // timestamps in seconds
    juce::MidiMessageSequence tempos; // tempo and time-signature meta events, in seconds
    double lengthSeconds = 0.0;
};

// The tempo and time-signature denominator in force at `seconds`.
void songTempoAt(const Song& song, double seconds, double& bpm, int& denominator);

// Reads a MIDI file (format 0 or 1); false with a message when it is not one.
bool readSong(const juce::File& file, Song& song, juce::String& error);

// Renders one block: the MIDI of the block with sample offsets, the tempo in
// force, and a buffer to fill (already cleared).
using BlockRenderer = std::function<void(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, double bpm, int denominator)>;

// Plays the song block by block through `renderBlock` into `output`, calling
// `progress` with the fraction done after each block. The buffer handed to
// the renderer has `renderChannels` channels; the writer takes what it needs.
RenderSummary driveSong(const Song& song, const RenderSettings& settings, int renderChannels, juce::AudioFormatWriter& output,
                        const BlockRenderer& renderBlock, const std::function<void(double)>& progress = {});

// Renders the song through the engine into `output`.
RenderSummary renderSong(KInstrument& engine, const Song& song, const RenderSettings& settings,
                         juce::AudioFormatWriter& output, const std::function<void(double)>& progress = {});
