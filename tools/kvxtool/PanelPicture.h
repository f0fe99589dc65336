#pragma once

// An instrument's player panel, drawn as the plug-in shows it, into a PNG:
// instrument authors check a layout without a host.

#include <string>

// Renders the panel of the instrument at `instrumentPath` into `pngPath`, at
// `scale` times its size. False with a one-line reason on failure (no such
// file, not an instrument, a layout the panel rejects: its alert text).
bool renderPanelPicture(const std::string& instrumentPath, const std::string& pngPath, float scale, std::string& error);
