#pragma once

// Writes .kvx instrument files: the authoring side of the engine's reader.

#include "Records.h"

#include <cstdint>
#include <string>
#include <vector>

struct KvxZoneEntry
{
    std::string reference;          // stored as is
    ZoneRecord record {};
    std::string wavPath;            // embedded mode: the WAV whose frames form the block
    std::vector<uint8_t> rawBlock;  // embedded mode: written instead of a block from wavPath
};

struct KvxGroupEntry
{
    std::string name;
    GroupRecord record {};
    std::vector<KvxZoneEntry> zones;
};

struct KvxDescription
{
    int32_t version = 200;
    bool samplesEmbedded = false;
    std::string name = "Untitled";
    std::string vendor = "Brackwood";
    std::string info;
    InstrumentRecord record {};
    std::vector<uint8_t> image;
    std::string layout;
    std::vector<std::string> list;
    std::vector<KvxGroupEntry> groups;

    KvxDescription();
};

// Writes the file; on failure nothing is left at `path` and `error` says why.
// In embedded mode the first zone with a given reference carries the block and
// later zones with the same reference share it.
bool writeKvx(const std::string& path, const KvxDescription& description, std::string& error);

// A whole file's bytes (empty when it cannot be read), and writing bytes back.
std::vector<uint8_t> readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
