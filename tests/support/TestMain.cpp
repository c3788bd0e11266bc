#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <map>
#include <string>

extern char** environ;

namespace
{
const char* const xdgFolders[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_MUSIC_DIR"};

juce::File xdgFolder (const juce::File& home, const char* name)
{
    return home.getChildFile (juce::String (name).fromFirstOccurrenceOf ("_", false, false));
}

// Empties the home and makes its XDG folders again.
void makeFresh (const juce::File& home)
{
    for (const auto& child :
         home.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        child.deleteRecursively (false);
    for (auto* name : xdgFolders)
        xdgFolder (home, name).createDirectory();
}

// The application's own variables (VESK_...), as the process started with them.
std::map<std::string, std::string> veskVariables()
{
    std::map<std::string, std::string> variables;
    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto equals = text.find ('=');
        if (text.rfind ("VESK_", 0) == 0 && equals != std::string::npos)
            variables[text.substr (0, equals)] = text.substr (equals + 1);
    }
    return variables;
}

// Every test starts as if it ran in a process of its own: an empty home, the starting working
// folder, the starting VESK_ variables and floating-point modes (a plug-in may turn on flush to
// zero on the thread that loads it), whatever the tests before it left.
class FreshStartPerTest : public ::testing::EmptyTestEventListener
{
public:
    explicit FreshStartPerTest (juce::File folder)
        : home (std::move (folder)), workingFolder (juce::File::getCurrentWorkingDirectory()),
          variables (veskVariables()), denormalsOff (juce::FloatVectorOperations::areDenormalsDisabled())
    {
    }

    void OnTestStart (const ::testing::TestInfo&) override
    {
        workingFolder.setAsCurrentWorkingDirectory();
        for (const auto& [name, value] : veskVariables())
            if (variables.count (name) == 0)
                ::unsetenv (name.c_str());
        for (const auto& [name, value] : variables)
            ::setenv (name.c_str(), value.c_str(), 1);
        juce::FloatVectorOperations::disableDenormalisedNumberSupport (denormalsOff);
        makeFresh (home);
    }

private:
    juce::File home, workingFolder;
    std::map<std::string, std::string> variables;
    bool denormalsOff;
};
} // namespace

// Every test process gets a private HOME and XDG folders, removed when it ends.
int main (int argc, char** argv)
{
    std::string pattern = "/tmp/vesk-test-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return 2;
    const juce::File home (pattern);
    ::setenv ("HOME", pattern.c_str(), 1);
    for (auto* name : xdgFolders)
        ::setenv (name, xdgFolder (home, name).getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", pattern.c_str(), 1);
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        ::setenv ("DISPLAY", vesk::test::noDisplayName, 1);
    makeFresh (home);

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshStartPerTest (home));
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
