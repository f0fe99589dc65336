/*
 * Owns a list of zones and turns their key and velocity ranges into the table that note lookup
 * reads. The table is a snapshot holding plain pointers to the owned zones, so a changed range
 * takes effect only after rebuildZoneTable runs. Nothing here locks, so callers must keep lookups
 * away while zones or table change.
 */
#include "Group.h"

#include <algorithm>

namespace
{
// Splits 0 ... size - 1 into classes at every bound: class[i] is the number of
// bounds at or below i, less one. Returns the number of classes.
template <size_t Size>
int classify(const std::array<bool, Size + 1>& startsClass, std::array<uint8_t, Size>& classOf)
{
    // Entry 0 of startsClass must be true, or the first elements would get -1, stored as 255. At
    // most 128 classes arise, so the numbers fit a byte.
    int classes = 0;
    for (size_t i = 0; i < Size; ++i)
    {
        if (startsClass[i])
            ++classes;
        classOf[i] = (uint8_t) (classes - 1);
    }
    return classes;
}
} // namespace

Group::Group()
{
    setGroupDefaults(record);
}

Group::~Group() = default;

Zone* Group::zoneAt(int index) const
{
    return index >= 0 && index < zoneCount() ? zones[(size_t) index].get() : nullptr;
}

bool Group::addZone(std::unique_ptr<Zone> zone, bool rebuildTable)
{
    if (zone == nullptr)
        return false;

    // Taken before the move, which leaves zone null.
    Zone* added = zone.get();
    zones.push_back(std::move(zone));
    added->setGroup(this);
    added->updateEnvelopeAndGains();
    if (rebuildTable)
        rebuildZoneTable();
    return true;
}

void Group::rebuildZoneTable()
{
    struct Span
    {
        int low, high; // inclusive
    };
    struct Covered
    {
        Zone* zone;
        Span keys, velocities;
    };

    std::vector<Covered> covered;
    covered.reserve(zones.size());
    // The extra slot takes the bound after key 127. A single zone on keys 36 to 59 sets bounds 0,
    // 36 and 60, giving classes 0 to 35, 36 to 59 and 60 to 127.
    std::array<bool, keyCount + 1> keyBound {};
    std::array<bool, velocityCount + 1> velocityBound {};
    keyBound[0] = velocityBound[0] = true;
    for (auto& zone : zones)
    {
        const ZoneRecord& r = zone->record;
        const Span keys { std::max(r.lowKey, 0), std::min(r.highKey, keyCount - 1) };
        const Span velocities { std::max(r.lowVelocity, 0), std::min(r.highVelocity, velocityCount - 1) };
        if (keys.low > keys.high || velocities.low > velocities.high)
            continue; // covers nothing
        covered.push_back({ zone.get(), keys, velocities });
        keyBound[(size_t) keys.low] = keyBound[(size_t) keys.high + 1] = true;
        velocityBound[(size_t) velocities.low] = velocityBound[(size_t) velocities.high + 1] = true;
    }

    cells.clear();
    zoneEntries.clear();
    if (covered.empty())
    {
        cells.shrink_to_fit();
        zoneEntries.shrink_to_fit();
        velocityClassCount = 0;
        return;
    }

    const int keyClasses = classify<keyCount>(keyBound, keyClass);
    velocityClassCount = classify<velocityCount>(velocityBound, velocityClass);

    // Count each cell's zones, place the cells one after another, then list the
    // zones in zone order.
    auto forEachCell = [this](const Covered& c, auto&& visit)
    {
        for (int k = keyClass[(size_t) c.keys.low]; k <= keyClass[(size_t) c.keys.high]; ++k)
            for (int v = velocityClass[(size_t) c.velocities.low]; v <= velocityClass[(size_t) c.velocities.high]; ++v)
                visit(cells[(size_t) (k * velocityClassCount + v)]);
    };
    cells.assign((size_t) (keyClasses * velocityClassCount), Cell {});
    for (const auto& c : covered)
        forEachCell(c, [](Cell& cell) { ++cell.count; });
    // Counts 2, 0, 3 become starts 0, 2, 2 and a total of 5. Each count returns to zero because
    // the second pass uses it as the write position within its cell.
    uint32_t next = 0;
    for (auto& cell : cells)
    {
        cell.first = next;
        next += cell.count;
        cell.count = 0;
    }
    zoneEntries.assign(next, nullptr);
    for (const auto& c : covered)
        forEachCell(c, [&](Cell& cell) { zoneEntries[cell.first + cell.count++] = c.zone; });
    cells.shrink_to_fit();
}

void Group::updateZones()
{
    for (auto& zone : zones)
        zone->updateEnvelopeAndGains();
}

void Group::removeAllZones()
{
    // The table goes first, since its entries point at the zones destroyed below.
    cells.clear();
    zoneEntries.clear();
    velocityClassCount = 0;
    zones.clear();
}
