// The test harness itself: a child program that crashes or hangs must fail the
// test that ran it, and every test runs in a home folder of its own.

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(TestHarness, ChildProgramsThatCrashOrHangNeverPassForSuccess)
{
    struct Case
    {
        juce::StringArray command;
        int timeoutMs;
        int expected;
        const char* printed;
    };
   #if JUCE_WINDOWS
    // cmd cannot crash itself on request; the crash and hang cases run on Linux.
    const Case cases[] = {
        { { "cmd", "/c", "echo fine" }, 10000, 0, "fine" },
        { { "cmd", "/c", "echo partial& exit /b 3" }, 10000, 3, "partial" },
        { { "C:\\no\\such\\program.exe" }, 10000, -1, "" },
    };
   #else
    const Case cases[] = {
        { { "sh", "-c", "echo fine" }, 10000, 0, "fine" },
        { { "sh", "-c", "echo partial; exit 3" }, 10000, 3, "partial" },
        { { "sh", "-c", "kill -SEGV $$" }, 10000, 128 + 11, "killed by signal 11" },
        { { "sh", "-c", "kill -ABRT $$" }, 10000, 128 + 6, "killed by signal 6" },
        { { "sleep", "30" }, 300, timedOutExitCode, "timed out" },
        { { "/no/such/program" }, 10000, -1, "" },
    };
   #endif
    for (const auto& c : cases)
    {
        juce::String output;
        EXPECT_EQ(runProgram(c.command, output, c.timeoutMs), c.expected) << c.command.joinIntoString(" ");
        EXPECT_TRUE(output.contains(c.printed)) << output;
    }
}

TEST(TestHarness, EachTestHasAPrivateHome)
{
   #if JUCE_WINDOWS
    // The settings folder the shell reports lies in this test's own home.
    const auto settings = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    const auto home = settings.getParentDirectory().getParentDirectory();
    EXPECT_TRUE(home.getFileName().startsWith("test-")) << settings.getFullPathName();
    EXPECT_TRUE(home.getParentDirectory().getFileName().startsWith("tolvane-test-home-")) << settings.getFullPathName();
    EXPECT_TRUE(settings.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty())
        << "an earlier test left files in this test's home";
   #else
    const juce::String home = std::getenv("HOME");
    EXPECT_TRUE(home.startsWith("/tmp/tolvane-test-home-")) << home;
    EXPECT_TRUE(juce::File(home).isDirectory());
    EXPECT_TRUE(juce::File(home).findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty())
        << "an earlier test left files in this test's home";
    EXPECT_EQ(juce::String(std::getenv("XDG_CONFIG_HOME")), home + "/.config");
   #endif
}
