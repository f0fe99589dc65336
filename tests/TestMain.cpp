// Runs the whole suite with JUCE initialised on this (the message) thread and with
// a private home folder, so that settings files written by the plug-in under test
// never touch the user's own.

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    char folderTemplate[] = "/tmp/tolvane-test-home-XXXXXX";
    const char* home = mkdtemp(folderTemplate);
    if (home != nullptr)
        setenv("HOME", home, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }

    if (home != nullptr)
        std::system((std::string("rm -rf '") + home + "'").c_str());
    return result;
}
