#pragma once

#include "Records.h"
#include "Zone.h"

#include <memory>
#include <string>
#include <vector>

// A list of zones with its own switching and playback settings. The zone table
// answers "which zones play note n at velocity v" with one indexed access.
class Group
{
public:
    static constexpr int keyCount = 128;
    static constexpr int velocityCount = 128;

    Group();
    ~Group();

    GroupRecord record {};
    std::string name;

    int32_t roundRobinIndex = 0; // previous Round Robin or random choice
    int32_t layerIndex = 0;      // Stack playback loop counter, 0 between notes

    int zoneCount() const { return (int) zones.size(); }
    Zone* zoneAt(int index) const;

    // Takes ownership; appends the zone, computes its envelope and gains and
    // lists it in the zone table. A null zone is refused.
    bool addZone(std::unique_ptr<Zone> zone);

    // Recomputes the whole zone table from the zone records.
    void rebuildZoneTable();

    // Recomputes every zone's envelope and gains (group settings or the sample rate changed).
    void updateZones();

    // The zones whose key and velocity ranges contain note and velocity, in zone order.
    const std::vector<Zone*>& zonesFor(int note, int velocity) const
    {
        return zoneTable[(size_t) (note * velocityCount + velocity)];
    }

    // Destroys the zones (the caller stops voices playing them first).
    void removeAllZones();

private:
    void listInZoneTable(Zone* zone);

    std::vector<std::unique_ptr<Zone>> zones;
    std::vector<std::vector<Zone*>> zoneTable;
};
