/*
 * Writes a sine WAV of 4000 samples and a two-group instrument that refers to it by path. Neither
 * name holds a process id, so the seed maker and the state target arrive at the same path as long
 * as TMPDIR is the same for both.
 */
#include "StateFixture.h"

#include "KvxWriter.h"
#include "WavWriter.h"

#include <cmath>
#include <cstdlib>

namespace
{
std::string temporaryFolder()
{
    const char* temp = std::getenv("TMPDIR");
    return temp != nullptr && *temp != 0 ? temp : "/tmp";
}
} // namespace

std::string stateFixturePath()
{
    return temporaryFolder() + "/tolvane-fuzz-state-fixture.kvx";
}

// Both files are written anew at each call, the WAV first because the instrument refers to it.
std::string writeStateFixture()
{
    const std::string wavPath = temporaryFolder() + "/tolvane-fuzz-state-fixture.wav";
    WavDescription wav;
    for (int f = 0; f < 4000; ++f)
        wav.samples.push_back(0.4 * std::sin(f * 0.03));
    writeWav(wavPath, wav);

    KvxDescription d;
    d.record.storedDiskStreaming = 0;
    for (int g = 0; g < 2; ++g)
    {
        KvxGroupEntry group;
        setGroupDefaults(group.record);
        group.name = "Group " + std::to_string(g);
        KvxZoneEntry zone;
        zone.reference = wavPath;
        zone.record.highKey = 127;
        zone.record.highVelocity = 127;
        zone.record.rootKey = 60;
        // The last of samples 0 to 3999.
        zone.record.sampleEnd = 3999;
        zone.record.releaseMs = 50.0f;
        group.zones.push_back(zone);
        d.groups.push_back(group);
    }
    std::string error;
    writeKvx(stateFixturePath(), d, error); // written whole, then renamed into place
    return stateFixturePath();
}
