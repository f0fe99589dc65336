#pragma once

// The engine's settings as every thread may see and change them, while one
// thread writes the records that play.
//
// The instrument record and the group records are played by the audio thread,
// which owns them while processing runs; a load owns them while nothing
// renders. Everyone else (the panel, host parameters on any thread, the
// engine's own MIDI handling) changes a setting by posting it here: one atomic
// word per record word, marked changed. The audio thread takes what was posted
// at the start of its next block and writes it into the records. A later post
// of the same word replaces an earlier one that was not taken yet; nothing is
// ever refused for a busy lock.
//
// The words also mirror what plays: the owner stores every change it makes
// itself (a controller, an effect's derived values), unless a post of that word
// is waiting, which is newer. So a reader (the panel, a saved state, the host
// being told what plays) copies the settings from here without touching the
// records, and sees what will play from the next block on.
//
// The group words live in a table the owner replaces when a load changes the
// number of groups. Posters and readers mark themselves in it for the few
// words they touch; the owner waits for them to leave, which never takes
// longer than copying the table. While the table is being replaced, a post to
// a group is superseded by the load that replaces it.

#include "Records.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class SettingsMailbox
{
public:
    static constexpr int instrumentWords = (int) (sizeof(InstrumentRecord) / 4);
    static constexpr int groupWords = (int) (sizeof(GroupRecord) / 4);

    SettingsMailbox() = default;
    SettingsMailbox(const SettingsMailbox&) = delete;
    SettingsMailbox& operator=(const SettingsMailbox&) = delete;

    // Any thread: posts one 4-byte field (its byte offset in the record).
    void post(size_t offset, uint32_t bits);
    // Any thread: posts a group's field; false when the group does not exist
    // (or a load is replacing every group right now).
    bool postGroup(int group, size_t offset, uint32_t bits);

    // Any thread: the settings as they play from the next block on.
    void read(InstrumentRecord& record) const;
    // Every group's record; false while a load replaces the groups.
    bool readGroups(std::vector<GroupRecord>& records) const;
    bool readGroup(int group, GroupRecord& record) const;
    // One field of either (none: no such group). What a host parameter
    // compares with, on any thread, the audio thread included.
    uint32_t readWord(size_t offset) const { return instrument.words[(offset / 4) % (size_t) instrumentWords].load(std::memory_order_acquire); }
    std::optional<uint32_t> readGroupWord(int group, size_t offset) const;

    // Where a field lies in its record, in bytes.
    template <typename Record, typename Value>
    static size_t offsetOf(Value Record::*field)
    {
        static const Record probe {};
        return (size_t) (reinterpret_cast<const char*>(&(probe.*field)) - reinterpret_cast<const char*>(&probe));
    }
    // A 4-byte field's bits, and back.
    template <typename Value>
    static uint32_t bitsOf(Value value)
    {
        static_assert(sizeof(Value) == 4);
        return std::bit_cast<uint32_t>(value);
    }
    template <typename Value>
    static Value valueOf(uint32_t bits)
    {
        static_assert(sizeof(Value) == 4);
        return std::bit_cast<Value>(bits);
    }
    int groupCount() const { return groupTotal.load(std::memory_order_acquire); }

    // The owner (the audio thread): hands every waiting instrument post to
    // write(offset, bits) and every waiting group post to
    // writeGroup(group, offset, bits), each once. False when none waited.
    template <typename Write>
    bool takeInstrument(Write&& write);
    template <typename Write>
    bool takeGroups(Write&& write);

    // The owner: a change it made itself. `before` is what the word held; a
    // post waiting for the word is newer and stays.
    void store(size_t offset, uint32_t before, uint32_t bits) { mirror(instrument.words[offset / 4], before, bits); }
    void storeGroup(int group, size_t offset, uint32_t before, uint32_t bits);
    // The owner: every word that differs between the two images; false when none does.
    bool storeChanges(const InstrumentRecord& before, const InstrumentRecord& after);

    // Any thread: a mark in the order of posts. A load or restore takes one
    // when it is asked for; what is posted after it wins over what it brings.
    uint32_t postMark() const { return postCount.load(std::memory_order_acquire); }

    // The owner, while nothing renders (a load or a restore): the records as
    // they are now replace every setting, except the words posted after
    // `keepPostsAfter` (a postMark), which stay and play from the next block.
    // Group words are kept only while the number of groups stays the same.
    void replaceAll(const InstrumentRecord& record, std::span<const GroupRecord* const> groups, uint32_t keepPostsAfter);

private:
    template <size_t Count>
    struct Slots
    {
        std::array<std::atomic<uint32_t>, Count> words {};
        std::array<std::atomic<uint32_t>, Count> postedAt {}; // the post mark of each word's latest post
        std::array<std::atomic<uint64_t>, 3> changed {};
    };
    using Words = Slots<(size_t) instrumentWords>;
    using GroupSlot = Slots<(size_t) groupWords>;

    // Marks a poster or reader inside the group table for as long as it lives.
    class GroupTableUse
    {
    public:
        explicit GroupTableUse(const SettingsMailbox& m) : mailbox(m)
        {
            mailbox.groupUsers.fetch_add(1);
            open = ! mailbox.replacingGroups.load();
        }
        ~GroupTableUse() { mailbox.groupUsers.fetch_sub(1); }
        bool isOpen() const { return open; }

    private:
        const SettingsMailbox& mailbox;
        bool open;
    };

    template <size_t Count>
    void postWord(Slots<Count>& slots, size_t word, uint32_t bits)
    {
        slots.words[word].store(bits, std::memory_order_relaxed);
        slots.postedAt[word].store(postCount.fetch_add(1, std::memory_order_acq_rel) + 1, std::memory_order_relaxed);
        slots.changed[word / 64].fetch_or(uint64_t { 1 } << (word % 64), std::memory_order_release);
    }

    template <size_t Count>
    static void replaceWords(Slots<Count>& slots, const void* record, uint32_t keepPostsAfter);

    template <size_t Count, typename Write>
    static bool takeWords(std::array<std::atomic<uint32_t>, Count>& words, std::array<std::atomic<uint64_t>, 3>& changed,
                          Write&& write)
    {
        bool any = false;
        for (size_t m = 0; m < changed.size(); ++m)
        {
            if (changed[m].load(std::memory_order_relaxed) == 0)
                continue;
            uint64_t bits = changed[m].exchange(0, std::memory_order_acquire);
            while (bits != 0)
            {
                const int bit = __builtin_ctzll(bits);
                bits &= bits - 1;
                const size_t word = m * 64 + (size_t) bit;
                write(word * 4, words[word].load(std::memory_order_relaxed));
                any = true;
            }
        }
        return any;
    }

    static void mirror(std::atomic<uint32_t>& word, uint32_t before, uint32_t bits)
    {
        if (before != bits)
            word.compare_exchange_strong(before, bits, std::memory_order_relaxed);
    }

    std::atomic<uint32_t> postCount { 0 };
    Words instrument;
    std::unique_ptr<GroupSlot[]> groupSlots;
    std::atomic<int> groupTotal { 0 };
    std::atomic<bool> anyGroupChanged { false };
    mutable std::atomic<int> groupUsers { 0 };
    std::atomic<bool> replacingGroups { false };
};

template <typename Write>
bool SettingsMailbox::takeInstrument(Write&& write)
{
    return takeWords(instrument.words, instrument.changed, write);
}

template <typename Write>
bool SettingsMailbox::takeGroups(Write&& write)
{
    if (! anyGroupChanged.load(std::memory_order_relaxed) || ! anyGroupChanged.exchange(false, std::memory_order_acquire))
        return false;
    bool any = false;
    const int count = groupTotal.load(std::memory_order_relaxed);
    for (int g = 0; g < count; ++g)
        any |= takeWords(groupSlots[(size_t) g].words, groupSlots[(size_t) g].changed,
                         [&](size_t offset, uint32_t bits) { write(g, offset, bits); });
    return any;
}
