#pragma once

// Writes an instrument as an SFZ file, so that it can leave for other
// samplers: its zones with their key and velocity ranges, root keys, tuning,
// sample and loop points, level, pan and volume envelope; the group's
// triggers and switching (release samples, key switches, MIDI channel,
// controller and program ranges, round robin and random choice, cut groups);
// and the voice's filter, modulation envelope and LFOs where SFZ has
// opcodes for them. Only opcodes of the SFZ 1 and 2 lists are written, within
// their documented ranges. What the file cannot say is listed once, by kind.
//
// Samples on disk are referred to where they are; sample blocks inside the
// instrument are written out as WAV files into "<name> samples" beside the SFZ.

#include <string>
#include <vector>

struct SfzExportSummary
{
    int regions = 0;
    std::vector<std::string> notExported; // one line per kind, with how many places
};

// False with a message; nothing is left behind on failure.
bool exportSfz(const std::string& instrumentPath, const std::string& sfzPath, SfzExportSummary& summary, std::string& error);
