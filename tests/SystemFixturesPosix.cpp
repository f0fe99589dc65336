// The test program's dealings with the system on Linux: private folders,
// child programs, the private home of each test and the X server for tests
// that show windows.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

juce::File makePrivateFolder(const juce::File& parent, const juce::String& prefix)
{
    // mkdtemp: test processes running side by side never share a folder (a
    // "nonexistent" name chosen by two processes at once would be one folder,
    // deleted by whichever finishes first).
    parent.createDirectory();
    std::string pattern = parent.getChildFile(prefix + "XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(juce::String::fromUTF8(pattern.c_str()));
}

juce::File privateHomeRoot()
{
    return makePrivateFolder(juce::File("/tmp"), "tolvane-test-home-");
}

bool usePrivateHome(const juce::File& home)
{
    const std::string path = home.getFullPathName().toStdString();
    return setenv("HOME", path.c_str(), 1) == 0
        && setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1) == 0
        && setenv("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1) == 0
        && setenv("XDG_CACHE_HOME", (path + "/.cache").c_str(), 1) == 0
        // The system's shared data folders (an installed Tolvane's instruments) stay out of sight.
        && setenv("XDG_DATA_DIRS", (path + "/system-share").c_str(), 1) == 0;
}

void leavePrivateHome() {}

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


juce::Image grabScreenArea(juce::Rectangle<int> area)
{
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr || area.isEmpty())
        return {};
    juce::Image picture;
    if (XImage* shot = XGetImage(connection, DefaultRootWindow(connection), area.getX(), area.getY(),
                                 (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        picture = juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel(shot, x, y); // 24-bit TrueColor: 0xRRGGBB
                picture.setPixelAt(x, y, juce::Colour((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel));
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(connection);
    return picture;
}
