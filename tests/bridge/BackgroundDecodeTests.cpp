/*
 * Checks the page's asynchronous command path against the synchronous one for commands that read
 * audio: import, analysis and sections. The tests compare replies, the document, the history and
 * trace lines between the two paths, and check that failures change nothing. Replies to queued
 * calls come back in call order while the message loop keeps running. Dropped and page imports of
 * the same file share one source and one peak cache. ProgressShare and ProgressTicker report work
 * in fractions, and runInBackground drops a finish once its alive flag is false.
 */
#include "SessionFileTestSupport.h"
#include "bridge/BackgroundWork.h"

namespace vesk
{
namespace
{
// Builds on SessionFileTest for the host, its window, the temporary folder, writeWav, modify and
// the reply helpers.
class BackgroundDecodeTest : public test::SessionFileTest
{
protected:
    // A new host in the window, which knows no source or peaks of the old one.
    void replaceHost()
    {
        // The window lets go of the host before it is destroyed, and setContentNonOwned leaves
        // ownership with the test.
        window.clearContentComponent();
        host.reset();
        // Only the base BridgeHostTest setup is run again, to create the fresh host.
        BridgeHostTest::SetUp();
        window.setContentNonOwned (host.get(), false);
    }

    // The reply of a command run as the page runs it, with the message loop going meanwhile.
    juce::var runInBackground (const juce::String& name, const juce::var& args)
    {
        // The callback writes these locals by reference, so the function stays in pumpUntil until
        // it has run, for up to 30 s.
        juce::var reply;
        bool done = false;
        host->runCommandAsync (name, args,
                               [&] (const juce::var& r)
                               {
                                   reply = r;
                                   done = true;
                               });
        EXPECT_TRUE (test::pumpUntil ([&] { return done; }, 30000)) << name;
        return reply;
    }

    // What a test compares between the two paths: everything but identifiers and times.
    juce::String documentText() const
    {
        // Only paths, formats, hashes, peak counts, clip placement, whether each clip's source
        // resolves, history labels and the dirty flag go in. Identifiers and times are left out,
        // so documents from two hosts can compare equal.
        const auto& document = host->getDocument();
        juce::StringArray parts;
        for (const auto& source : document.sources)
            parts.add (source.path + " " + juce::String (source.sampleRate) + " " + juce::String (source.frames) + " "
                       + juce::String (source.channels) + " " + source.hash + " peaks "
                       + juce::String ((int) host->getPeakCaches().at (source.id)->maxs.size()));
        for (const auto& track : document.tracks)
        {
            parts.add (track.name);
            for (const auto& clip : track.clips)
                parts.add ("  " + clip.name + " " + juce::String (clip.start) + " " + juce::String (clip.length)
                           + (document.findSource (clip.sourceId) != nullptr ? " sourced" : " orphan"));
        }
        for (const auto& entry : host->getHistory().entries())
            parts.add ("history " + entry.label);
        parts.add (host->isDirty() ? "modified" : "unmodified");
        return parts.joinIntoString ("\n");
    }

