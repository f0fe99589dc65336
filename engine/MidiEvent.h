#pragma once

#include <cstdint>

// One MIDI message for the engine: status, two data bytes and the sample offset
// within the audio block at which it takes effect. 8 bytes, copied by value.
struct MidiEvent
{
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t unused = 0;
    uint32_t time = 0;
};

static_assert(sizeof(MidiEvent) == 8);
