#include "Fixtures.h"

#include "CKLV.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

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

namespace
{
// Starts Xvfb on the given display and waits until it accepts clients (it
// writes its display number to the pipe when ready). Returns its pid, or -1.
// -noreset: without it the server resets when its last client leaves (the atom
// set-up below is such a client) and forgets those atoms.
pid_t startXvfb(int number)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const std::string display = ":" + std::to_string(number);
    const std::string fd = std::to_string(ready[1]);
    const pid_t pid = fork();
    if (pid == 0)
    {
        ::close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The server must not hold the test's output open after the test ends.
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, STDIN_FILENO);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
              "-screen", "0", "1280x800x24", (char*) nullptr);
        _exit(127);
    }
    ::close(ready[1]);
    // The server writes its number and then, in a second write, a newline; it
    // dies if the pipe is closed between the two, so read up to the newline.
    std::string reply;
    bool started = false;
    pollfd wait { ready[0], POLLIN, 0 };
    while (pid > 0 && ! started && ::poll(&wait, 1, 10000) == 1)
    {
        char chunk[16];
        const auto got = ::read(ready[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        reply.append(chunk, (size_t) got);
        started = reply.find('\n') != std::string::npos;
    }
    ::close(ready[0]);
    if (started)
        return pid;
    if (pid > 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}
} // namespace

VirtualDisplay::VirtualDisplay()
{
    // Away from the low numbers a desktop (or an empty DISPLAY, read as :0) uses.
    for (int attempt = 0; attempt < 8 && server <= 0; ++attempt)
    {
        const int number = 200 + (int) ((getpid() * 7 + attempt * 131) % 700);
        server = startXvfb(number);
        if (server <= 0)
            continue;
        const std::string display = ":" + std::to_string(number);
        setenv("DISPLAY", display.c_str(), 1);
        // Like a plug-in host, the test program answers X errors itself (a
        // window manager's request refused on a bare server is no reason to exit).
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // A window manager would have created the atoms that JUCE only looks
        // up; without one, a window's properties would name atom 0.
        if (Display* connection = XOpenDisplay(display.c_str()))
        {
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                      "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                      "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                      "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
                                      "_NET_WM_STATE_FULLSCREEN", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                      "_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE",
                                      "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                      "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_NET_WM_ICON" })
                XInternAtom(connection, name, False);
            XCloseDisplay(connection);
        }
    }
}

VirtualDisplay::~VirtualDisplay()
{
    if (server <= 0)
        return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

void saveSnapshot(const juce::Image& image, const juce::String& name)
{
    const juce::File folder(TOLVANE_SNAPSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(image, out);
}
