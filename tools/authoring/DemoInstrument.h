#pragma once

#include <string>

// Synthesises the demo instrument: a multi-sampled tone with harmonics, decay and
// crossfaded sustain loops in two key-switched articulations (key 24 soft,
// key 25 bright) and a release-trigger group. Writes the WAV files and the
// manifest into `folder`, then the embedded instrument "Tolvane Demo.kvx".
bool writeDemoInstrument(const std::string& folder, std::string& error);

inline constexpr const char* demoInstrumentFileName = "Tolvane Demo.kvx";

// A short piece for the demo instrument (both articulations, sustain pedal,
// pitch bend, release knocks), written as a type-1 Standard MIDI File.
bool writeDemoSong(const std::string& path, std::string& error);

inline constexpr const char* demoSongFileName = "demo.mid";
