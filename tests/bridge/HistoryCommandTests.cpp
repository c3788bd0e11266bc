/*
 * Runs the history commands undo, redo, tree and goTo through run() and checks what each does to
 * the track count, the revision, the last pushed revision, the current history id and the modified
 * mark. Each session starts with one entry, id 1, labelled "Session opened", and four tracks;
 * later commits take ids 2, 3 and on. The file-backed test compares each history step with the
 * saved point and with a session recovered from an autosave copy.
 */
#include "SessionFileTestSupport.h"
#include "bridge/UserFiles.h"

namespace vesk
{
namespace
{
using test::BridgeHostTest;
using HistoryFileTest = test::SessionFileTest;

// Returned as int so it compares directly with the int counts in the expectations.
int trackCount (BridgeHost& host)
{
    return (int) host.getDocument().tracks.size();
}

TEST_F (BridgeHostTest, HistoryHasNothingToDoAtStart)
{
    // Only the root entry exists at start, so both directions fail with their error texts.
    EXPECT_EQ (run ("history.undo")["error"], "nothing to undo");
    EXPECT_EQ (run ("history.redo")["error"], "nothing to redo");
    const auto tree = run ("history.tree");
    ASSERT_EQ (tree["entries"].size(), 1);
    EXPECT_EQ (tree["entries"][0]["label"], "Session opened");
    EXPECT_FALSE (tree.hasProperty ("ok"));
}

TEST_F (BridgeHostTest, RedoFollowsTheLatestBranch)
{
    // Every history timestamp comes from this counter (1000, 1001, ...), so each commit is stamped
    // strictly after the one before and the two branches never tie.
    int clock = 1000;
    host->getHistory().setClock ([&clock] { return (juce::int64) clock++; });
    addUndoableTestCommand ("A");
    run ("test.addTrack"); // A: 5 tracks
    EXPECT_EQ (run ("history.undo")["message"], "Undo");
    EXPECT_EQ (trackCount (*host), 4);
    // History now holds root 1, A as 2 and this second child of the root as 3; the commit below
    // adds 4, holding "B only", on top of 3.
    run ("test.addTrack"); // B, a second branch from the root
    host->getDocument().addTrack ("B only", "audio");
    host->getHistory().commit (host->getDocument(), "B");
    // These walk 4 to 3 to the root, leaving 2 and 3 both as redo candidates.
    run ("history.undo");
    run ("history.undo");
    EXPECT_EQ (run ("history.redo")["message"], "Redo");
    EXPECT_EQ (host->getHistory().currentId(), 3) << "the later branch, not A (2)";
    run ("history.redo");
    EXPECT_EQ (host->getDocument().tracks.back().name, "B only");
    EXPECT_EQ (run ("history.redo")["error"], "nothing to redo");
}

TEST_F (BridgeHostTest, GoToReadsItsNumberSafely)
{
    addUndoableTestCommand();
    run ("test.addTrack"); // point 2
    run ("test.addTrack"); // point 3
    struct Case
    {
        juce::var id;
        const char* reply;
        int tracks;
    };
    // Points 1, 2 and 3 hold 4, 5 and 6 tracks. A string id is read as its number and 2.9 is cut
    // to 2, while 0, no id, 1e300 and text all fail, so the failing rows keep the 5 tracks the 2.9
    // row left.
    const std::vector<Case> cases{
        {1, "Restored", 4},
        {"3", "Restored", 6},
        {2.9, "Restored", 5},
        {0, "no such history point", 5},
        {juce::var(), "no such history point", 5},
        {1.0e300, "no such history point", 5},
        {"abc", "no such history point", 5},
    };
    for (const auto& c : cases)
    {
        // A void id in the table means sending an empty object, so "id" is absent rather than
        // void.
        const auto args = c.id.isVoid() ? juce::var (new juce::DynamicObject()) : object ({{"id", c.id}});
        const auto reply = run ("history.goTo", args);
        // Success replies carry "message" and failures "error", so choosing by "ok" lets one table
        // hold both.
        const auto text = (bool) reply["ok"] ? reply["message"] : reply["error"];
        EXPECT_EQ (text, c.reply) << c.id.toString();
        EXPECT_EQ (trackCount (*host), c.tracks) << c.id.toString();
    }
}

TEST_F (BridgeHostTest, RestoringDiscardsLaterChangesAndPushesANewerRevision)
{
    addUndoableTestCommand();
    run ("test.addTrack");
    // Added without a commit, so point 2 does not hold this track.
    host->getDocument().addTrack ("not undoable", "audio");
    host->pushDocumentChanged();
    const auto pushed = host->getLastPushedRevision();
    const bool dirty = host->isDirty();

    // Point 2 has 5 tracks, so the uncommitted sixth goes, yet the revision still rises past the
    // pushed one.
    EXPECT_EQ (run ("history.goTo", object ({{"id", 2}}))["message"], "Restored");
    EXPECT_EQ (trackCount (*host), 5);
    EXPECT_GT (host->getDocument().revision, pushed);
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision) << "pushed at once";

