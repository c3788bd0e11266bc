// Save and open with the reply later, as the page, the menu and the script runner run them: the
// file work runs on a worker, the effects and the reply come after it on the message thread.
#include "SessionFileTestSupport.h"
#include "bridge/UserFiles.h"
#include "document/DocumentJson.h"
#include "document/ProjectFile.h"

namespace vesk
{
namespace
{
class FileWorkTest : public test::SessionFileTest
{
protected:
    void SetUp() override
    {
        SessionFileTest::SetUp();
        host->stopTimer();       // no autosave or push of its own meanwhile
        test::dispatchPending(); // the start-up look for a safety copy, before the test writes one
    }

    // A MIDI region of many notes, so that writing it takes a while.
    void addBigRegion (int notes = 40000)
    {
        auto& clip = host->getDocument().tracks[0].clips.emplace_back();
        clip.id = "clp_big";
        clip.isMidi = true;
        clip.length = notes * 0.025;
        for (int i = 0; i < notes; ++i)
            clip.notes.push_back ({36 + i % 48, i * 0.025, 0.02, 1 + i % 127});
        modify();
    }

    // Starts the command; the replies land in `replies` under the label, in the order given.
    void start (const juce::String& label, const juce::String& name, const juce::var& args)
    {
        host->runCommandAsync (name, args,
                               [this, label] (const juce::var& reply) {
                                   replies.push_back ({label, reply});
                               });
    }

    bool pumpUntilReplies (size_t count)
    {
        return test::pumpUntil ([&] { return replies.size() >= count; }, 30000);
    }

    // The document as the file holds it, less the time it is written at.
    juce::String documentText() const
    {
        const auto root = documentToJson (host->getDocument());
        if (auto* meta = root["meta"].getDynamicObject())
            meta->removeProperty ("modified");
        return juce::JSON::toString (root);
    }

