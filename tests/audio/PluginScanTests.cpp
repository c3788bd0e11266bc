#include "audio/ChildProcessScanner.h"
#include "audio/PluginFolderScan.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
const juce::String zamComp = "/usr/lib/vst3/ZamComp.vst3";

juce::String crashingBundle()
{
    return juce::File (VESK_CRASHING_VST3_FOLDER).getChildFile ("Crashing.vst3").getFullPathName();
}

// A format whose folders hold the given number of candidates; each load finds nothing.
class CountingFormat : public juce::AudioPluginFormat
{
public:
    explicit CountingFormat (int candidateCount) : candidates (candidateCount) {}

    int loads = 0;

    juce::String getName() const override { return "Counting"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override { ++loads; }
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override
    {
        juce::StringArray ids;
        for (int i = 0; i < candidates; ++i)
            ids.add ("candidate-" + juce::String (i));
        return ids;
    }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        callback (nullptr, "not loadable");
    }

    int candidates;
};

TEST (PluginFolderScan, VisitsAtMostEightHundredCandidatesInOneScan)
{
    for (auto [candidates, expectedLoads] : {std::pair{1000, 800}, {5, 5}, {0, 0}})
    {
        juce::KnownPluginList list;
        CountingFormat format (candidates);
        PluginFolderScan::run (list, format, {}, {});
        EXPECT_EQ (format.loads, expectedLoads) << candidates << " candidates";
    }
}

TEST (PluginFolderScan, BlacklistsWhatTheDeadMansFileNamesWithoutLoadingIt)
{
    const auto pedal = test::makeTempFolder ("pedal").getChildFile ("in-progress.txt");
    pedal.replaceWithText ("candidate-1\n");
    juce::KnownPluginList list;
    CountingFormat format (3);
    PluginFolderScan::run (list, format, {}, pedal);
    EXPECT_EQ (format.loads, 2);
    EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray ("candidate-1"));
    EXPECT_EQ (pedal.loadFileAsString().trim(), "");
}

TEST (ChildProcessScanner, FindsARealPlugInInTheHelper)
{
    ASSERT_TRUE (ChildProcessScanner::findHelper().existsAsFile());
    ChildProcessScanner scanner;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    ASSERT_TRUE (scanner.findPluginTypesFor (format, found, zamComp));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "ZamComp");
    EXPECT_EQ (found[0]->fileOrIdentifier, zamComp);
}

// One crashes in the child and one never answers: the crash is blacklisted for good, the hang only
// ends its child and is tried again at the next scan; this process lives on.
TEST (ChildProcessScanner, CrashesAreBlacklistedAndHangsAreTriedAgain)
{
    juce::KnownPluginList list;
    // Long enough for a crashing child to end by itself on a slow or instrumented build, where
    // writing its crash report takes a while.
    auto owned = std::make_unique<ChildProcessScanner> (6000);
    auto& scanner = *owned;
    list.setCustomScanner (std::move (owned));
    juce::VST3PluginFormat format;
    const auto pedal = test::makeTempFolder ("crash").getChildFile ("in-progress.txt");
    juce::FileSearchPath folders (VESK_CRASHING_VST3_FOLDER);
    folders.add (juce::File (VESK_HANGING_VST3_FOLDER));
    const auto hanging = juce::File (VESK_HANGING_VST3_FOLDER).getChildFile ("Hanging.vst3").getFullPathName();
    int ticks = 0; // the scan is not mute while a child hangs: progress can be shown
    scanner.setWhileWaiting ([&ticks] { ++ticks; });
    for (int scan = 0; scan < 2; ++scan)
    {
        const auto started = juce::Time::getMillisecondCounter();
        PluginFolderScan::run (list, format, folders, pedal);
        EXPECT_EQ (list.getBlacklistedFiles(), juce::StringArray (crashingBundle())) << scan;
        EXPECT_EQ (scanner.takeTimedOut(), juce::StringArray (hanging)) << "scan " << scan << " loaded it";
        EXPECT_EQ (list.getNumTypes(), 0);
        EXPECT_EQ (pedal.loadFileAsString().trim(), "");
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 20000u) << "the hanging child was ended";
    }
    EXPECT_GT (ticks, 20);
}

// A scan told to stop while a child hangs (its host is going) ends that child at once and keeps
// nothing of the file: not listed, not blacklisted, not reported as slow.
TEST (ChildProcessScanner, AStopEndsAHangingChildAtOnce)
{
    juce::KnownPluginList list;
    auto owned = std::make_unique<ChildProcessScanner> (60000);
    auto& scanner = *owned;
    list.setCustomScanner (std::move (owned));
    std::atomic<bool> stop{false};
    scanner.setStop (&stop);
    scanner.setWhileWaiting ([&stop] { stop = true; });
    juce::VST3PluginFormat format;
    const auto pedal = test::makeTempFolder ("stop").getChildFile ("in-progress.txt");
    const auto started = juce::Time::getMillisecondCounter();
    PluginFolderScan::run (list, format, juce::FileSearchPath (VESK_HANGING_VST3_FOLDER), pedal,
                           PluginFolderScan::defaultMaxVisits, {}, &stop);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 30000u);
    EXPECT_TRUE (scanner.takeTimedOut().isEmpty());
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_EQ (list.getNumTypes(), 0);
    EXPECT_EQ (pedal.loadFileAsString().trim(), "");
}
} // namespace
} // namespace vesk
