// The audio thread allocates nothing in the steady state: blocks with notes,
// steals, controllers, pitch bend, group switches and tempo changes, in memory
// and streamed, through every insert effect.

#include "AllocationCounter.h"
#include "PlayingEngine.h"

#include <gtest/gtest.h>

TEST(AudioThread, RenderingAllocatesNothing)
{
    if (! CountAllocations::available())
        GTEST_SKIP() << "allocations are not counted in this build";
    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE(streaming ? "streaming" : "in memory");
        PlayingEngine p;
        auto d = p.describe({ { p.constantWav(0.2, 96000, 2), p.constantWav(0.1, 96000) }, { p.constantWav(0.3, 96000) } });
        d.record.storedDiskStreaming = streaming ? 1 : 0;
        d.record.storedStreamBufferFrames = 4096;
        d.record.storedVoiceCount = 8; // few voices: notes steal
        d.groups[0].record.playback = Playback::roundRobin;
        d.groups[1].record.switchMode = SwitchMode::controller;
        d.groups[1].record.switchController = 20;
        d.groups[1].record.switchLow = 64;
        d.groups[1].record.switchHigh = 127;
        d.groups[0].zones[0].record.cutGroup = 1;
        d.groups[0].zones[1].record.loopMode = LoopMode::loop;
        d.groups[0].zones[1].record.loopStart = 1000;
        d.groups[0].zones[1].record.loopEnd = 30000;
        d.record.distortionOn = d.record.cabinetOn = d.record.delayOn = d.record.chorusOn = d.record.reverbOn = 1;
        d.record.delayDivisionLeft = 4; // re-timed by each tempo change
        p.load(d);
        p.render(512, 32); // first block: everything is in place afterwards

        size_t allocations = 0;
        for (int block = 0; block < 200; ++block)
        {
            const int note = 40 + block % 30;
            p.noteOn(note, 30 + block % 90, block % 512);
            p.noteOff(note - 3, (block * 7) % 512);
            p.controller(20, (block * 13) % 128, 100);          // group switching
            p.controller(block % 2 ? 64 : 1, (block * 5) % 128, 200);
            p.controller(7, 100 + block % 27, 300);
            p.queue(0xE0, (uint8_t) (block % 128), (uint8_t) ((block * 3) % 128), 400);
            if (block % 50 == 0)
                p.controller(121, 0, 10);
            if (block % 20 == 0)
                p.queue(0x90, 24, 100, 5);
            p.controller(91, block % 128, 450); // reverb send: an effects update

            CountAllocations count;
            p.engine.setTempo(90.0f + (float) (block % 60), block % 3 ? 4 : 8);
            p.render(512, 32);
            allocations += count.count();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_GT(p.sounding(), 0);
    }
}
