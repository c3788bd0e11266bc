/*
 * Tests the session host's file handling: the "file.save", "file.open" and "file.import" commands
 * sent through the fixture's run, the menu operations on the host, the recent-files list and the
 * window title. Each test starts from the SessionFileTest fixture, which supplies the temporary
 * folder, the host and helpers such as modify, title and loadRecents. Message boxes are answered
 * by whatever responder setMessageBoxResponder installed last; returning false counts as Cancel.
 * Some operations finish on a worker or through the message loop, so those tests pump with
 * pumpUntil or dispatchPending before checking results.
 */
#include "SessionFileTestSupport.h"
#include "bridge/UserFiles.h"
#include "document/ProjectFile.h"

namespace vesk
{
namespace
{
using FileCommandTest = test::SessionFileTest;

// Names are collected in document order, so comparing against a StringArray checks both the names
// and their order.
juce::StringArray trackNames (const Document& document)
{
    juce::StringArray names;
    for (const auto& track : document.tracks)
        names.add (track.name);
    return names;
}

// Fails the test when a box is shown; the session must not ask.
void refuseBoxes()
{
    // Returning false answers as Cancel, so even if the failure is ignored the operation still
    // does not go ahead.
    setMessageBoxResponder (
        [] (const juce::String& title, const juce::String&)
        {
            ADD_FAILURE() << "unexpected box: " << title;
            return false;
        });
}

// One file is saved, saved again with an empty or absent path, and then opened over a modified
// session.
TEST_F (FileCommandTest, SaveAndOpenKeepTheFileTitleAndRecentList)
{
    const auto song = folder.getChildFile ("Song.vesk");
    modify();
    EXPECT_EQ (title(), "* Untitled - VESK");

    const auto saved = run ("file.save", pathArgs (song));
    EXPECT_EQ (message (saved), "Saved Song.vesk");
    EXPECT_TRUE (song.existsAsFile());
    EXPECT_FALSE (host->isDirty());
    EXPECT_EQ (title(), "Song - VESK");
    EXPECT_EQ (host->getCurrentFile(), song.getFullPathName());
    EXPECT_EQ (loadRecents(), juce::StringArray (song.getFullPathName()));
    EXPECT_EQ (host->getHistory().entries().size(), 2u) << "saving leaves the history alone";

    // An empty path saves to the current file.
    modify();
    // Both an empty "path" and no arguments at all fall back to the current file set by the first
    // save.
    EXPECT_EQ (message (run ("file.save", object ({{"path", ""}}))), "Saved Song.vesk");
    modify();
    EXPECT_EQ (message (run ("file.save", {})), "Saved Song.vesk");
    juce::String error;
    Document reread;
    // The file is read back straight from disk with loadProject, independent of the host's state.
    // Seven tracks are the four defaults plus one for each of the three modify calls.
    ASSERT_TRUE (loadProject (song, reread, error)) << error;
    EXPECT_EQ (reread.tracks.size(), 7u);

    // Opening replaces a modified session without asking.
    refuseBoxes();
    modify();
    // The opened document must carry a revision newer than the last one pushed, or the next tick
    // would not push it.
    const auto pushedBefore = host->getLastPushedRevision();
    const auto opened = run ("file.open", pathArgs (song));
    EXPECT_EQ (message (opened), "Opened Song.vesk");
    EXPECT_EQ (host->getDocument().tracks.size(), 7u);
    EXPECT_GT (host->getDocument().revision, pushedBefore) << "the next tick pushes the opened session";
    // Opening replaces the whole history with a single "Session opened" entry.
    ASSERT_EQ (host->getHistory().entries().size(), 1u);
    EXPECT_EQ (host->getHistory().entries()[0].label, "Session opened");
    EXPECT_FALSE (host->isDirty());
    EXPECT_EQ (title(), "Song - VESK");
    // The path was both saved and opened, yet it appears only once in the list.
    EXPECT_EQ (loadRecents(), juce::StringArray (song.getFullPathName())) << "opening again keeps one entry";
}

TEST_F (FileCommandTest, FailuresLeaveTheSessionAsItWas)
{
    const auto text = folder.getChildFile ("notes.vesk");
    // A file of plain text is not a valid container. Further down it also serves as a parent path:
    // a child of a regular file cannot be created, so the save cannot open its temporary file.
    text.replaceWithText ("not a zip");
    modify();
    const auto autosave = autosaveFile();
    autosave.replaceWithText ("safety copy");

    struct Case
    {
        const char* command;
        juce::var args;
        juce::String error; // a prefix of the reply's error
    };
    // Open gives the same error for a missing file, a non-container, a relative path and no
    // arguments. Save distinguishes a missing path, a relative path and a location that cannot be
    // written.
    const std::vector<Case> cases{
        {"file.open", pathArgs (folder.getChildFile ("missing.vesk")), "empty or unreadable .vesk container"},
        {"file.open", pathArgs (text), "empty or unreadable .vesk container"},
        {"file.open", object ({{"path", "relative.vesk"}}), "empty or unreadable .vesk container"},
        {"file.open", {}, "empty or unreadable .vesk container"},
        {"file.save", {}, "no path given"},
        {"file.save", object ({{"path", ""}}), "no path given"},
        {"file.save", object ({{"path", "relative.vesk"}}), "path is not absolute: relative.vesk"},
        {"file.save", pathArgs (text.getChildFile ("Song.vesk")), "cannot open temporary file "},
    };
    const auto revision = host->getDocument().revision;
    for (const auto& c : cases)
    {
        const auto reply = run (c.command, c.args);
        EXPECT_FALSE (ok (reply)) << c.command;
        // Only a prefix is compared, so whatever follows it in the reply is not checked.
        EXPECT_TRUE (error (reply).startsWith (c.error)) << error (reply);
        // Five tracks are the four defaults plus the one from the single modify above.
        EXPECT_EQ (host->getDocument().tracks.size(), 5u);
        EXPECT_EQ (host->getDocument().revision, revision);
        EXPECT_EQ (host->getHistory().entries().size(), 2u);
        EXPECT_TRUE (host->isDirty());
        EXPECT_EQ (host->getCurrentFile(), "");
        EXPECT_EQ (title(), "* Untitled - VESK");
        EXPECT_TRUE (autosave.existsAsFile());
    }
    // No failing command touched the recent list, so its file was never created.
    EXPECT_FALSE (recentsFile().exists());

    // A save that works takes the autosave with it.
    EXPECT_TRUE (ok (run ("file.save", pathArgs (folder.getChildFile ("Song.vesk")))));
    // Once a save succeeds, the autosave file is deleted.
    EXPECT_FALSE (autosave.exists());
    EXPECT_EQ (title(), "Song - VESK");
}

// Nine saves go into a list capped at eight entries.
TEST_F (FileCommandTest, TheRecentListKeepsEightNewestFirst)
{
    juce::StringArray paths;
    for (int i = 0; i < 9; ++i)
    {
        const auto file = folder.getChildFile ("p" + juce::String (i) + ".vesk");
        ASSERT_TRUE (ok (run ("file.save", pathArgs (file))));
        // Inserting at the front mirrors the list's newest-first order.
        paths.insert (0, file.getFullPathName());
    }
    // The first save is the oldest and has gone.
    paths.remove (8);
    EXPECT_EQ (loadRecents(), paths);
    // On disk the entries are joined by CRLF, with no trailing line break.
    EXPECT_EQ (recentsFile().loadFileAsString(), paths.joinIntoString ("\r\n"));

    // Saving an older one again moves it to the front.
    ASSERT_TRUE (ok (run ("file.save", pathArgs (juce::File (paths[5])))));
    // move (5, 0) puts that path first and shifts the five entries before it down by one.
    paths.move (5, 0);
    EXPECT_EQ (loadRecents(), paths);
}

// The hand-edited list mixes CRLF, LF and lone CR line breaks and includes blank and
// whitespace-only lines, a missing file, a directory and a relative path. Loading drops all of
// those and keeps the ten real files in order.
TEST_F (FileCommandTest, AHandEditedRecentListKeepsItsExistingEntries)
{
    juce::StringArray existing;
    for (int i = 0; i < 10; ++i)
    {
        const auto file = folder.getChildFile ("r" + juce::String (i) + ".vesk");
        file.replaceWithText ("x");
        existing.add (file.getFullPathName());
    }
    const auto aFolder = folder.getChildFile ("a folder.vesk");
    aFolder.createDirectory();
    const auto text = existing[0] + "\r\n\r\n   \n" + folder.getChildFile ("gone.vesk").getFullPathName() + "\r"
                      + existing.joinIntoString ("\n", 1) + "\n" + aFolder.getFullPathName() + "\nrelative.vesk\n";
    recentsFile().replaceWithText (text);
    // Reading alone does not cut the list to eight; ten entries come back.
    EXPECT_EQ (loadRecents(), existing);

    // Rewriting cuts it to eight.
    addToRecents (juce::File (existing[3]));
    existing.move (3, 0);
    existing.removeRange (8, 2);
    EXPECT_EQ (loadRecents(), existing);
}

TEST_F (FileCommandTest, ANewSessionStartsOverWithTheDefaultTracks)
{
    const auto song = folder.getChildFile ("Song.vesk");
    // The import gives the document a source and a peak cache, both of which the new session must
    // discard.
    ASSERT_TRUE (ok (run ("file.import", object ({{"path", writeWav ("kick.wav", 0.1).getFullPathName()},
                                                  {"trackId", host->getDocument().tracks[0].id}}))));
    ASSERT_TRUE (ok (run ("file.save", pathArgs (song))));
    host->getDocument().bpm = 90.0;
    modify();
    ASSERT_FALSE (host->getPeakCaches().empty());

    // OK lets the unsaved-changes prompt go ahead. The reset then completes through the message
    // loop, so the test pumps until the dirty flag clears.
    setMessageBoxResponder ([] (const juce::String&, const juce::String&) { return true; });
    host->newSession();
    ASSERT_TRUE (test::pumpUntil ([&] { return ! host->isDirty(); }, 2000));

    const auto& document = host->getDocument();
    EXPECT_EQ (trackNames (document), juce::StringArray ({"Drums", "Bass", "Keys", "Vox"}));
    EXPECT_EQ (document.bpm, 128.0);
    EXPECT_EQ (document.name, "Untitled");
    EXPECT_TRUE (document.sources.empty());
    EXPECT_TRUE (host->getPeakCaches().empty());
    EXPECT_EQ (host->getCurrentFile(), "");
    EXPECT_EQ (title(), "Untitled - VESK");
    ASSERT_EQ (host->getHistory().entries().size(), 1u);
    // The fresh document is pushed straight away, so its revision matches the last pushed one.
    EXPECT_EQ (host->getLastPushedRevision(), document.revision) << "pushed at once";
    EXPECT_TRUE (host->isPristine());
}

// Each operation on a modified session must show exactly one "Unsaved changes" box that names the
// action. Cancel must leave the track count and the dirty flag as they were.
TEST_F (FileCommandTest, MenuOperationsAskOnlyWhenTheSessionIsModified)
{
    const auto song = folder.getChildFile ("Song.vesk");
    ASSERT_TRUE (ok (run ("file.save", pathArgs (song))));

    struct Operation
    {
        const char* name;
        std::function<void()> start;
        juce::String action;
    };
    const std::vector<Operation> operations{
        {"new", [&] { host->newSession(); }, "Start a new session"},
        {"recent", [&] { host->openRecent (song.getFullPathName()); }, "Open Song.vesk"},
        {"open dialog", [&] { host->openProjectDialog(); }, "Open another session"},
    };
    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.name);
        modify();
        const auto tracks = host->getDocument().tracks.size();
        juce::StringArray asked;
        setMessageBoxResponder (
            [&] (const juce::String& boxTitle, const juce::String& text)
            {
                asked.add (boxTitle + "|" + text);
                return false;
            });
        operation.start();
        // The box is shown from the message loop, so pending messages are dispatched before the
        // answers are checked.
        test::dispatchPending();
        EXPECT_EQ (asked, juce::StringArray ("Unsaved changes|This session has unsaved changes.\n\n" + operation.action
                                             + " anyway?"));
        EXPECT_EQ (host->getDocument().tracks.size(), tracks) << "Cancel changes nothing";
        EXPECT_TRUE (host->isDirty());
    }

