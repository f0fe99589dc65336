#pragma once

// Maps a folder of recorded notes (WAV, AIFF, FLAC) onto the keyboard by the
// conventions sample libraries name their files with:
//
//   note       C#3, Db3, c-1 (middle C is C4 unless told C3), or a MIDI number
//              (060) when the name holds no note name
//   velocity   v1 ... v16 (layers in order), pp / p / mp / mf / f / ff (and
//              ppp, fff), or a number after "vel" (vel64, vel_127)
//   round robin  rr1 ... rrN
//   release    "rel" or "release": played when the key is let go
//
// Tokens are the parts of a name between spaces, "_", "-", "." and brackets,
// in any case. The root key is the note the name gives, else the unity note of
// the file's sampler chunk, else the pitch detected in the sample (with a fine
// tune for the cents between keys); a file with none of these is listed and
// left out. Each sample covers the keys halfway to its neighbours of the same
// layer and round robin, the outermost to the keyboard's ends. Layers split the
// velocities evenly, or at the values a "vel" number states (the top of each
// layer when the highest is 127, else the bottom).
//
// Nothing outside the folder is followed: links, FIFOs and devices are
// skipped with a line each, as are names too long and files that are not
// audio; the scan is bounded in depth and in the files it looks at.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

struct FolderMapOptions
{
    int middleCOctave = 4;  // C4 = 60; 3 for libraries that call middle C "C3"
    bool takeFirst = false; // on a clash, keep the first file by name
    int maximumFiles = 4096;
};

struct MappedSample
{
    juce::File file;
    juce::String name; // relative to the folder, with "/"
    enum class RootFrom { name, samplerChunk, pitch } rootFrom = RootFrom::name;
    int rootKey = 60;
    float fineTuneCents = 0.0f;
    double detectedHz = 0.0, confidence = 0.0; // for a pitch detected
    int lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    int layer = 0;      // 0-based, in velocity order
    int roundRobin = 0; // 0-based
    bool release = false;
    int channels = 1, sampleRate = 0, bitsPerSample = 16;
    int64_t frames = 0;
};

struct FolderMap
{
    std::vector<MappedSample> samples; // release samples after the others; in round robin order within
    bool roundRobins = false;
    std::vector<std::string> skipped;  // one line each: links, not audio, no pitch found ...
    std::vector<std::string> problems; // one line each: clashes and ambiguous names (a build stops on them)
    std::vector<std::string> notes;    // one line each: what was taken from where, when worth saying
};

// False with a message when the folder cannot be read at all.
bool mapSampleFolder(const juce::File& folder, const FolderMapOptions& options, FolderMap& map, std::string& error);

// The mapping as a table, one sample per line.
std::string mappingTable(const FolderMap& map);

// The manifest `kvxtool build` reads for this mapping, its sample paths
// relative to `manifestFolder`. The instrument streams from disk when its
// samples would take more than 256 MB of memory.
juce::var manifestFor(const FolderMap& map, const juce::File& manifestFolder, const juce::String& name);
