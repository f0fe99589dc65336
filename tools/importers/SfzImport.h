#pragma once

// Turns an SFZ instrument into a .kvx instrument. Regions become zones; they
// are gathered into groups by their SFZ group and by what the engine sets per
// group: release triggers, the key switch that selects them (sw_last), and
// round robin (seq_length) or random choice (lorand/hirand). SFZ cut groups
// (group/off_by) become the engine's cut groups.

#include "SoundFontImport.h"

#include <string>

bool importSfz(const std::string& sfzPath, const std::string& outputPath, bool embed, ImportSummary& summary, std::string& error);
