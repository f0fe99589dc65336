#include "Group.h"

#include <algorithm>

Group::Group() : zoneTable((size_t) (keyCount * velocityCount))
{
    setGroupDefaults(record);
}

Group::~Group() = default;

Zone* Group::zoneAt(int index) const
{
    return index >= 0 && index < zoneCount() ? zones[(size_t) index].get() : nullptr;
}

bool Group::addZone(std::unique_ptr<Zone> zone)
{
    if (zone == nullptr)
        return false;

    Zone* added = zone.get();
    zones.push_back(std::move(zone));
    added->setGroup(this);
    added->updateEnvelopeAndGains();

    // Zones are appended in order, so appending to the cells of the new zone's
    // ranges gives exactly the table a full rebuild would give.
    listInZoneTable(added);
    return true;
}

void Group::listInZoneTable(Zone* zone)
{
    const ZoneRecord& r = zone->record;
    const int lowKey = std::max(r.lowKey, 0), highKey = std::min(r.highKey, keyCount - 1);
    const int lowVelocity = std::max(r.lowVelocity, 0), highVelocity = std::min(r.highVelocity, velocityCount - 1);

    for (int n = lowKey; n <= highKey; ++n)
        for (int v = lowVelocity; v <= highVelocity; ++v)
            zoneTable[(size_t) (n * velocityCount + v)].push_back(zone);
}

void Group::rebuildZoneTable()
{
    for (auto& cell : zoneTable)
        cell.clear();
    for (auto& zone : zones)
        listInZoneTable(zone.get());
}

void Group::updateZones()
{
    for (auto& zone : zones)
        zone->updateEnvelopeAndGains();
}

void Group::removeAllZones()
{
    for (auto& cell : zoneTable)
        cell.clear();
    zones.clear();
}
