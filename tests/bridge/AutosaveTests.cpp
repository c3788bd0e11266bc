#include "SessionFileTestSupport.h"
#include "bridge/UserFiles.h"
#include "document/ProjectFile.h"

namespace vesk
{
namespace
{
class AutosaveTest : public test::SessionFileTest
{
protected:
    // The host's timer ticks the autosave too; the tests count the ticks themselves, also while
    // the message loop runs for a copy being written.
    void SetUp() override
    {
        SessionFileTest::SetUp();
        host->stopTimer();
    }

    // The ticks, then what a copy they started does once written.
    void ticks (int count)
    {
        for (int i = 0; i < count; ++i)
            host->autosaveTick();
        EXPECT_TRUE (test::pumpUntil ([this] { return ! host->isAutosaving(); }, 20000));
    }

    static int autosavedLines (const test::TraceCapture& capture)
    {
        const auto lines = capture.lines();
        return (int) std::count (lines.begin(), lines.end(), juce::String ("autosaved"));
    }

    // A project holding one track of the given name, written where the autosave goes.
    static juce::File writeAutosave (const juce::String& trackName, juce::int64 ageMs)
    {
        Document saved;
        saved.name = "Lost work";
        saved.addTrack (trackName, "audio");
        const auto file = autosaveFile();
        juce::String error;
        EXPECT_TRUE (saveProject (saved, file, error)) << error;
        file.setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() - ageMs));
        return file;
    }

    // Answers the next box with the given button and keeps what it showed.
    void answerBoxes (bool ok)
    {
        setMessageBoxResponder (
            [this, ok] (const juce::String& title, const juce::String& text)
            {
                boxTitle = title;
                boxText = text;
                return ok;
            });
    }

    // The check the constructor posted runs once the message loop does.
    bool runPostedCheck()
    {
        return test::pumpUntil ([] { return ! autosaveFile().exists(); }, 5000);
    }

    juce::String boxTitle;
    juce::String boxText;
};

TEST_F (AutosaveTest, AnUnmodifiedSessionIsNeverAutosaved)
{
    test::TraceCapture capture;
    ticks (5000);
    EXPECT_FALSE (autosaveFile().exists());
    EXPECT_EQ (autosavedLines (capture), 0);
}

TEST_F (AutosaveTest, AModifiedSessionIsSavedAfter900TicksThenEvery3600)
{
    test::TraceCapture capture;
    modify();
    ticks (899);
    EXPECT_FALSE (autosaveFile().exists());
    ticks (1);
    ASSERT_TRUE (autosaveFile().existsAsFile());
    EXPECT_EQ (autosavedLines (capture), 1);

    Document reread;
    juce::String error;
    ASSERT_TRUE (loadProject (autosaveFile(), reread, error)) << error;
    EXPECT_EQ (reread.tracks.size(), host->getDocument().tracks.size());
    EXPECT_EQ (reread.tracks.back().name, "Extra");

    // The safety copy is not the session's file: nothing about the session changes.
    EXPECT_TRUE (host->isDirty());
    EXPECT_EQ (title(), "* Untitled - VESK");
    EXPECT_TRUE (host->getCurrentFile().isEmpty());
    EXPECT_FALSE (recentsFile().exists());

    ticks (3599);
    EXPECT_EQ (autosavedLines (capture), 1);
    ticks (1);
    EXPECT_EQ (autosavedLines (capture), 2);
}

// The copy is written on a worker from the session as it was at the tick: the tick returns before
// the file is there, an edit made at once is not in it, and the trace line comes on the message
// thread after the file is written.
TEST_F (AutosaveTest, TheCopyIsWrittenFromASnapshotAfterTheTickReturns)
{
    test::TraceCapture capture;
    modify();
    ticks (899);
    host->autosaveTick();
    EXPECT_TRUE (host->isAutosaving());
    EXPECT_EQ (autosavedLines (capture), 0);
    host->getDocument().tracks.back().name = "Renamed after the tick";
    ASSERT_TRUE (test::pumpUntil ([this] { return ! host->isAutosaving(); }, 20000));
    EXPECT_EQ (autosavedLines (capture), 1);

    Document reread;
    juce::String error;
    ASSERT_TRUE (loadProject (autosaveFile(), reread, error)) << error;
    EXPECT_EQ (reread.tracks.back().name, "Extra");
}

TEST_F (AutosaveTest, SavingDeletesTheCopyAndTheCounterKeepsCounting)
{
    modify();
    ticks (900 + 1000);
    ASSERT_TRUE (autosaveFile().existsAsFile());
    ASSERT_TRUE (ok (run ("file.save", pathArgs (folder.getChildFile ("Song.vesk")))));
    EXPECT_FALSE (autosaveFile().exists());

    ticks (5000); // not modified: not counted
    modify();
    ticks (2599);
    EXPECT_FALSE (autosaveFile().exists());
    ticks (1);
    EXPECT_TRUE (autosaveFile().existsAsFile());
}

