#pragma once

// Small helpers the tests share: a scratch folder that cleans up after itself,
// and WAV / instrument files written with the project's own writers.

#include "KvxWriter.h"
#include "WavWriter.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();

    // Full path of a file in the folder (the file need not exist).
    std::string path(const std::string& name) const;
    const juce::File& folder() const { return root; }

private:
    juce::File root;
};

// A mono or stereo WAV whose sample values count frames: frame f holds
// (f mod 32768) / 32768 on the left and the negative of that on the right, so
// any frame read back tells where it came from.
WavDescription countingWav(int frames, int channels = 1, int bitsPerSample = 16);

// Writes the WAV and returns its path.
std::string writeCountingWav(const ScratchFolder& scratch, const std::string& name, int frames, int channels = 1);

// A zone record spanning every key and velocity and playing the whole sample.
ZoneRecord fullRangeZone(uint64_t lastFrame);

// An instrument of one group per entry, each with one zone per WAV path given.
KvxDescription instrumentWith(const std::vector<std::vector<std::string>>& groupsOfWavs, bool embedded);

class CKLV;
class KInstrument;

// The settings as the engine plays them from its next block on: what the
// panel, host parameters and restores posted, taken or not.
InstrumentRecord settingsOf(const KInstrument& engine);
GroupRecord groupSettingsOf(const KInstrument& engine, int group);

// Renders one short block into nowhere, as a host's audio thread would: what
// was posted plays from then on.
void playPosted(KInstrument& engine);

// The path of the built VST3 module as JUCE's hosting takes it: the bundle on
// Linux, the binary inside the bundle on Windows.
juce::String vst3ModulePathForHosting();

// Runs the message loop until the processor's load jobs are done; false on time-out.
bool waitForLoad(CKLV& processor, int timeoutMs = 20000);

// Runs a program to its end; returns its exit code and everything it printed.
// A program that did not start gives -1, one killed by signal s gives 128 + s,
// and one still running after timeoutMs is killed and gives timedOutExitCode
// (the output then says which).
inline constexpr int timedOutExitCode = 124;
int runProgram(const juce::StringArray& command, juce::String& output, int timeoutMs = 120000);

// Writes the description or fails the calling test.
std::string writeInstrument(const ScratchFolder& scratch, const std::string& name, const KvxDescription& description);

// A new, empty folder under parent whose name starts with prefix; no other
// process gets the same one. An invalid File if none could be made.
juce::File makePrivateFolder(const juce::File& parent, const juce::String& prefix);

// Where the test program keeps the home folders of its tests (made new per run).
juce::File privateHomeRoot();

// Points the user's folders (home and the settings folders under it) at home
// for the rest of the test, so nothing a test writes reaches the real user's
// folders; leavePrivateHome puts the system's own back when the program ends.
bool usePrivateHome(const juce::File& home);
void leavePrivateHome();

// An X server of the test program's own (Xvfb) for tests that show real
// windows: DISPLAY points at it for the rest of the process. The test program
// makes one before JUCE starts, when it runs the editor tests; the server ends
// with the process, however it ends.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    bool isRunning() const { return server > 0; }

private:
    int server = -1;
};

// What the screen shows in the area (screen pixels): a screenshot of real
// windows, whoever drew them. A null image if the screen cannot be read.
juce::Image grabScreenArea(juce::Rectangle<int> area);

// Writes a picture a person can look at into the build folder's snapshots/.
void saveSnapshot(const juce::Image& image, const juce::String& name);
