// Runs the whole suite with JUCE initialised on this (the message) thread. Every
// test gets a home folder of its own (HOME and the XDG folders), so settings
// files written by the plug-in under test never touch the user's own, and no
// test sees what an earlier one left there: the order of tests never matters.

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
class PrivateHomePerTest : public testing::EmptyTestEventListener
{
public:
    explicit PrivateHomePerTest(std::string root) : processFolder(std::move(root)) {}

    void OnTestStart(const testing::TestInfo&) override
    {
        const juce::File home = juce::File(processFolder).getChildFile("test-" + juce::String(++tests));
        home.createDirectory();
        const std::string path = home.getFullPathName().toStdString();
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (path + "/.cache").c_str(), 1);
    }

private:
    std::string processFolder;
    int tests = 0;
};
} // namespace

int main(int argc, char** argv)
{
    char folderTemplate[] = "/tmp/tolvane-test-home-XXXXXX";
    const char* root = mkdtemp(folderTemplate);
    if (root == nullptr)
        return 1;
    setenv("HOME", root, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest(&argc, argv);
        testing::UnitTest::GetInstance()->listeners().Append(new PrivateHomePerTest(root));
        result = RUN_ALL_TESTS();
    }

    juce::File(root).deleteRecursively();
    return result;
}
