#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <string>

// Every test process gets a private HOME and XDG folders, removed when it ends.
int main (int argc, char** argv)
{
    std::string pattern = "/tmp/vesk-test-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return 2;
    const juce::File home (pattern);
    ::setenv ("HOME", pattern.c_str(), 1);
    for (auto* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR"})
    {
        const auto folder = home.getChildFile (juce::String (name).fromFirstOccurrenceOf ("_", false, false));
        folder.createDirectory();
        ::setenv (name, folder.getFullPathName().toRawUTF8(), 1);
    }
    ::setenv ("TMPDIR", pattern.c_str(), 1);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
