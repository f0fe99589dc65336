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
// chunk, the sample end at its last frame, full key and velocity ranges. Only
// the samples' headers are read (and, embedded, their frames when written).
// Setting one of diskStreaming, stream16Bit, streamBufferFrames or voiceCount
// sets its stored counterpart too (the one the file carries).

#include "KvxWriter.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

// Turns a sample file the engine cannot play from (AIFF, FLAC) into a WAV it
// can, replacing `sample` by it; false with a message.
using SampleConverter = std::function<bool(juce::File& sample, std::string& error)>;

// False with a one-line message on any error. Without a converter, every
// sample must be a WAV file.
bool readManifest(const std::string& manifestPath, const std::string& outputPath, bool forceEmbed,
                  KvxDescription& description, std::string& error, const SampleConverter& convert = {});

// The same from a manifest already parsed, its files taken relative to `folder`.
bool readManifestObject(const juce::var& manifest, const juce::File& folder, const std::string& outputPath, bool forceEmbed,
                        KvxDescription& description, std::string& error, const SampleConverter& convert = {});
