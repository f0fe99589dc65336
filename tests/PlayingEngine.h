#pragma once

// An engine loaded with an instrument made for one test, rendered block by
// block: the harness of the note-handling, voice and master-stage tests.

#include "Fixtures.h"
#include "KInstrument.h"

#include <functional>
#include <vector>

class PlayingEngine
{
public:
    static constexpr float rate = 48000.0f;

    PlayingEngine();

    // A WAV holding one constant value (mono) or value / -value (stereo).
    std::string constantWav(double value, int frames = 48000, int channels = 1);

    // One group per entry, one zone per WAV; zones cover every key and velocity,
    // attack 0 and sustain at full level, samples held in memory, 16-bit.
    KvxDescription describe(const std::vector<std::vector<std::string>>& groupsOfWavs);

    // Writes and loads the instrument (after optional changes), at 48 kHz.
    void load(const KvxDescription& description);

    void queue(uint8_t status, uint8_t data1, uint8_t data2, int time = 0);
    void noteOn(int note, int velocity = 127, int time = 0, int channel = 0) { queue((uint8_t) (0x90 | channel), (uint8_t) note, (uint8_t) velocity, time); }
    void noteOff(int note, int time = 0, int channel = 0) { queue((uint8_t) (0x80 | channel), (uint8_t) note, 0, time); }
    void controller(int number, int value, int time = 0) { queue(0xB0, (uint8_t) number, (uint8_t) value, time); }

    // Renders one block into `channels` channels; returns them.
    const std::vector<std::vector<float>>& render(int frames, int channels = 2);
    float left(int frame) const { return output[0][(size_t) frame]; }

    std::vector<Zone*> soundingZones() const;
    int sounding() const { return engine.activeVoiceCount(); }

    ScratchFolder scratch;
    KInstrument engine;

private:
    std::vector<std::vector<float>> output;
    std::vector<float*> pointers;
    int wavCount = 0;
};