    // OK goes ahead; an unmodified session does not ask at all.
    setMessageBoxResponder ([] (const juce::String&, const juce::String&) { return true; });
    host->openRecent (song.getFullPathName());
    ASSERT_TRUE (test::pumpUntil ([&] { return ! host->isDirty(); }, 2000));
    // Song.vesk was saved before any modify, so it holds the four default tracks.
    EXPECT_EQ (host->getDocument().tracks.size(), 4u);
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);

    refuseBoxes();
    // addTrack changes the document directly without marking it dirty, so newSession sees an
    // unmodified session and must not ask. refuseBoxes turns any box into a failure.
    host->getDocument().addTrack ("Unsaved but unmarked", "audio");
    host->newSession();
    EXPECT_EQ (host->getDocument().tracks.size(), 4u) << "at once, without the message loop";
    EXPECT_EQ (host->getCurrentFile(), "");
    host->openRecent (song.getFullPathName()); // read on a worker, taken in once read
    // The read happens on a worker, so the current file changes only after pumping.
    EXPECT_TRUE (test::pumpUntil ([&] { return host->getCurrentFile() == song.getFullPathName(); }, 10000));
}

// This test has no assertions. It passes when the queued answer is dispatched after the window
// content and the host are gone without any fault.
TEST_F (FileCommandTest, TheAnswerArrivingAfterTheHostIsGoneDoesNothing)
{
    modify();
    setMessageBoxResponder ([] (const juce::String&, const juce::String&) { return true; });
    host->newSession();
    window.clearContentComponent();
    host.reset();
    test::dispatchPending();
}

