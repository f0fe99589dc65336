#pragma once

#include <string>

// Synthesises the demo instrument: a multi-sampled tone with harmonics, decay and
// crossfaded sustain loops in two key-switched articulations (key 24 soft,
// key 25 bright) and a release-trigger group. Writes the WAV files and the
// manifest into `folder`, then the embedded instrument "Tolvane Demo.kvx".
bool writeDemoInstrument(const std::string& folder, std::string& error);

inline constexpr const char* demoInstrumentFileName = "Tolvane Demo.kvx";