    // The trace lines of the decoding work.
    static juce::String decodeLines (const juce::StringArray& lines)
    {
        // Keeps only the decoding lines, so other trace output does not make the two paths differ.
        juce::StringArray kept;
        for (const auto& line : lines)
            if (line.startsWith ("peaks built") || line.startsWith ("peak build") || line.startsWith ("analysed")
                || line.startsWith ("sections:"))
                kept.add (line);
        return kept.joinIntoString ("\n");
    }
};

// Import, analysis and sections run on a worker give the replies, document, history and trace
// lines that the synchronous dispatch gives.
TEST_F (BackgroundDecodeTest, TheBackgroundPathGivesTheSynchronousRepliesAndDocument)
{
    // 12 s of stereo audio at 44100 Hz.
    const auto file = writeWav ("Loop.wav", 12.0, 44100.0, 2);
    juce::StringArray outcomes[2];
    // Pass 0 runs everything synchronously on the first host. Pass 1 uses a fresh host and the
    // async path, so it cannot reuse the first pass's source or peaks.
    for (int background = 0; background < 2; ++background)
    {
        if (background == 1)
            replaceHost();
        test::TraceCapture capture;
        const auto call = [&] (const juce::String& name, const juce::var& args)
        { return juce::JSON::toString (background == 1 ? runInBackground (name, args) : run (name, args), true); };
        auto& outcome = outcomes[background];
        // The third track of the host's starting session.
        const auto trackId = host->getDocument().tracks[2].id;
        outcome.add (
            call ("file.import", object ({{"path", file.getFullPathName()}, {"trackId", trackId}, {"start", 4}})));
        // A second import of the same file, this time without a start.
        outcome.add (call ("file.import", object ({{"path", file.getFullPathName()}, {"trackId", trackId}})));
        const auto sourceId = host->getDocument().sources.at (0).id;
        outcome.add (call ("audio.analyse", object ({{"sourceId", sourceId}})));
        outcome.add (call ("audio.sections", object ({{"sourceId", sourceId}})));
        outcome.add (documentText());
        outcome.add (decodeLines (capture.lines()));
    }
    // All four replies, the document text and the decode lines must match across the two paths;
    // index 5 holds the decode lines.
    EXPECT_EQ (outcomes[1].joinIntoString ("\n"), outcomes[0].joinIntoString ("\n"));
    EXPECT_TRUE (outcomes[1][5].contains ("peaks built for Loop.wav: 12.00s")) << outcomes[1][5];
    // Equal first and last positions mean "peaks built" appears once, so the second import reused
    // the source read by the first.
    EXPECT_EQ (outcomes[1][5].indexOf ("peaks built"), outcomes[1][5].lastIndexOf ("peaks built")) << "built once";
}

TEST_F (BackgroundDecodeTest, FailuresKeepTheirErrorsAndChangeNothing)
{
    // A text file named .wav, for which no audio reader is found.
    const auto bad = folder.getChildFile ("bad.wav");
    bad.replaceWithText ("no audio here");
    const auto trackId = host->getDocument().tracks[0].id;
    const auto gone = folder.getChildFile ("gone.wav").getFullPathName();
    struct Case
    {
        juce::String command;
        juce::var args;
        juce::String error;
        juce::String traced;
    };
    // An empty traced string means no decoding line is expected. A missing file and an unknown
    // track are refused before any reading, even though the track case names the unreadable file.
    const std::vector<Case> cases{
        {"file.import", object ({{"path", gone}, {"trackId", trackId}}), "file not found: " + gone, {}},
        {"file.import", object ({{"path", bad.getFullPathName()}, {"trackId", "trk_none"}}), "no such track", {}},
        {"file.import", object ({{"path", bad.getFullPathName()}, {"trackId", trackId}}), "cannot read bad.wav",
         "peak build FAILED for bad.wav: no reader for bad.wav"},
        {"audio.analyse", object ({{"sourceId", "src_none"}}), "no such source", {}},
        {"audio.sections", object ({{"sourceId", "src_none"}}), "no such source", {}},
    };
    // Taken once; every failing case must leave the document text and the revision exactly as they
    // were.
    const auto before = documentText();
    const auto revision = host->getDocument().revision;
    for (const auto& c : cases)
    {
        test::TraceCapture capture;
        EXPECT_EQ (error (runInBackground (c.command, c.args)), c.error) << c.command;
        EXPECT_EQ (decodeLines (capture.lines()), c.traced) << c.command;
        EXPECT_EQ (documentText(), before) << c.command;
        EXPECT_EQ (host->getDocument().revision, revision) << c.command;
    }
}

// The page's calls are answered in the order they came, the import's after its reading, and the
// message loop runs while the file is read.
TEST_F (BackgroundDecodeTest, CallsMadeDuringAnImportAreAnsweredAfterItInOrder)
{
    // 60 s is long enough for the reading to span several turns of the message loop.
    const auto file = writeWav ("long.wav", 60.0, 44100.0, 2);
    std::vector<juce::String> answered;
    bool loopRan = false;
    // The reply is marked "(loop held)" if the message posted just after the call had not run
    // before the import answered.
    host->runCommandAsync ("file.import",
                           object ({{"path", file.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}),
                           [&] (const juce::var& reply)
                           { answered.push_back ("import " + message (reply) + (loopRan ? "" : " (loop held)")); });
    // Posted after the import was queued, so it only runs before the reply if the loop keeps
    // turning during the read.
    juce::MessageManager::callAsync ([&] { loopRan = true; });
    host->runCommandAsync ("track.add", object ({{"name", "After"}}),
                           [&] (const juce::var& reply) { answered.push_back ("track " + message (reply)); });
    host->runCommandAsync ("audio.sections", object ({{"sourceId", "src_none"}}),
                           [&] (const juce::var& reply) { answered.push_back ("sections " + error (reply)); });
    ASSERT_TRUE (test::pumpUntil ([&] { return answered.size() == 3; }, 30000));
    // track.add and the failing sections call need no reading, yet they are answered after the
    // import, in the order they were made.
    EXPECT_EQ (answered,
               (std::vector<juce::String>{"import Imported long", "track Track added", "sections no such source"}));
    EXPECT_EQ (host->getDocument().tracks.back().name, "After");
}

// An untouched session that gains content while dropped files are read keeps its tracks: clearing
// them then would throw the new content away.
TEST_F (BackgroundDecodeTest, ASessionEditedWhileADropIsReadKeepsItsTracks)
{
    const auto kick = writeWav ("kick.wav", 0.2);
    // The host starts with an untouched session, which the drop would otherwise clear before
    // adding its file.
    ASSERT_TRUE (host->isPristine());
    host->filesDropped ({kick.getFullPathName()}, 0, 0);
    ASSERT_TRUE (host->isImporting());
    // This synchronous import edits the session while the drop is still being read.
    ASSERT_TRUE (ok (run ("file.import", object ({{"path", writeWav ("pad.wav", 0.2).getFullPathName()},
                                                  {"trackId", host->getDocument().tracks[0].id}}))));
    ASSERT_TRUE (test::pumpUntil ([this] { return ! host->isImporting(); }, 20000));

    juce::StringArray names;
    for (const auto& track : host->getDocument().tracks)
        names.add (track.name);
    // The four starting tracks survive and the dropped file adds a track of its own at the end.
    EXPECT_EQ (names, juce::StringArray ({"Drums", "Bass", "Keys", "Vox", "kick"}));
    EXPECT_EQ (host->getDocument().tracks[0].clips.size(), 1u);
    // The drop's history entry is recorded last, after the synchronous import's.
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 1 file");
}

// A file dropped while the page imports it becomes one source with one cache.
TEST_F (BackgroundDecodeTest, AFileImportedTwiceAtOnceHasOneSourceAndCache)
{
    const auto take = writeWav ("take.wav", 2.0);
    // Marks the session modified, so it is not pristine when the drop lands.
    modify();
    test::TraceCapture capture;
    bool done = false;
    host->runCommandAsync ("file.import",
                           object ({{"path", take.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}),
                           [&] (const juce::var&) { done = true; });
    // Dropped while the page's import of the same file is still running.
    host->filesDropped ({take.getFullPathName()}, 0, 0);
    ASSERT_TRUE (test::pumpUntil ([&] { return done && ! host->isImporting(); }, 20000));

    EXPECT_EQ (host->getDocument().sources.size(), 1u);
    EXPECT_EQ (host->getPeakCaches().size(), 1u);
    int regions = 0;
    for (const auto& track : host->getDocument().tracks)
        for (const auto& clip : track.clips)
            regions += clip.sourceId == host->getDocument().sources[0].id ? 1 : 0;
    // Both imports place a clip on the one source, and its peaks are built once.
    EXPECT_EQ (regions, 2);
    EXPECT_EQ (capture.text().indexOf ("peaks built"), capture.text().lastIndexOf ("peaks built")) << capture.text();
}

// Save, open and import tell their share as they go and end with the whole of it; an open of a
// session without sources has no measure after its reading.
TEST_F (BackgroundDecodeTest, FileWorkTellsTheShareItHasDone)
{
    // A one-source session for save and open. The empty file written next has no sources at all.
    Document session;
    session.addTrack ("Loop", "audio");
    session.addSourceFromFile (writeWav ("loop.wav", 20.0));
    const auto song = folder.getChildFile ("Song.vesk");
    const auto empty = folder.getChildFile ("Empty.vesk");
    ASSERT_TRUE (writeProjectFile (Document(), empty).saved);

    // Each task gets a fresh share; it must hold no value before the work and exactly 1.0 after
    // it.
    const std::pair<const char*, std::function<bool (ProgressShare&)>> tasks[] = {
        {"save", [&] (ProgressShare& share) { return writeProjectFile (session, song, &share).saved; }},
        {"open", [&] (ProgressShare& share) { return readProjectFile (song, &share).peaks.size() == 1; }},
        {"import",
         [&] (ProgressShare& share)
         {
             ImportReading reading;
             reading.file = folder.getChildFile ("loop.wav");
             readForImport (reading, share.part());
             return reading.peaks != nullptr;
         }},
    };
    for (const auto& [name, task] : tasks)
    {
        SCOPED_TRACE (name);
        ProgressShare share;
        EXPECT_FALSE (share.get().has_value());
        ASSERT_TRUE (task (share));
        EXPECT_EQ (share.get().value_or (-1.0), 1.0);
    }
    ProgressShare share;
    // The empty session opens, but with nothing to read its share is never set.
    EXPECT_TRUE (readProjectFile (empty, &share).loaded);
    EXPECT_FALSE (share.get().has_value());
}

// One thread, so the second job cannot start until the first has finished.
TEST (BackgroundWorkTest, LongWorkShowsProgressAndAFinishAfterTheHostIsGoneIsDropped)
{
    juce::ThreadPool pool (1);
    std::vector<juce::var> sent;
    const auto send = [&sent] (const juce::var& payload) { sent.push_back (payload); };
    // Shared with the work; setting it to false later stands for the host having gone.
    auto alive = std::make_shared<std::atomic<bool>> (true);
    bool finished = false;
    auto share = std::make_shared<ProgressShare>();
    runInBackground (
        pool, alive,
        [share]
        {
            // The two sleeps add up to about 2 s, long enough for the ticker to send more than one
            // payload.
            juce::Thread::sleep (1400);
            // Reporting 0.5 within the part from 0.5 to 1.0 gives an overall fraction of 0.5 + 0.5
            // × 0.5 = 0.75, which is checked below.
            share->part (0.5, 1.0) (0.5);
            juce::Thread::sleep (600);
        },
        [&finished] { finished = true; }, std::make_unique<ProgressTicker> ("task_1", "Reading", send, share));
    ASSERT_TRUE (test::pumpUntil ([&] { return finished; }, 10000));
    ASSERT_GE (sent.size(), 2u);
    EXPECT_EQ (sent.front()["id"].toString(), "task_1");
    EXPECT_EQ (sent.front()["label"].toString(), "Reading");
    // The first payload goes out before the work has reported any share.
    EXPECT_TRUE (sent.front()["fraction"].isVoid()) << "unknown until the work tells";
    EXPECT_TRUE (std::any_of (sent.begin(), sent.end(),
                              [] (const juce::var& p)
                              { return ! p["fraction"].isVoid() && (double) p["fraction"] == 0.75; }));
    // The last payload sent is the one marked done.
    EXPECT_TRUE ((bool) sent.back()["done"]);

    // A quick task shows nothing; one whose host went meanwhile does not finish.
    sent.clear();
    finished = false;
    *alive = false;
    runInBackground (
        pool, alive, [] {}, [&finished] { finished = true; },
        std::make_unique<ProgressTicker> ("task_2", "Reading", send));
    // Waits up to 10 s for the job to complete without interrupting it; pumpFor then lets any
    // posted finish or payload arrive before the checks.
    pool.removeAllJobs (false, 10000);
    test::pumpFor (200);
    EXPECT_FALSE (finished);
    EXPECT_TRUE (sent.empty());
}
} // namespace
} // namespace vesk
