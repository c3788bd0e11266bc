/*
 * Runs the host's built-in self test and checks the trace lines it writes, matching them by
 * prefix. Each fixture test starts and ends with no drop or export file beside the executable. A
 * fresh session must pass every check and skip the optional ones. A drop file turns on the
 * analysis, peaks and pad steps. An existing MIDI region must receive the test's notes, and an
 * environment variable keeps the export. Only VESK_SELFTEST set to exactly "1" starts the test
 * from the host's constructor.
 */
#include "BridgeAudioFixtures.h"
#include "BridgeTestSupport.h"
#include "platform/Folders.h"

#include <cstdlib>

namespace vesk::test
{
namespace
{
// Keeps the lines in their order; the result is empty when no line matches.
juce::StringArray linesStartingWith (const juce::StringArray& lines, const juce::String& prefix)
{
    juce::StringArray found;
    for (const auto& line : lines)
        if (line.startsWith (prefix))
            found.add (line);
    return found;
}

// The one line with the prefix, or an empty text when there is none or more than one.
juce::String onlyLine (const juce::StringArray& lines, const juce::String& prefix)
{
    const auto found = linesStartingWith (lines, prefix);
    return found.size() == 1 ? found[0] : juce::String();
}

juce::File dropFile()
{
    // Whether this file exists decides if the self test runs its analysis, peaks and pad-assign
    // steps.
    return executableFolder().getChildFile ("drop-test.wav");
}

juce::File exportFile()
{
    // The self test deletes its export artefact unless VESK_KEEP_SELFTEST_EXPORT is set.
    return executableFolder().getChildFile ("selftest-export.wav");
}

class SelfTestTest : public BridgeHostTest
{
protected:
    void SetUp() override
    {
        // Removed first, so that a file left by an earlier run cannot turn on the optional checks.
        dropFile().deleteFile();
        exportFile().deleteFile();
        BridgeHostTest::SetUp();
    }

    void TearDown() override
    {
        BridgeHostTest::TearDown();
        dropFile().deleteFile();
        exportFile().deleteFile();
    }

    juce::StringArray runSelfTest()
    {
        // The capture is created just before the run, so it holds only the self test's own lines.
        TraceCapture capture;
        host->runSelfTest();
        return capture.lines();
    }
};

TEST_F (SelfTestTest, FreshSessionPassesEveryCheckAndSkipsTheOptionalOnes)
{
    // Taken before the run, because the self test adds a track and leaves it in the session.
    const auto tracksBefore = (int) host->getDocument().tracks.size();
    const auto lines = runSelfTest();

    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[0], "=== SELF TEST ===");
    EXPECT_EQ (lines[lines.size() - 1], "=== SELF TEST COMPLETE ===");
    EXPECT_EQ (onlyLine (lines, "history: "), "history: 1 entries, canUndo=no");
    // For example, with 2 tracks before the run this expects "track.add: 2 -> 3 tracks, history
    // now 2".
    EXPECT_EQ (onlyLine (lines, "track.add: "), "track.add: " + juce::String (tracksBefore) + " -> "
                                                    + juce::String (tracksBefore + 1) + " tracks, history now 2");
    EXPECT_EQ (onlyLine (lines, "UNDO: "), "UNDO: back to " + juce::String (tracksBefore) + " tracks PASS");
    EXPECT_EQ (onlyLine (lines, "REDO: "), "REDO: forward to " + juce::String (tracksBefore + 1) + " tracks PASS");

    // Each check must appear exactly once and pass; on failure the whole trace is printed.
    for (const auto* check :
         {"migration/current: ", "migration/forward: ", "migration/future-refused: ", "migration/unversioned-refused: ",
          "health NEGATIVE TEST: ", "notes: ", "export: ", "record.arm: ", "automation: ", "pads: ", "quantise: "})
        EXPECT_TRUE (onlyLine (lines, check).contains ("PASS")) << check << "\n" << lines.joinIntoString ("\n");

    EXPECT_TRUE (onlyLine (lines, "notes: ").startsWith ("notes: 2 after add+update, first pitch 67"));
    EXPECT_TRUE (onlyLine (lines, "automation: ").startsWith ("automation: 2 points, value at beat 4 = 0.550"));
    EXPECT_TRUE (lines.contains ("record: 1 MIDI region(s), 4 notes PASS"));
    EXPECT_TRUE (lines.contains ("panels: queued inspector, browser, history, health, assist, palette"));
    // With no drop file, the optional steps write nothing at all.
    EXPECT_TRUE (linesStartingWith (lines, "analysis: ").isEmpty());
    EXPECT_TRUE (linesStartingWith (lines, "pad.assign: ").isEmpty());
    EXPECT_TRUE (linesStartingWith (lines, "peaks: ").isEmpty());
    EXPECT_FALSE (exportFile().exists());

