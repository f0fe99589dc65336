/*
 * Carries settings between threads as atomic 32-bit words. A post writes the word, then its order
 * mark, then its changed bit; the owner's take clears the bits before it reads the words. Group
 * access goes through a GroupTableUse, which holds off a swap of the table until it ends.
 */
#include "SettingsMailbox.h"

#include <thread>

namespace
{
template <typename Record, size_t Count>
void copyWords(const std::array<std::atomic<uint32_t>, Count>& words, Record& record)
{
    static_assert(sizeof(Record) == Count * 4);
    std::array<uint32_t, Count> image;
    for (size_t w = 0; w < Count; ++w)
        image[w] = words[w].load(std::memory_order_relaxed);
    std::memcpy(&record, image.data(), sizeof(Record));
}

uint32_t wordAt(const void* record, size_t word)
{
    uint32_t bits;
    std::memcpy(&bits, static_cast<const char*>(record) + word * 4, 4);
    return bits;
}
} // namespace

void SettingsMailbox::post(size_t offset, uint32_t bits)
{
    if (offset / 4 < (size_t) instrumentWords)
        postWord(instrument, offset / 4, bits);
}

bool SettingsMailbox::postGroup(int group, size_t offset, uint32_t bits)
{
    const GroupTableUse use(*this);
    if (! use.isOpen() || group < 0 || group >= groupTotal.load(std::memory_order_acquire) || offset / 4 >= (size_t) groupWords)
        return false;
    postWord(groupSlots[(size_t) group], offset / 4, bits);
    // Raised after the word's own changed bit, because takeGroups clears this flag first and then
    // scans the bits; the other order could leave a post waiting unseen.
    anyGroupChanged.store(true, std::memory_order_release);
    return true;
}

void SettingsMailbox::read(InstrumentRecord& record) const
{
    std::atomic_thread_fence(std::memory_order_acquire);
    copyWords(instrument.words, record);
}

bool SettingsMailbox::readGroups(std::vector<GroupRecord>& records) const
{
    const GroupTableUse use(*this);
    if (! use.isOpen())
        return false;
    const int count = groupTotal.load(std::memory_order_acquire);
    records.resize((size_t) count);
    for (int g = 0; g < count; ++g)
        copyWords(groupSlots[(size_t) g].words, records[(size_t) g]);
    return true;
}

bool SettingsMailbox::readGroup(int group, GroupRecord& record) const
{
    const GroupTableUse use(*this);
    if (! use.isOpen() || group < 0 || group >= groupTotal.load(std::memory_order_acquire))
        return false;
    copyWords(groupSlots[(size_t) group].words, record);
    return true;
}

std::optional<uint32_t> SettingsMailbox::readGroupWord(int group, size_t offset) const
{
    const GroupTableUse use(*this);
    if (! use.isOpen() || group < 0 || group >= groupTotal.load(std::memory_order_acquire) || offset / 4 >= (size_t) groupWords)
        return std::nullopt;
    return groupSlots[(size_t) group].words[offset / 4].load(std::memory_order_acquire);
}

void SettingsMailbox::storeGroup(int group, size_t offset, uint32_t before, uint32_t bits)
{
    const GroupTableUse use(*this);
    // The exchange succeeds only while the word still holds before, so a waiting post with other
    // bits is left alone.
    if (use.isOpen() && group >= 0 && group < groupTotal.load(std::memory_order_acquire) && offset / 4 < (size_t) groupWords)
        mirror(groupSlots[(size_t) group].words[offset / 4], before, bits);
}

bool SettingsMailbox::storeChanges(const InstrumentRecord& before, const InstrumentRecord& after)
{
    if (std::memcmp(&before, &after, sizeof(InstrumentRecord)) == 0)
        return false;
    for (size_t w = 0; w < (size_t) instrumentWords; ++w)
        mirror(instrument.words[w], wordAt(&before, w), wordAt(&after, w));
    return true;
}

template <size_t Count>
void SettingsMailbox::replaceWords(Slots<Count>& slots, const void* record, uint32_t keepPostsAfter)
{
    // Three masks cover 192 words, enough for the instrument's 148 and a group's 145.
    std::array<uint64_t, 3> kept {};
    for (size_t w = 0; w < Count; ++w)
    {
        // Marks count up from the first post; a difference tells later from
        // earlier across the counter's wrap.
        const uint32_t posted = slots.postedAt[w].load(std::memory_order_relaxed);
        // With keepPostsAfter at 0xFFFFFFFE, a post marked 1 differs by 3 and is kept; one marked
        // 0xFFFFFFFC differs by -2 and is overwritten. A word never posted has mark 0, whose
        // difference here would be 2, hence the separate test.
        if (posted != 0 && (int32_t) (posted - keepPostsAfter) > 0)
            kept[w / 64] |= uint64_t { 1 } << (w % 64);
        else
            slots.words[w].store(wordAt(record, w), std::memory_order_relaxed);
    }
    // Kept words are marked again even if they were already taken, so the next take writes them
    // into the new record.
    for (size_t m = 0; m < kept.size(); ++m)
        slots.changed[m].store(kept[m], std::memory_order_release);
}

void SettingsMailbox::replaceAll(const InstrumentRecord& record, std::span<const GroupRecord* const> groups, uint32_t keepPostsAfter)
{
    replaceWords(instrument, &record, keepPostsAfter);

    const int count = (int) groups.size();
    if (count != groupTotal.load())
    {
        // Posters and readers leave the old table within a copy's time.
        replacingGroups.store(true);
        // Both sides need sequentially consistent order: a user counts itself in and then reads
        // the flag, while the owner raises the flag and then reads the count, so at least one
        // notices the other.
        while (groupUsers.load() != 0)
            std::this_thread::yield();
        // Fresh slots carry no order marks, so posts made to the old table are not kept.
        groupSlots = count > 0 ? std::make_unique<GroupSlot[]>((size_t) count) : nullptr;
        groupTotal.store(count);
        replacingGroups.store(false);
    }
    bool anyKept = false;
    for (int g = 0; g < count; ++g)
    {
        auto& slot = groupSlots[(size_t) g];
        replaceWords(slot, groups[(size_t) g], keepPostsAfter);
        for (auto& changed : slot.changed)
            anyKept |= changed.load(std::memory_order_relaxed) != 0;
    }
    // takeGroups scans nothing while this is false, so kept words need it raised.
    anyGroupChanged.store(anyKept, std::memory_order_release);
}