    run ("history.undo");
    EXPECT_GT (host->getDocument().revision, pushed);
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);
    EXPECT_TRUE (dirty);
    EXPECT_FALSE (host->isDirty()) << "back at the unmodified start";
    // Neither the restore nor the undo adds an entry: only the root and the one commit remain.
    EXPECT_EQ (host->getHistory().entries().size(), 2u);
}

TEST_F (BridgeHostTest, AFailedHistoryCommandChangesNothing)
{
    const auto revision = host->getDocument().revision;
    const auto pushed = host->getLastPushedRevision();
    run ("history.undo");
    run ("history.goTo", object ({{"id", 99}}));
    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_EQ (host->getLastPushedRevision(), pushed);
    EXPECT_EQ (host->getHistory().currentId(), 1);
}
// A step away from the saved point marks the session modified, so New and Open ask before
// discarding it; a step back to that point clears the mark.
TEST_F (HistoryFileTest, HistoryStepsAwayFromTheSavedPointMarkTheSession)
{
    const auto song = folder.getChildFile ("Song.vesk");
    modify(); // point 2
    ASSERT_TRUE (ok (run ("file.save", pathArgs (song))));
    modify(); // point 3
    ASSERT_TRUE (ok (run ("history.undo")));
    ASSERT_EQ (title(), "Song - VESK");

    struct Step
    {
        const char* command;
        juce::var args;
        bool modified;
    };
    // From point 2: undo to 1, redo to 2, redo to 3, goTo 2, goTo 1; goTo 99 fails and stays on 1,
    // still modified.
    const std::vector<Step> steps{
        {"history.undo", {}, true},
        {"history.redo", {}, false},
        {"history.redo", {}, true},
        {"history.goTo", object ({{"id", 2}}), false},
        {"history.goTo", object ({{"id", 1}}), true},
        {"history.goTo", object ({{"id", 99}}), true},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.command) + " " + juce::JSON::toString (step.args, true));
        run (step.command, step.args);
        EXPECT_EQ (host->isDirty(), step.modified);
        EXPECT_EQ (title(), juce::String (step.modified ? "* " : "") + "Song - VESK");
    }

    juce::StringArray asked;
    setMessageBoxResponder (
        [&] (const juce::String& boxTitle, const juce::String&)
        {
            asked.add (boxTitle);
            return false;
        });
    host->newSession();
    test::dispatchPending();
    EXPECT_EQ (asked, juce::StringArray ("Unsaved changes"));
    EXPECT_EQ (host->getHistory().currentId(), 1) << "Cancel keeps the restored state";

    // A session recovered from an autosave matches no file: no step clears its mark.
    ASSERT_TRUE (ok (run ("file.save", pathArgs (song))));
    // The autosave copy holds the saved document, yet once recovered the session has no current
    // file.
    ASSERT_TRUE (song.copyFileTo (autosaveFile()));
    setMessageBoxResponder ([] (const juce::String&, const juce::String&) { return true; });
    host->checkAutosaveRecovery();
    ASSERT_TRUE (test::pumpUntil ([this] { return host->getCurrentFile().isEmpty(); }, 5000));
    modify();
    run ("history.undo");
    EXPECT_TRUE (host->isDirty());
}
} // namespace
} // namespace vesk
