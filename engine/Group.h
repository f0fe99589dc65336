#pragma once

#include "Records.h"
#include "Zone.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A list of zones with its own switching and playback settings. The zone table
// answers "which zones play note n at velocity v" in constant time.
//
// The table is compact: the zones' key and velocity bounds cut the keyboard into
// key classes and the velocity range into velocity classes, inside each of
// which every note (velocity) is covered by the same zones. One cell per pair of
// classes lists its zones, so a group costs memory in proportion to its zones,
// not to the 128 x 128 notes and velocities, and an empty group next to nothing.
class Group
{
public:
    static constexpr int keyCount = 128;
    static constexpr int velocityCount = 128;

    Group();
    ~Group();

    GroupRecord record {};
    std::string name;
    int32_t index = -1; // its place in the instrument's list of groups

    int32_t roundRobinIndex = 0; // previous Round Robin or random choice
    int32_t layerIndex = 0;      // Stack playback loop counter, 0 between notes

    int zoneCount() const { return (int) zones.size(); }
    Zone* zoneAt(int index) const;

    using ZoneList = std::span<Zone* const>;

    // Takes ownership; appends the zone and computes its envelope and gains. The
    // zone table is rebuilt unless the caller adds more zones first and then
    // calls rebuildZoneTable itself. A null zone is refused.
    bool addZone(std::unique_ptr<Zone> zone, bool rebuildTable = true);

    // Recomputes the whole zone table from the zone records (not on the audio thread).
    void rebuildZoneTable();

    // Recomputes every zone's envelope and gains (group settings or the sample rate changed).
    void updateZones();

    // The zones whose key and velocity ranges contain note and velocity, in zone order.
    ZoneList zonesFor(int note, int velocity) const
    {
        if (cells.empty())
            return {};
        const Cell cell = cells[(size_t) (keyClass[(size_t) note] * velocityClassCount + velocityClass[(size_t) velocity])];
        return { zoneEntries.data() + cell.first, cell.count };
    }

    // Bytes the zone table holds (for inspection).
    size_t zoneTableBytes() const { return cells.capacity() * sizeof(Cell) + zoneEntries.capacity() * sizeof(Zone*); }

    // Destroys the zones (the caller stops voices playing them first).
    void removeAllZones();

private:
    struct Cell
    {
        uint32_t first = 0; // index of the cell's first zone in zoneEntries
        uint32_t count = 0;
    };

    std::vector<std::unique_ptr<Zone>> zones;
    std::array<uint8_t, keyCount> keyClass {};
    std::array<uint8_t, velocityCount> velocityClass {};
    int velocityClassCount = 0;
    std::vector<Cell> cells;          // key class major; empty when no zone covers anything
    std::vector<Zone*> zoneEntries;   // every cell's zones, cell after cell, each in zone order
};