TEST_F (AutosaveTest, AFailedAutosaveIsTracedAndRetriedAfter3600Ticks)
{
    // A folder with content where the file belongs cannot be replaced.
    ASSERT_TRUE (autosaveFile().getChildFile ("keep").create());
    test::TraceCapture capture;
    modify();
    ticks (900);
    const auto failures = [&]
    {
        int count = 0;
        for (const auto& line : capture.lines())
            count += line.startsWith ("autosave FAILED: ") ? 1 : 0;
        return count;
    };
    EXPECT_EQ (failures(), 1);
    ticks (3599);
    EXPECT_EQ (failures(), 1);
    ticks (1);
    EXPECT_EQ (failures(), 2);
    EXPECT_TRUE (autosaveFile().getChildFile ("keep").existsAsFile());
}

TEST_F (AutosaveTest, StartingWithoutACopyOrWithAnEmptyOneOnlyTracesIt)
{
    for (const bool empty : {false, true})
    {
        SCOPED_TRACE (empty ? "empty file" : "no file");
        host.reset();
        if (empty)
        {
            ASSERT_TRUE (autosaveFile().create());
        }
        answerBoxes (true);
        host = std::make_unique<BridgeHost> (BridgeHost::Options{Engine::Devices::nullDevice, false});
        test::TraceCapture capture;
        EXPECT_TRUE (
            test::pumpUntil ([&] { return capture.lines().contains ("recovery: no autosave present"); }, 5000));
        EXPECT_TRUE (boxTitle.isEmpty());
        EXPECT_EQ (autosaveFile().existsAsFile(), empty) << "an empty copy is left where it is";
    }
}

TEST_F (AutosaveTest, CancelKeepsTheRunningSessionAndDeletesTheCopy)
{
    const auto file = writeAutosave ("Recovered", 90 * 1000);
    const auto size = file.getSize();
    answerBoxes (false);
    test::TraceCapture capture;
    ASSERT_TRUE (runPostedCheck());

    EXPECT_TRUE (capture.lines().contains ("recovery: autosave found, " + juce::String (size) + " bytes"));
    EXPECT_EQ (boxTitle, "Recover session");
    EXPECT_EQ (boxText, "VESK found an autosave from 1 minutes ago, which usually means the last session did not "
                        "close normally.\n\nRecover it?");
    EXPECT_EQ (host->getDocument().tracks.size(), 4u);
    EXPECT_FALSE (host->isDirty());
}

TEST_F (AutosaveTest, OkTakesTheCopyInAsAModifiedSessionWithoutAFile)
{
    writeAutosave ("Recovered", 0);
    answerBoxes (true);
    const auto pushedBefore = host->getLastPushedRevision();
    ASSERT_TRUE (runPostedCheck());

    ASSERT_EQ (host->getDocument().tracks.size(), 1u);
    EXPECT_EQ (host->getDocument().tracks[0].name, "Recovered");
    EXPECT_TRUE (boxText.contains ("from 0 minutes ago"));
    EXPECT_TRUE (host->isDirty());
    EXPECT_TRUE (host->getCurrentFile().isEmpty());
    EXPECT_EQ (title(), "* Lost work - VESK");
    ASSERT_EQ (host->getHistory().entries().size(), 1u);
    EXPECT_EQ (host->getHistory().entries()[0].label, "Session opened");
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);
    EXPECT_GT (host->getLastPushedRevision(), pushedBefore);
    EXPECT_FALSE (recentsFile().exists());
}

TEST_F (AutosaveTest, ACopyThatCannotBeReadLeavesTheSessionAlone)
{
    ASSERT_TRUE (autosaveFile().replaceWithText ("not a container"));
    answerBoxes (true);
    test::TraceCapture capture;
    ASSERT_TRUE (runPostedCheck());

    EXPECT_EQ (boxTitle, "Recover session");
    EXPECT_EQ (host->getDocument().tracks.size(), 4u);
    EXPECT_FALSE (host->isDirty());
    const auto lines = capture.lines();
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(),
                              [] (const juce::String& line) { return line.startsWith ("recovery FAILED: "); }));
}

TEST_F (AutosaveTest, TheCopyTakenInIsTheOneFoundAtStart)
{
    writeAutosave ("Recovered", 0);
    // The running session is autosaved while the question is still open.
    setMessageBoxResponder (
        [this] (const juce::String&, const juce::String&)
        {
            modify();
            ticks (900);
            return true;
        });
    ASSERT_TRUE (runPostedCheck());
    ASSERT_EQ (host->getDocument().tracks.size(), 1u);
    EXPECT_EQ (host->getDocument().tracks[0].name, "Recovered");
}
} // namespace
} // namespace vesk