    // The live session keeps what the test added.
    const auto& document = host->getDocument();
    ASSERT_FALSE (document.tracks.empty());
    EXPECT_EQ (document.tracks.back().name, "Test Kit");
    EXPECT_EQ (document.findSource ("src_nonexistent"), nullptr);
    EXPECT_FALSE (document.tracks.front().mute);
}

TEST_F (SelfTestTest, DropFileIsImportedAnalysedCachedAndAssigned)
{
    // With a drop file present, the import adds a history entry, so history reports 2 entries and
    // canUndo=yes.
    writeTestWav (dropFile(), 4.0, clicksAt (120.0));
    const auto lines = runSelfTest();

    EXPECT_EQ (onlyLine (lines, "history: "), "history: 2 entries, canUndo=yes");
    EXPECT_TRUE (onlyLine (lines, "analysis: ").contains ("PASS")) << lines.joinIntoString ("\n");
    // The peak value changes from run to run, so only the fixed prefix and the PASS ending are
    // checked.
    EXPECT_TRUE (onlyLine (lines, "peaks: drop-test.wav -> 1200 floats, peak ").endsWith ("PASS"))
        << lines.joinIntoString ("\n");
    EXPECT_EQ (onlyLine (lines, "pad.assign: "), "pad.assign: PASS");
    EXPECT_EQ (onlyLine (lines, "pad.trigger: "), "pad.trigger: PASS");
    EXPECT_FALSE (linesStartingWith (lines, "provenance drop-test").isEmpty()) << lines.joinIntoString ("\n");
    EXPECT_TRUE (onlyLine (lines, "health: checked 1 sources, ").isNotEmpty());
    EXPECT_EQ (lines[lines.size() - 1], "=== SELF TEST COMPLETE ===");
}

TEST_F (SelfTestTest, ExistingMidiRegionGetsTheNotesAndExportCanBeKept)
{
    // The value only needs to be set. It is unset right after the run so that no other test keeps
    // the export.
    ASSERT_EQ (::setenv ("VESK_KEEP_SELFTEST_EXPORT", "x", 1), 0);
    auto& document = host->getDocument();
    auto& track = document.addTrack ("Keys", "midi");
    Clip region;
    region.isMidi = true;
    region.id = "clp_existing";
    region.name = "Existing";
    region.length = 4.0;
    track.clips.push_back (region);
    const auto keysId = track.id;
    // Counts MIDI regions on tracks without pads, which leaves out the self test's kit. A count of
    // 1 means the notes went into the existing region rather than a new one.
    const auto midiRegions = [&]
    {
        int count = 0;
        for (const auto& t : host->getDocument().tracks)
            for (const auto& clip : t.clips)
                count += clip.isMidi && t.pads.empty() ? 1 : 0;
        return count;
    };

    const auto lines = runSelfTest();
    ::unsetenv ("VESK_KEEP_SELFTEST_EXPORT");

    EXPECT_TRUE (onlyLine (lines, "notes: ").endsWith ("PASS"));
    EXPECT_EQ (midiRegions(), 1);
    const auto* existing = host->getDocument().findTrack (keysId);
    ASSERT_NE (existing, nullptr);
    // The two notes match the "notes: 2 after add+update" line.
    EXPECT_EQ (existing->clips.front().notes.size(), 2u);
    EXPECT_TRUE (lines.contains ("export: artefact kept at " + exportFile().getFullPathName()));
    EXPECT_TRUE (exportFile().existsAsFile());
}

// Only the exact value "1" starts the test from the host's constructor.
TEST (SelfTestStartTest, OnlyOneStartsTheTest)
{
    for (const auto& [value, runs] :
         std::vector<std::pair<const char*, bool>>{{"1", true}, {"yes", false}, {"2", false}})
    {
        ASSERT_EQ (::setenv ("VESK_SELFTEST", value, 1), 0);
        // The host empties the trace log when it starts, so the capture begins after it.
        auto host = std::make_unique<BridgeHost> (BridgeHost::Options{Engine::Devices::nullDevice, false});
        TraceCapture capture;
        // Waits up to 60000 when the test should run, and only 1500 when it should stay off.
        pumpUntil ([&] { return capture.lines().contains ("=== SELF TEST COMPLETE ==="); }, runs ? 60000 : 1500);
        // The host is destroyed before the variable is cleared and the capture is checked.
        host.reset();
        ::unsetenv ("VESK_SELFTEST");
        EXPECT_EQ (capture.lines().contains ("=== SELF TEST COMPLETE ==="), runs) << value;
        // The start banner appears at most once, so the test is never started twice.
        EXPECT_LE (linesStartingWith (capture.lines(), "=== SELF TEST ===").size(), 1) << value;
    }
}
} // namespace
} // namespace vesk::test
