#include "SessionFileTestSupport.h"
#include "bridge/SourceReading.h"
#include "bridge/UserFiles.h"
#include "document/DocumentJson.h"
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
                ++boxes;
                return ok;
            });
    }

    // The check the constructor posted runs once the message loop does; true once a box was answered.
    // A copy taken in is waited for, with the safety copy written from it.
    bool runPostedCheck()
    {
        const bool answered = test::pumpUntil ([this] { return boxes > 0; }, 5000);
        test::runMessageLoop (100);
        EXPECT_TRUE (test::pumpUntil ([this] { return ! host->isRecovering() && ! host->isAutosaving(); }, 20000));
        return answered;
    }

    juce::String boxTitle;
    juce::String boxText;
    int boxes = 0;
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
    EXPECT_FALSE (autosaveFile().exists());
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

    // The copy stays, written again from the recovered session, until the session is saved.
    Document kept;
    juce::String error;
    ASSERT_TRUE (loadProject (autosaveFile(), kept, error)) << error;
    ASSERT_EQ (kept.tracks.size(), 1u);
    EXPECT_EQ (kept.tracks[0].name, "Recovered");
    ASSERT_TRUE (ok (run ("file.save", pathArgs (folder.getChildFile ("Safe.vesk")))));
    EXPECT_FALSE (autosaveFile().exists());
}

// The peaks of a recovered session's sources are built on a worker before it is taken in, and
// they and the metadata healed from them are what the build in line gives.
TEST_F (AutosaveTest, ARecoveredSessionBuildsItsPeaksOnAWorkerFirst)
{
    Document saved;
    saved.name = "Lost work";
    saved.addTrack ("Recovered", "audio");
    saved.addSourceFromFile (writeWav ("loop.wav", 20.0)).frames = 1; // wrong, healed from the file
    juce::String error;
    ASSERT_TRUE (saveProject (saved, autosaveFile(), error)) << error;
    answerBoxes (true);
    test::TraceCapture capture;

    ASSERT_TRUE (test::pumpUntil ([this] { return boxes > 0 && host->isRecovering(); }, 5000));
    EXPECT_EQ (host->getDocument().tracks.size(), 4u) << "the session is taken in once its peaks are built";
    ASSERT_TRUE (test::pumpUntil ([this] { return ! host->isRecovering() && ! host->isAutosaving(); }, 20000));

    ASSERT_EQ (host->getDocument().tracks.size(), 1u);
    const auto& source = host->getDocument().sources.at (0);
    EXPECT_EQ (source.frames, 20 * 44100);
    const auto inLine = buildSourcePeaks (saved.sources);
    ASSERT_EQ (host->getPeakCaches().count (source.id), 1u);
    EXPECT_EQ (host->getPeakCaches().at (source.id)->maxs, inLine.at (source.id)->maxs);
    EXPECT_TRUE (capture.lines().contains ("rebuilt peaks for 1 source(s) after load")) << capture.text();
    EXPECT_TRUE (capture.lines().contains ("healed metadata on 1 source(s) from the real audio"));
    EXPECT_TRUE (capture.lines().contains ("recovery: autosave restored"));
    EXPECT_TRUE (host->isDirty());
}

