#include "Fixtures.h"

#include "CKLV.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ScratchFolder::ScratchFolder()
{
    // mkdtemp: test processes running side by side never share a folder (a
    // "nonexistent" name chosen by two processes at once would be one folder,
    // deleted by whichever finishes first).
    std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("tolvane-test-XXXXXX").getFullPathName().toStdString();
    juce::File::getSpecialLocation(juce::File::tempDirectory).createDirectory();
    if (::mkdtemp(pattern.data()) != nullptr)
        root = juce::File(juce::String::fromUTF8(pattern.c_str()));
    EXPECT_TRUE(root.isDirectory()) << "cannot make a scratch folder";
}

ScratchFolder::~ScratchFolder()
{
    root.deleteRecursively();
}

std::string ScratchFolder::path(const std::string& name) const
{
    return root.getChildFile(juce::String::fromUTF8(name.c_str())).getFullPathName().toStdString();
}

WavDescription countingWav(int frames, int channels, int bitsPerSample)
{
    WavDescription wav;
    wav.channels = channels;
    wav.bitsPerSample = bitsPerSample;
    for (int f = 0; f < frames; ++f)
    {
        const double value = (f % 32768) / 32768.0;
        wav.samples.push_back(value);
        if (channels == 2)
            wav.samples.push_back(-value);
    }
    return wav;
}

std::string writeCountingWav(const ScratchFolder& scratch, const std::string& name, int frames, int channels)
{
    const auto path = scratch.path(name);
    EXPECT_TRUE(writeWav(path, countingWav(frames, channels)));
    return path;
}

ZoneRecord fullRangeZone(uint64_t lastFrame)
{
    ZoneRecord r {};
    r.rootKey = 60;
    r.lowKey = 0;
    r.highKey = 127;
    r.lowVelocity = 0;
    r.highVelocity = 127;
    r.sampleEnd = lastFrame;
    r.loopEnd = lastFrame;
    r.releaseMs = 100.0f;
    return r;
}

KvxDescription instrumentWith(const std::vector<std::vector<std::string>>& groupsOfWavs, bool embedded)
{
    KvxDescription d;
    d.name = "Fixture";
    d.vendor = "Tests";
    d.samplesEmbedded = embedded;
    d.record.colour = 0xff102030;
    for (size_t g = 0; g < groupsOfWavs.size(); ++g)
    {
        KvxGroupEntry group;
        setGroupDefaults(group.record);
        group.name = "Group " + std::to_string(g);
        for (const auto& wav : groupsOfWavs[g])
        {
            KvxZoneEntry zone;
            zone.wavPath = wav;
            zone.reference = juce::File(wav).getFileName().toStdString();
            zone.record = fullRangeZone(1u << 30);
            group.zones.push_back(zone);
        }
        d.groups.push_back(group);
    }
    return d;
}

std::string writeInstrument(const ScratchFolder& scratch, const std::string& name, const KvxDescription& description)
{
    const auto path = scratch.path(name);
    std::string error;
    EXPECT_TRUE(writeKvx(path, description, error)) << error;
    return path;
}

int runProgram(const juce::StringArray& command, juce::String& output, int timeoutMs)
{
    // JUCE's ChildProcess reports 0 for a child killed by a signal; this runs the
    // child itself so a crash or a hang can never pass for success.
    int pipeEnds[2];
    if (command.isEmpty() || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;

    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0)
    {
        ::close(pipeEnds[0]);
        return -1;
    }

    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd readable { pipeEnds[0], POLLIN, 0 };
        if (::poll(&readable, 1, (int) std::min<long long>(left, 1000)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // every writer has closed: the child has ended
        printed.append(buffer, (size_t) got);
    }
    ::close(pipeEnds[0]);

    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    output = juce::String::fromUTF8(printed.data(), (int) printed.size());
    if (timedOut)
    {
        output << "\n[timed out after " << timeoutMs << " ms and was killed]";
        return timedOutExitCode;
    }
    if (WIFSIGNALED(status))
    {
        output << "\n[killed by signal " << WTERMSIG(status) << "]";
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitForLoad(CKLV& processor, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    do
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    } while ((processor.isLoading || processor.loadPool.getNumJobs() > 0) && juce::Time::getMillisecondCounter() < deadline);
    return ! processor.isLoading && processor.loadPool.getNumJobs() == 0;
}
