#pragma once

// Turns a JSON instrument manifest into a .kvx description:
//
// {
//   "name": "Piano", "vendor": "Me", "info": "...", "colour": "ff336699" (or a number),
//   "version": 200, "embed": false,
//   "image": "back.png", "layout": "player.xml",   (files beside the manifest; no layout: the built-in one)
//   "list": ["..."],
//   "instrument": { "<InstrumentRecord field>": value, ... },
//   "groups": [ { "name": "Sustain", "<GroupRecord field>": value, ...,
//                 "zones": [ { "sample": "a.wav", "reference": "...", "<ZoneRecord field>": value, ... } ] } ]
// }
//
// Zone fields left out come from the WAV: root key and loop from its sampler
// chunk, the sample end at its last frame, full key and velocity ranges.
// Setting one of diskStreaming, stream16Bit, streamBufferFrames or voiceCount
// sets its stored counterpart too (the one the file carries).

#include "KvxWriter.h"

#include <string>

// False with a one-line message on any error.
bool readManifest(const std::string& manifestPath, const std::string& outputPath, bool forceEmbed,
                  KvxDescription& description, std::string& error);