    std::vector<std::pair<juce::String, juce::var>> replies;
};

// The same replies and effects as the inline run: flag, title, file, recent list, autosave copy.
TEST_F (FileWorkTest, SaveAndOpenAnswerLaterWithTheEffectsOfTheInlineRun)
{
    const auto inlineSong = folder.getChildFile ("Inline.vesk");
    const auto song = folder.getChildFile ("Song.vesk");
    modify();
    const auto inlineSaved = run ("file.save", pathArgs (inlineSong));
    modify();
    ASSERT_TRUE (host->writeAutosave());

    start ("save", "file.save", pathArgs (song));
    EXPECT_TRUE (replies.empty()) << "the reply comes once the file is written";
    EXPECT_TRUE (host->isDirty());
    ASSERT_TRUE (pumpUntilReplies (1));
    EXPECT_EQ (message (inlineSaved), "Saved Inline.vesk");
    EXPECT_EQ (message (replies[0].second), "Saved Song.vesk");
    EXPECT_FALSE (host->isDirty());
    EXPECT_EQ (title(), "Song - VESK");
    EXPECT_EQ (host->getCurrentFile(), song.getFullPathName());
    EXPECT_EQ (loadRecents(), juce::StringArray (song.getFullPathName(), inlineSong.getFullPathName()));
    EXPECT_FALSE (autosaveFile().existsAsFile());
    Document reread;
    juce::String loadError;
    ASSERT_TRUE (loadProject (song, reread, loadError)) << loadError;
    EXPECT_EQ (reread.tracks.size(), host->getDocument().tracks.size());

    // Opening the inline file later gives what opening it inline gives.
    modify();
    const auto revisionBefore = host->getDocument().revision;
    start ("open", "file.open", pathArgs (inlineSong));
    EXPECT_EQ (host->getDocument().revision, revisionBefore) << "nothing is replaced before the reply";
    ASSERT_TRUE (pumpUntilReplies (2));
    EXPECT_EQ (message (replies[1].second), "Opened Inline.vesk");
    EXPECT_FALSE (host->isDirty());
    EXPECT_EQ (title(), "Inline - VESK");
    EXPECT_EQ (host->getDocument().tracks.size(), 5u);
    EXPECT_GT (host->getDocument().revision, revisionBefore);
    EXPECT_EQ (host->getHistory().entries().size(), 1u);
    const auto asyncDocument = documentText();
    EXPECT_EQ (message (run ("file.open", pathArgs (inlineSong))), "Opened Inline.vesk");
    EXPECT_EQ (documentText(), asyncDocument);

    // Failures answer with the inline texts and leave everything as it was.
    modify();
    start ("no path", "file.open", pathArgs (folder.getChildFile ("missing.vesk")));
    start ("relative", "file.save", object ({{"path", "relative.vesk"}}));
    ASSERT_TRUE (pumpUntilReplies (4));
    EXPECT_EQ (error (replies[2].second), error (run ("file.open", pathArgs (folder.getChildFile ("missing.vesk")))));
    EXPECT_EQ (error (replies[3].second), "path is not absolute: relative.vesk");
    EXPECT_TRUE (host->isDirty());
}

// Calls that come while a save writes wait their turn: answered after the save, in order, and
// the save's file holds the session as it was when the save began.
TEST_F (FileWorkTest, CallsSentWhileASaveWritesAreAnsweredAfterItInOrder)
{
    addBigRegion();
    const auto first = folder.getChildFile ("First.vesk");
    const auto second = folder.getChildFile ("Second.vesk");
    start ("save", "file.save", pathArgs (first));
    start ("add", "track.add", object ({{"name", "After"}}));
    start ("save again", "file.save", pathArgs (second));
    ASSERT_TRUE (pumpUntilReplies (3));
    ASSERT_EQ (replies.size(), 3u);
    EXPECT_EQ (replies[0].first, "save");
    EXPECT_EQ (replies[1].first, "add");
    EXPECT_EQ (replies[2].first, "save again");
    for (const auto& [label, reply] : replies)
        EXPECT_TRUE (ok (reply)) << label;
    EXPECT_FALSE (host->isDirty());

    Document firstFile, secondFile;
    juce::String error;
    ASSERT_TRUE (loadProject (first, firstFile, error)) << error;
    ASSERT_TRUE (loadProject (second, secondFile, error)) << error;
    EXPECT_EQ (firstFile.tracks.size() + 1, secondFile.tracks.size());
    EXPECT_EQ (secondFile.tracks.back().name, "After");
}

// A new session asked for while a save writes waits its turn without holding the message thread:
// the save answers first, its file is whole, and then the session is fresh.
TEST_F (FileWorkTest, ANewSessionAskedForDuringASaveComesAfterItAndKeepsTheFileWhole)
{
    addBigRegion();
    const auto song = folder.getChildFile ("Song.vesk");
    int boxes = 0;
    setMessageBoxResponder (
        [&] (const juce::String&, const juce::String&)
        {
            ++boxes;
            return true;
        });
    start ("save", "file.save", pathArgs (song));
    host->newSession();
    EXPECT_EQ (boxes, 1) << "the session was modified when the new one was asked for";
    EXPECT_TRUE (replies.empty()) << "the message thread did not wait for the save";
    EXPECT_EQ (host->getDocument().tracks[0].clips.size(), 1u);

    ASSERT_TRUE (test::pumpUntil (
        [&] { return host->getDocument().tracks.size() == 4 && host->getCurrentFile().isEmpty(); }, 30000));
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (message (replies[0].second), "Saved Song.vesk");
    EXPECT_TRUE (host->getDocument().tracks[0].clips.empty());
    EXPECT_FALSE (host->isDirty());
    EXPECT_EQ (title(), "Untitled - VESK");
    Document reread;
    juce::String error;
    ASSERT_TRUE (loadProject (song, reread, error)) << error;
    EXPECT_EQ (reread.tracks[0].clips.back().notes.size(), 40000u);
}

// A change made outside the command queue while the file is written (a dropped file) is not in
// the file: the session stays modified after the save.
TEST_F (FileWorkTest, AChangeMadeWhileTheFileIsWrittenLeavesTheSessionModified)
{
    addBigRegion();
    const auto song = folder.getChildFile ("Song.vesk");
    const auto wav = writeWav ("drop.wav", 0.5);
    const auto tracksBefore = host->getDocument().tracks.size();
    start ("save", "file.save", pathArgs (song));
    host->filesDropped ({wav.getFullPathName()}, 0, 0);
    ASSERT_TRUE (pumpUntilReplies (1));
    ASSERT_TRUE (test::pumpUntil ([&] { return host->getDocument().tracks.size() > tracksBefore; }, 10000));
    EXPECT_TRUE (ok (replies[0].second));
    EXPECT_TRUE (host->isDirty());
    EXPECT_EQ (title(), "* Song - VESK");
    Document reread;
    juce::String error;
    ASSERT_TRUE (loadProject (song, reread, error)) << error;
    EXPECT_EQ (reread.tracks.size(), tracksBefore);
}

// A quit while the file is written waits for it: the file is whole, the save's effects come
// first, so the quit finds the session saved and asks nothing.
TEST_F (FileWorkTest, AQuitDuringASaveWaitsForItAndKeepsTheFileWhole)
{
    enum class Quit
    {
        asked,
        unattended,
        hostGone
    };
    for (const auto quit : {Quit::asked, Quit::unattended, Quit::hostGone})
    {
        SCOPED_TRACE ((int) quit);
        if (host == nullptr)
            SetUp();
        replies.clear();
        int quits = 0;
        host->setQuitAction ([&] { ++quits; });
        setMessageBoxResponder (
            [] (const juce::String& boxTitle, const juce::String&)
            {
                ADD_FAILURE() << "unexpected box: " << boxTitle;
                return false;
            });
        addBigRegion();
        const auto song = folder.getChildFile ("Quit" + juce::String ((int) quit) + ".vesk");
        start ("save", "file.save", pathArgs (song));
        if (quit == Quit::asked)
        {
            host->requestQuit();
            EXPECT_EQ (quits, 0) << "the quit waits for the save";
            ASSERT_TRUE (test::pumpUntil ([&] { return quits == 1; }, 30000));
            EXPECT_EQ (replies.size(), 1u);
        }
        else if (quit == Quit::unattended)
        {
            host->quitUnattended (true);
            EXPECT_EQ (quits, 1);
            EXPECT_EQ (replies.size(), 1u) << "the save's reply comes before the quit";
            EXPECT_FALSE (autosaveFile().existsAsFile()) << "the saved session needs no safety copy";
        }
        else
            TearDown(); // the host goes with the file still being written

        Document reread;
        juce::String error;
        ASSERT_TRUE (loadProject (song, reread, error)) << error;
        EXPECT_EQ (reread.tracks[0].clips.back().notes.size(), 40000u);
        if (host != nullptr)
        {
            EXPECT_FALSE (host->isDirty());
        }
    }
}
} // namespace
} // namespace vesk