TEST_F (FileCommandTest, SaveWithoutSaveAsUsesTheCurrentFile)
{
    const auto song = folder.getChildFile ("Song.vesk");
    ASSERT_TRUE (ok (run ("file.save", pathArgs (song))));
    modify();
    // With false and a current file already set, the write goes to Song.vesk with no dialog shown.
    host->saveProjectDialog (false); // written on a worker; the effects come once it is written
    EXPECT_TRUE (test::pumpUntil ([&] { return ! host->isDirty(); }, 10000));
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);

    // What the dialogs do with the file the user picked.
    const auto other = folder.getChildFile ("Other.vesk");
    modify();
    // saveToChosenFile and openChosenProject take the file a dialog would return, so they can be
    // driven here without a dialog.
    host->saveToChosenFile (other);
    EXPECT_TRUE (test::pumpUntil ([&] { return host->getCurrentFile() == other.getFullPathName(); }, 10000));
    host->openChosenProject (song);
    EXPECT_TRUE (test::pumpUntil ([&] { return host->getCurrentFile() == song.getFullPathName(); }, 10000));
    // Song.vesk was last written after two modify calls (five tracks), while Other.vesk has six.
    // Five tracks therefore shows Song's second save was the one reopened.
    EXPECT_EQ (host->getDocument().tracks.size(), 5u);
}

