/*
 * Packs the plug-in's state into one block of bytes and restores it. makeStateBlock writes path,
 * instrument record, groups and switches in that order. readStateBlock splits off the path, and
 * the later readers use the group count to find what follows the groups. readStateRecords checks
 * and limits a state without touching an engine; applyStateSettings writes the result into one.
 * Sizes are tested before each part is read, since a block may be cut short.
 */
#include "PluginState.h"

#include "KInstrument.h"
#include "RecordLimits.h"

#include <cstring>

namespace
{
constexpr size_t maxPathBytes = 4095;
constexpr size_t groupCountAt = sizeof(InstrumentRecord);     // 592
constexpr size_t currentGroupAt = groupCountAt + 4;           // 596
constexpr size_t groupsAt = currentGroupAt + 4;               // 600
constexpr char switchesTag[4] = { 'T', 'V', 'S', 'W' };
constexpr int32_t maxSwitches = 64;

// Instrument record byte ranges a state brings back; the rest (streaming and
// voice setup, reverb send, colour, output clip, reserved) stays as the file set it.
constexpr std::pair<size_t, size_t> restoredRanges[] = { { 32, 76 }, { 80, 88 }, { 92, 100 }, { 108, 192 } };

void appendInt32(juce::MemoryOutputStream& out, int32_t value) { out.writeInt(value); }

// Assembled byte by byte because the value may sit at any address and is little-endian on every
// machine: 2C 01 00 00 gives 300.
int32_t readInt32(const uint8_t* at)
{
    return (int32_t) ((uint32_t) at[0] | ((uint32_t) at[1] << 8) | ((uint32_t) at[2] << 16) | ((uint32_t) at[3] << 24));
}
} // namespace

juce::MemoryBlock makeStateBlock(const juce::String& instrumentPath, const KInstrument& engine,
                                 const std::vector<float>& switchPositions)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);

    const juce::String fullPath = instrumentPath.isEmpty() ? juce::String() : juce::File(instrumentPath).getFullPathName();
    // At most 4095 bytes of text, never cutting a character in two.
    juce::String path = fullPath;
    // Whole characters are dropped until the text fits, so the path with its NUL takes at most
    // 4096 bytes.
    while ((size_t) path.getNumBytesAsUTF8() > maxPathBytes)
        path = path.dropLastCharacters(1);
    out.write(path.toRawUTF8(), path.getNumBytesAsUTF8());
    out.writeByte(0);

    // The settings as they play from the next block on: what the host, the
    // panel and the engine's controllers have set, taken or not.
    InstrumentRecord record;
    engine.settings().read(record);
    std::vector<GroupRecord> groups;
    engine.settings().readGroups(groups);
    out.write(&record, sizeof(InstrumentRecord));
    appendInt32(out, (int32_t) groups.size());
    appendInt32(out, engine.currentGroupIndex());
    for (const auto& group : groups)
        out.write(&group, sizeof(GroupRecord));
    // A list that readStateSwitchPositions would refuse for its length is left out whole, which
    // leaves the plain layout.
    if (! switchPositions.empty() && switchPositions.size() <= (size_t) maxSwitches)
    {
        out.write(switchesTag, sizeof switchesTag);
        appendInt32(out, (int32_t) switchPositions.size());
        for (const float v : switchPositions)
            out.writeFloat(v);
    }
    // The stream grows the block ahead of need. Flushing trims it to the bytes written, which has
    // to happen before the block is returned.
    out.flush();
    return block;
}

bool readStateBlock(const void* data, int size, StateBlock& block)
{
    if (data == nullptr || size <= 0)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, (size_t) size));
    if (end == nullptr)
        return false; // no NUL: the block is ignored
    block.instrumentPath = juce::String::fromUTF8(reinterpret_cast<const char*>(bytes), (int) (end - bytes));
    // For "/a.kvx" the NUL is at 6 and the settings start at 7. A block ending with the NUL gives
    // empty settings.
    const size_t after = (size_t) (end - bytes) + 1;
    block.settings = juce::MemoryBlock(bytes + after, (size_t) size - after);
    return true;
}

