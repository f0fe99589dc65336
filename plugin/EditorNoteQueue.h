#pragma once

// Host MIDI on its way from the audio thread to the editor: a fixed ring of
// short messages the audio thread fills without allocating or locking, and
// the editor empties on the message thread when it polls.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

class EditorNoteQueue
{
public:
    static constexpr int capacity = 1024; // messages between two polls; more are dropped

    // Audio thread: queues one message of one to three bytes; false when full.
    bool push(const juce::uint8* bytes, int size, int samplePosition)
    {
        if (size < 1 || size > 3)
            return false;
        const auto scope = fifo.write(1);
        if (scope.blockSize1 < 1)
            return false;
        auto& slot = slots[(size_t) scope.startIndex1];
        std::copy(bytes, bytes + size, slot.bytes.begin());
        slot.size = size;
        slot.samplePosition = samplePosition;
        return true;
    }

    // Message thread: hands everything queued so far to `receive`, oldest first.
    template <typename Receiver>
    void drain(Receiver&& receive)
    {
        for (int ready = fifo.getNumReady(); ready > 0; --ready)
        {
            const auto scope = fifo.read(1);
            const auto& slot = slots[(size_t) scope.startIndex1];
            receive(juce::MidiMessage(slot.bytes.data(), slot.size, (double) slot.samplePosition));
        }
    }

    int pending() const { return fifo.getNumReady(); }

private:
    struct Slot
    {
        std::array<juce::uint8, 3> bytes {};
        int size = 0;
        int samplePosition = 0;
    };
    std::array<Slot, capacity> slots {};
    juce::AbstractFifo fifo { capacity };
};