// The title drops only the last extension of the file name. A dot in the folder name does not
// count, and a name with no extension is saved as it is.
TEST_F (FileCommandTest, TheTitleShowsTheFileNameWithoutItsLastExtension)
{
    const auto dotted = folder.getChildFile ("v1.2");
    dotted.createDirectory();
    struct Case
    {
        juce::File file;
        const char* title;
    };
    const std::vector<Case> cases{
        {folder.getChildFile ("my.song.v2.vesk"), "my.song.v2 - VESK"},
        {dotted.getChildFile ("take"), "take - VESK"},
        {folder.getChildFile ("Plain.vesk"), "Plain - VESK"},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (ok (run ("file.save", pathArgs (c.file))));
        EXPECT_TRUE (c.file.existsAsFile()) << "no extension is added";
        EXPECT_EQ (title(), c.title);
    }
    modify();
    // A modified session gets a "* " prefix before the file name.
    EXPECT_EQ (title(), "* Plain - VESK");
}

// The first source is stored with a wrong rate and frame count. Opening reads the real file: 0.5 s
// at 48000 Hz gives 24000 frames, two channels, with the hash unchanged. The missing source keeps
// its stored values and gets no peak cache. right.wav was stored with metadata from its own file,
// so only one source is healed.
TEST_F (FileCommandTest, OpeningHealsSourcesFromTheRealAudio)
{
    const auto take = writeWav ("take.wav", 0.5, 48000.0, 2);
    Document stored;
    stored.addSourceFromFile (take);
    stored.sources[0].sampleRate = 22050.0;
    stored.sources[0].frames = 5;
    const auto hash = stored.sources[0].hash;
    Source missing;
    missing.id = "src_missing";
    missing.path = folder.getChildFile ("gone.wav").getFullPathName();
    missing.sampleRate = 44100.0;
    missing.frames = 10;
    missing.channels = 1;
    stored.sources.push_back (missing);
    stored.addSourceFromFile (writeWav ("right.wav", 0.25));

    const auto song = folder.getChildFile ("Song.vesk");
    juce::String error;
    ASSERT_TRUE (saveProject (stored, song, error)) << error;

    test::TraceCapture capture;
    ASSERT_TRUE (ok (run ("file.open", pathArgs (song))));
    const auto& sources = host->getDocument().sources;
    ASSERT_EQ (sources.size(), 3u);
    EXPECT_EQ (sources[0].sampleRate, 48000.0);
    EXPECT_EQ (sources[0].frames, 24000);
    EXPECT_EQ (sources[0].channels, 2);
    EXPECT_EQ (sources[0].hash, hash);
    EXPECT_EQ (sources[1].frames, 10) << "a missing file keeps its stored metadata";
    EXPECT_EQ (host->getPeakCaches().size(), 2u);
    EXPECT_EQ (host->getPeakCaches().count ("src_missing"), 0u);
    EXPECT_FALSE (host->isDirty());
    const auto lines = capture.lines();
    EXPECT_TRUE (lines.contains ("rebuilt peaks for 2 source(s) after load")) << capture.text();
    EXPECT_TRUE (lines.contains ("healed metadata on 1 source(s) from the real audio")) << capture.text();

    // All audio missing: neither line.
    take.deleteFile();
    folder.getChildFile ("right.wav").deleteFile();
    test::TraceCapture second;
    ASSERT_TRUE (ok (run ("file.open", pathArgs (song))));
    EXPECT_TRUE (host->getPeakCaches().empty());
    EXPECT_FALSE (second.text().contains ("rebuilt peaks")) << second.text();
    EXPECT_FALSE (second.text().contains ("healed metadata")) << second.text();
}
// What open refuses is never written: a session at a limit saves and opens again, a command that
// would take it past the limit is refused and changes nothing, and a session past it (grown
// another way) is refused by save and autosave with open's text, before anything is written.
TEST_F (FileCommandTest, SavesAndCommandsKeepToTheLimitsOpenApplies)
{
    // The paths point into "/nowhere", so no audio is read for these sources. 100000 of them puts
    // the session exactly at the limit, which still saves and opens.
    const auto addSource = [this] (const juce::String& name)
    {
        Source source;
        source.id = "src_" + name;
        source.path = "/nowhere/" + name + ".wav";
        host->getDocument().sources.push_back (source);
    };
    for (int i = 0; i < 100000; ++i)
        addSource (juce::String (i));
    const auto atLimit = folder.getChildFile ("full.vesk");
    ASSERT_TRUE (ok (run ("file.save", pathArgs (atLimit))));
    ASSERT_TRUE (ok (run ("file.open", pathArgs (atLimit))));

    const auto wav = writeWav ("one.wav", 0.5);
    const auto trackId = host->getDocument().tracks[0].id;
    const auto entries = host->getHistory().entries().size();
    // The import would add source number 100001, so it is refused. No clip, engine region or
    // history entry is left behind, and the session that was just opened stays clean.
    const auto grown = run ("file.import", object ({{"path", wav.getFullPathName()}, {"trackId", trackId}}));
    EXPECT_FALSE (ok (grown));
    EXPECT_EQ (error (grown), "the session would have too many sources (more than 100000)");
    EXPECT_EQ (host->getDocument().sources.size(), 100000u);
    EXPECT_TRUE (host->getDocument().tracks[0].clips.empty());
    EXPECT_TRUE (host->getEngine().findTrack (trackId)->getRegions().empty()) << "the edit plays what is left";
    EXPECT_EQ (host->getHistory().entries().size(), entries);
    EXPECT_FALSE (host->isDirty());

    // This source goes straight into the document, bypassing the command check, and takes the
    // session one past the limit.
    addSource ("past");
    const auto past = folder.getChildFile ("past.vesk");
    const auto refused = run ("file.save", pathArgs (past));
    // Save refuses with the same text open gives for project.json, and the target file is never
    // created.
    EXPECT_EQ (error (refused), "project.json has too many sources (more than 100000)");
    EXPECT_FALSE (past.exists());
    test::TraceCapture capture;
    // writeAutosave returns false and traces the same reason, and no autosave file is left.
    EXPECT_FALSE (host->writeAutosave());
    EXPECT_TRUE (capture.lines().contains ("autosave FAILED: project.json has too many sources (more than 100000)"))
        << capture.text();
    EXPECT_FALSE (autosaveFile().exists());
}
} // namespace
} // namespace vesk