bool readStateRecords(const juce::MemoryBlock& settings, InstrumentRecord& record, std::vector<GroupRecord>& groups, int& current)
{
    groups.clear();
    current = -1;
    if (settings.getSize() < sizeof(InstrumentRecord))
        return false;
    const auto* bytes = static_cast<const uint8_t*>(settings.getData());

    auto* target = reinterpret_cast<uint8_t*>(&record);
    for (const auto& [from, to] : restoredRanges)
        std::memcpy(target + from, bytes + from, to - from);
    limitSettings(record);

    // The instrument record is already restored here, so missing groups still count as success,
    // with groups empty and current -1.
    if (settings.getSize() < groupsAt)
        return true;
    const int32_t groupCount = readInt32(bytes + groupCountAt);
    // Dividing the space left avoids multiplying an unchecked count. If 3 groups are announced and
    // only 2 fit, none is taken.
    if (groupCount < 0 || (settings.getSize() - groupsAt) / sizeof(GroupRecord) < (size_t) groupCount)
        return true;
    current = readInt32(bytes + currentGroupAt);
    groups.resize((size_t) groupCount);
    for (size_t g = 0; g < groups.size(); ++g)
    {
        std::memcpy(&groups[g], bytes + groupsAt + sizeof(GroupRecord) * g, sizeof(GroupRecord));
        limitGroupRecord(groups[g]);
    }
    return true;
}

std::vector<float> readStateSwitchPositions(const juce::MemoryBlock& settings)
{
    const size_t size = settings.getSize();
    if (size < groupsAt)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(settings.getData());
    const int32_t groupCount = readInt32(bytes + groupCountAt);
    if (groupCount < 0 || (size - groupsAt) / sizeof(GroupRecord) < (size_t) groupCount)
        return {};
    // The check above keeps this offset within size, so the unsigned subtractions below cannot
    // wrap.
    size_t at = groupsAt + sizeof(GroupRecord) * (size_t) groupCount;
    if (size - at < sizeof switchesTag + 4 || std::memcmp(bytes + at, switchesTag, sizeof switchesTag) != 0)
        return {};
    at += sizeof switchesTag;
    const int32_t count = readInt32(bytes + at);
    at += 4;
    if (count <= 0 || count > maxSwitches || (size - at) / 4 < (size_t) count)
        return {};
    std::vector<float> values((size_t) count);
    for (auto& v : values)
    {
        const int32_t bits = readInt32(bytes + at);
        std::memcpy(&v, &bits, 4);
        at += 4;
        // Written as a negated range so that NaN fails too; one bad value drops the whole list.
        if (! (v >= 0.0f && v <= 1.0f))
            return {};
    }
    return values;
}

namespace
{
void writeStateSettings(KInstrument& engine, const juce::MemoryBlock& settings)
{
    // Starts from the engine's own record, so bytes outside restoredRanges keep their values when
    // it is written back.
    InstrumentRecord record = engine.record;
    std::vector<GroupRecord> groups;
    int current = -1;
    if (! readStateRecords(settings, record, groups, current))
        return;
    engine.record = record;
    engine.update();

    const int groupCount = (int) groups.size();
    // With a different group count the instrument record stays applied, but the groups and the
    // current group are left alone.
    if (groupCount == 0 || groupCount != engine.groupCount())
        return;

    // Cleared before the group records are overwritten, so that the loop activates just the groups
    // the state marks active.
    engine.clearActiveGroups();

    for (int g = 0; g < groupCount; ++g)
    {
        Group* group = engine.groupAt(g);
        group->record = groups[(size_t) g];
        group->updateZones();
        if (group->record.active != 0)
        {
            group->record.active = 0; // activateGroup sets it again and tells the delegate
            engine.activateGroup(group);
        }
    }
    // readStateRecords passes the position on unchecked; one outside the groups becomes -1 here.
    engine.setCurrentGroup(current >= 0 && current < groupCount ? current : -1);
}
} // namespace

void applyStateSettings(KInstrument& engine, const juce::MemoryBlock& settings, std::optional<uint32_t> keepPostsAfter)
{
    writeStateSettings(engine, settings);
    // The restored settings replace every earlier one, posted or not.
    engine.settingsReplaced(keepPostsAfter);
}