// A copy that cannot be taken in is not offered: the box says why and where the file was moved,
// and the file is there, unchanged.
TEST_F (AutosaveTest, ACopyThatCannotBeRecoveredIsMovedAsideAndSaysWhy)
{
    Document many;
    many.addTrack ("One", "audio");
    auto root = documentToJson (many);
    juce::Array<juce::var> tracks;
    for (int i = 0; i < 10001; ++i)
        tracks.add (root["tracks"][0]);
    root.getDynamicObject()->setProperty ("tracks", tracks);
    const auto tooMany = jsonFileText (root);

    const std::pair<std::function<void()>, juce::String> cases[] = {
        {[] { autosaveFile().replaceWithText ("not a container"); }, "empty or unreadable .vesk container"},
        {[&]
         {
             juce::ZipFile::Builder zip;
             zip.addEntry (new juce::MemoryInputStream (tooMany.toRawUTF8(), tooMany.getNumBytesAsUTF8(), true), 9,
                           "project.json", juce::Time::getCurrentTime());
             autosaveFile().deleteFile();
             juce::FileOutputStream out (autosaveFile());
             zip.writeToStream (out, nullptr);
         },
         "project.json has too many tracks (more than 10000)"},
    };
    for (const auto& [write, reason] : cases)
    {
        SCOPED_TRACE (reason);
        host.reset();
        write();
        juce::MemoryBlock written;
        ASSERT_TRUE (autosaveFile().loadFileAsData (written));
        boxes = 0;
        answerBoxes (true);
        host = std::make_unique<BridgeHost> (BridgeHost::Options{Engine::Devices::nullDevice, false});
        test::TraceCapture capture;
        ASSERT_TRUE (runPostedCheck());

        EXPECT_EQ (boxes, 1) << "no question about a copy that cannot be taken in";
        EXPECT_EQ (boxTitle, "Recover session");
        EXPECT_TRUE (
            boxText.startsWith ("VESK found an autosave from 0 minutes ago but could not recover it: " + reason + "."))
            << boxText;
        EXPECT_TRUE (capture.lines().contains ("recovery FAILED: " + reason)) << capture.text();
        EXPECT_FALSE (autosaveFile().exists());
        auto aside = autosaveFile().getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                         "autosave not recovered *.vesk");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_TRUE (boxText.contains ("The file was kept as " + aside[0].getFullPathName())) << boxText;
        juce::MemoryBlock moved;
        ASSERT_TRUE (aside[0].loadFileAsData (moved));
        EXPECT_TRUE (moved == written);
        aside[0].deleteFile();
        EXPECT_EQ (host->getDocument().tracks.size(), 4u);
        EXPECT_FALSE (host->isDirty());
    }
}

// A big copy is read on a worker: the check returns before the question, the message loop runs
// on meanwhile, no autosave of the running session replaces the copy being read, and the session
// taken in is the one a read in line gives.
TEST_F (AutosaveTest, ABigCopyIsReadOnAWorkerBeforeTheQuestion)
{
    test::runMessageLoop (50); // the constructor's check, with no copy yet
    Document saved;
    saved.name = "Lost work";
    auto& track = saved.addTrack ("Piano", "audio");
    Clip clip;
    clip.isMidi = true;
    clip.id = "clp_big";
    clip.length = 4000.0;
    for (int i = 0; i < 100000; ++i)
        clip.notes.push_back ({36 + i % 48, i * 0.025, 0.02, 1 + i % 127});
    track.clips.push_back (std::move (clip));
    juce::String error;
    ASSERT_TRUE (saveProject (saved, autosaveFile(), error)) << error;
    Document inLine;
    ASSERT_TRUE (loadProject (autosaveFile(), inLine, error)) << error;

    struct Ticker : juce::Timer
    {
        void timerCallback() override { ++count; }
        int count = 0;
    } ticker;
    int ticksAtQuestion = -1;
    setMessageBoxResponder (
        [&] (const juce::String&, const juce::String&)
        {
            ticksAtQuestion = ticker.count;
            ++boxes;
            return true;
        });
    modify();
    ticker.startTimer (1);
    host->checkAutosaveRecovery();
    EXPECT_EQ (boxes, 0) << "the question waits for the read";
    EXPECT_TRUE (host->isReadingAutosave());
    for (int i = 0; i < 900; ++i)
        host->autosaveTick();
    EXPECT_FALSE (host->isAutosaving()) << "the copy being read is not replaced";
    ASSERT_TRUE (ok (run ("file.save", pathArgs (folder.getChildFile ("New.vesk")))));
    EXPECT_TRUE (autosaveFile().existsAsFile()) << "a save meanwhile keeps the copy being read";

    ASSERT_TRUE (runPostedCheck());
    ticker.stopTimer();
    EXPECT_GT (ticksAtQuestion, 0) << "the message loop ran while the copy was read";
    EXPECT_FALSE (host->isReadingAutosave());
    ASSERT_EQ (host->getDocument().tracks.size(), 1u);
    EXPECT_EQ (juce::JSON::toString (documentToJson (host->getDocument())["tracks"]),
               juce::JSON::toString (documentToJson (inLine)["tracks"]));
    EXPECT_EQ (title(), "* Lost work - VESK");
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
            ++boxes;
            return true;
        });
    ASSERT_TRUE (runPostedCheck());
    ASSERT_EQ (host->getDocument().tracks.size(), 1u);
    EXPECT_EQ (host->getDocument().tracks[0].name, "Recovered");
}
} // namespace
} // namespace vesk
