// Runs the whole suite with JUCE initialised on this (the message) thread. Every
// test gets a home folder of its own (HOME and the XDG folders), so settings
// files written by the plug-in under test never touch the user's own, and no
// test sees what an earlier one left there: the order of tests never matters.

#include "Fixtures.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define TOLVANE_TESTS_UNDER_ASAN 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
 #define TOLVANE_TESTS_UNDER_ASAN 1
#endif
#if defined(TOLVANE_TESTS_UNDER_ASAN) && ! defined(_WIN32)
 #include <dlfcn.h>
#endif

namespace
{
class PrivateHomePerTest : public testing::EmptyTestEventListener
{
public:
    explicit PrivateHomePerTest(juce::File root) : processFolder(std::move(root)) {}

    void OnTestStart(const testing::TestInfo&) override
    {
        const juce::File home = processFolder.getChildFile("test-" + juce::String(++tests));
        home.createDirectory();
        if (! usePrivateHome(home))
            ADD_FAILURE() << "cannot give this test a home of its own";
    }

private:
    juce::File processFolder;
    int tests = 0;
};
// The whole suite, or a selection naming editor tests.
bool wantsDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument(argv[i]);
        if (argument.rfind("--gtest_filter=", 0) == 0)
            return argument.find("Editor") != std::string::npos;
        if (argument.rfind("--gtest_list_tests", 0) == 0)
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::File root = privateHomeRoot();
    if (root == juce::File() || ! usePrivateHome(root))
        return 1;

    // Tests of the editor show real windows: they get an X server of their own,
    // started before JUCE looks for one.
    std::unique_ptr<VirtualDisplay> display;
    if (wantsDisplay(argc, argv))
        display = std::make_unique<VirtualDisplay>();

#if defined(TOLVANE_TESTS_UNDER_ASAN) && ! defined(_WIN32)
    // LeakSanitizer (clang 14) walks the thread-local storage of every module
    // a thread has touched, also after the module was unloaded, and crashes on
    // what an unloaded module leaves there. The plug-in modules the tests host
    // therefore stay mapped until the process ends (hosts unload them as
    // usual; only the unmapping is kept back).
    for (const char* module : { TOLVANE_VST3_BINARY, TOLVANE_VST2_BINARY })
        dlopen(module, RTLD_NOW | RTLD_NODELETE);
#endif

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest(&argc, argv);
        testing::UnitTest::GetInstance()->listeners().Append(new PrivateHomePerTest(root));
        result = RUN_ALL_TESTS();
    }

    leavePrivateHome();
    root.deleteRecursively();
    return result;
}
