#pragma once

// Host MIDI on its way from the audio thread to the editor: a fixed ring of
// short messages the audio thread fills without allocating or locking, handed
// over to the message thread, which passes each one on.

#include <juce_events/juce_events.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>

class EditorNoteQueue : private juce::AsyncUpdater
{
public:
    static constexpr int capacity = 1024; // messages between two message-thread visits; more are dropped

    explicit EditorNoteQueue(std::function<void(const juce::MidiMessage&)> deliver) : deliverMessage(std::move(deliver)) {}
    ~EditorNoteQueue() override { cancelPendingUpdate(); }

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

    // Audio thread, after a block's messages: the message thread takes them.
    void deliverSoon()
    {
        if (fifo.getNumReady() > 0)
            triggerAsyncUpdate();
    }

    // Message thread: passes on everything queued so far (also called by tests).
    void deliverNow()
    {
        for (int ready = fifo.getNumReady(); ready > 0; --ready)
        {
            const auto scope = fifo.read(1);
            const auto& slot = slots[(size_t) scope.startIndex1];
            if (deliverMessage)
                deliverMessage(juce::MidiMessage(slot.bytes.data(), slot.size, (double) slot.samplePosition));
        }
    }

    int pending() const { return fifo.getNumReady(); }

private:
    void handleAsyncUpdate() override { deliverNow(); }

    struct Slot
    {
        std::array<juce::uint8, 3> bytes {};
        int size = 0;
        int samplePosition = 0;
    };
    std::array<Slot, capacity> slots {};
    juce::AbstractFifo fifo { capacity };
    std::function<void(const juce::MidiMessage&)> deliverMessage;
};
