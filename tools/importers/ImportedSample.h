#pragma once

// Reads a sample file an SFZ instrument names, for writing into the import's
// sample folder. Only regular files are opened (a FIFO or a device would make
// the import wait or read forever). A file's declared length is not trusted:
// what is really there is read, and a file cut short says so.
//
// WAV, AIFF and Ogg Vorbis are read through JUCE; FLAC through libFLAC
// directly, whose decoder tells where the stream really ends (JUCE pads a
// cut-off FLAC file with silence up to its declared length).

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ImportedSample
{
public:
    // Receives interleaved frames, each sample a signed 32-bit value with the
    // sample in its top bits; false stops the reading.
    using Sink = std::function<bool(const int32_t* interleaved, size_t frames)>;

    // False with a message naming the file (never quoting its content).
    bool open(const juce::File& file, std::string& error);

    int channels() const { return channelCount; } // 1 or 2 (more are cut to 2)
    int sampleRate() const { return rate; }
    int bitsPerSample() const { return bits; }     // 16, or 24 for anything deeper
    int64_t declaredFrames() const { return declared; }

    // The file's first sampler loop and unity note, where it has them.
    bool hasLoop = false;
    int64_t loopStart = 0, loopEnd = 0;
    int unityNote = -1;

    // Reads every frame that is there. `maximumFrames` bounds what a file may
    // decode to (a short compressed file can claim hours); past it the reading
    // fails. After it: how many frames were read, and whether fewer than
    // declared were there.
    bool read(const Sink& sink, int64_t maximumFrames, std::string& error);
    int64_t framesRead() const { return got; }
    bool truncated() const { return got < declared; }

private:
    bool readFlac(const Sink& sink, int64_t maximumFrames, std::string& error);

    juce::File source;
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool flac = false;
    int channelCount = 0, rate = 0, bits = 16;
    int64_t declared = 0, available = 0, got = 0;
};
