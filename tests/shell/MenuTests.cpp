/*
 * Drives the menu bar model through a fixture that exposes the menu, a bridge host holding a
 * four-track document, and select() to fire an item id, then checks both the menu's shape and what
 * each item does to the host. Items fall into kinds the tests take in turn: recent-project entries
 * read from the recents file, command items dispatched and followed by a document push, items
 * calling commands registered by name, file items using session operations and confirmation boxes,
 * and page items that only push a "veskMenu" hook to a connected page. Lines are compared in
 * describe() form: id, text, shortcut after "|", "[x]" for a tick, "[off]" for a disabled item, ">
 * Name" for a submenu, "---" for a separator.
 */
#include "MenuTestSupport.h"
#include "PageClient.h"
#include "bridge/UserFiles.h"

namespace vesk
{
namespace
{
using test::describe;
using test::MenuTest;

TEST_F (MenuTest, TheBarOffersSevenMenusWithTheirItemsAndStates)
{
    // Seven top-level names in fixed order; the indices used below (0 File, 3 Transport, 4 View)
    // follow this order.
    EXPECT_EQ (menu->getMenuBarNames(),
               juce::StringArray ({"File", "Edit", "Track", "Transport", "View", "Plug-ins", "Help"}));

    // One expected list per top-level menu, in bar order, with the fixed ids that select() sends.
    // Lines without a tag are enabled and unticked; initially Loop, Inspector and Console are
    // ticked and Delete Track is disabled.
    const std::vector<juce::StringArray> expected{
        {"1000 New Project|Ctrl+N", "1001 Open Project...|Ctrl+O", "> Open Recent", "---", "1002 Save|Ctrl+S",
         "1003 Save As...", "---", "1004 Import Audio...", "1005 Export Audio...|Ctrl+E", "---",
         "1029 Audio Settings...", "---", "1006 Exit"},
        {"1007 Undo|Ctrl+Z", "1008 Redo|Ctrl+Shift+Z", "---", "1009 Session History...", "---",
         "1010 Split at Playhead|S", "1011 Duplicate Region", "1012 Delete Region"},
        {"1013 Add Audio Track", "1014 Add Instrument Track (Pads)", "1015 Delete Track [off]"},
        {"1016 Play / Stop|Space", "1017 Return to Start", "---", "1018 Loop [x]", "1019 Record"},
        {"1020 Zoom In", "1021 Zoom Out", "1022 Zoom to Fit", "---", "1023 Inspector [x]", "1024 Browser",
         "1025 Console [x]", "---", "> Skin"},
        {"1028 Scan for Plug-ins"},
        {"1033 Command Palette...|Ctrl+K", "1032 Project Health Check...", "---", "1030 About VESK",
         "1031 Engineering Notes"},
    };
    for (int index = 0; index < (int) expected.size(); ++index)
        EXPECT_EQ (menuLines (index), expected[(size_t) index]) << "menu " << index;

    const auto view = menu->getMenuForIndex (4, "View");
    const auto* skin = test::findSubMenu (view, "Skin");
    ASSERT_NE (skin, nullptr);
    EXPECT_EQ (describe (*skin),
               juce::StringArray ({"1026 Bloom [x]", "1027 Midnight Bloom", "---", "900 Dark Tech (soon) [off]",
                                   "901 Sorbet (soon) [off]", "902 Retro Console (soon) [off]",
                                   "903 High Contrast (soon) [off]"}));

    // Indices before the first menu or past the last give an empty list rather than failing: -1, 7
    // (one past Help) and 100.
    for (const int outside : {-1, 7, 100})
        EXPECT_TRUE (menuLines (outside).isEmpty()) << outside;
}

class RecentMenuTest : public MenuTest
{
protected:
    // Builds the File menu afresh and returns the Open Recent lines, or the single line "missing"
    // when the submenu is absent, so the comparison fails readably instead of dereferencing null.
    juce::StringArray recentLines()
    {
        const auto file = menu->getMenuForIndex (0, "File");
        const auto* recent = test::findSubMenu (file, "Open Recent");
        return recent != nullptr ? describe (*recent) : juce::StringArray ("missing");
    }

    // Saves the current session through the "file.save" command into a new temp folder, so each
    // returned path is a real project file on disk.
    juce::File project (const juce::String& folderName, const juce::String& name)
    {
        const auto file = test::makeTempFolder (folderName).getChildFile (name);
        EXPECT_TRUE (run ("file.save", object ({{"path", file.getFullPathName()}}))["ok"]);
        return file;
    }

    // Writes the recents file directly, one path per line joined with CRLF, to model a list edited
    // by hand rather than by the app.
    static void writeRecents (const juce::StringArray& paths)
    {
        ASSERT_TRUE (recentsFile().replaceWithText (paths.joinIntoString ("\r\n")));
    }
};

TEST_F (RecentMenuTest, TheListIsReadEachTimeTheFileMenuOpens)
{
    // With no recents file the submenu holds one disabled placeholder with id -1, which
    // DisabledAndUnknownIdsDoNothing also selects.
    recentsFile().deleteFile();
    EXPECT_EQ (recentLines(), juce::StringArray ("-1 No recent projects [off]"));

    // A hand-edited list longer than the usual eight is shown whole; missing files are not.
    juce::StringArray paths, expected;
    for (int i = 0; i < 10; ++i)
    {
        // Ten saved projects, each in its own folder, set0 to set9.
        const auto file = project ("set" + juce::String (i), "Song " + juce::String (i) + ".v1.vesk");
        paths.add (file.getFullPathName());
        // Labels drop the ".vesk" extension and append the folder name in parentheses. Ids count
        // from 2000 over the shown entries only, so i = 7 gives "2007 Song 7.v1   (set7)" even
        // though the missing path sits earlier in the file.
        expected.add (juce::String (2000 + i) + " Song " + juce::String (i) + ".v1   (set" + juce::String (i) + ")");
        // After the fifth project a path to a file that was never created is slipped in; it must
        // be skipped without leaving a gap in the ids.
        if (i == 4)
            paths.add (file.getParentDirectory().getChildFile ("gone.vesk").getFullPathName());
    }
    writeRecents (paths);
    EXPECT_EQ (recentLines(), expected);
}

TEST_F (RecentMenuTest, ASelectionOpensTheEntryOfTheListAsItIsNow)
{
    const auto first = project ("one", "First.vesk");
    const auto second = project ("two", "Second.vesk");
    // Both files exist when the list is written and the menu built, so two entries show.
    writeRecents ({first.getFullPathName(), second.getFullPathName()});
    ASSERT_EQ (recentLines().size(), 2);

    // The first file goes after the menu was built: entry 0 is now the second file.
    ASSERT_TRUE (first.deleteFile());
    // The entry id is resolved against the list as read at selection, not the one the menu was
    // built from, so with the first file deleted entry 0 is the second file; the wait covers the
    // off-thread open.
    select (VeskMenu::firstRecent); // read on a worker, taken in once read
    EXPECT_TRUE (test::pumpUntil ([&] { return ! host->isCommandWorking(); }, 10000));
    EXPECT_EQ (host->getCurrentFile(), second.getFullPathName());
    // The opened document is pushed once loaded, so the last pushed revision catches up with the
    // document's.
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);

    const auto revision = host->getDocument().revision;
    // Only one entry remains, so firstRecent + 1 maps to nothing: the current file and the
    // revision stay as they were.
    select (VeskMenu::firstRecent + 1);
    EXPECT_TRUE (test::pumpUntil ([&] { return ! host->isCommandWorking(); }, 10000));
    EXPECT_EQ (host->getCurrentFile(), second.getFullPathName()) << "no entry 1 any more";
    EXPECT_EQ (host->getDocument().revision, revision);
}

// Command items: the command runs through the dispatch (undo points included) and the document is
// pushed at once, whatever the reply.
TEST_F (MenuTest, CommandItemsRunThroughTheDispatchAndPush)
{
    const auto tracks = [this] { return host->getDocument().tracks.size(); };
    // True when the last push carried the document's current revision, that is, nothing changed
    // since the last push.
    const auto pushedNow = [this] { return host->getLastPushedRevision() == host->getDocument().revision; };

    // Nothing to undo yet: the track count stays at four, but the push still happens.
    select (VeskMenu::undo);
    EXPECT_EQ (tracks(), 4u);
    EXPECT_TRUE (pushedNow()) << "undo with nothing to undo still pushes";

    select (VeskMenu::addAudioTrack);
    EXPECT_EQ (tracks(), 5u);
    EXPECT_TRUE (pushedNow());
    EXPECT_TRUE (host->isDirty());
    EXPECT_EQ (host->getHistory().entries().size(), 2u);

    select (VeskMenu::undo);
    EXPECT_EQ (tracks(), 4u);
    EXPECT_TRUE (pushedNow());
    select (VeskMenu::redo);
    EXPECT_EQ (tracks(), 5u);
    EXPECT_TRUE (pushedNow());

    // Play / Stop toggles the engine, so two selections return it to stopped.
    select (VeskMenu::playStop);
    EXPECT_TRUE (host->getEngine().isPlaying());
    select (VeskMenu::playStop);
    EXPECT_FALSE (host->getEngine().isPlaying());

    // Moves the playhead off zero so Return to Start has something to reset.
    host->getEngine().setPosition (3.0);
    select (VeskMenu::returnToStart);
    EXPECT_EQ (host->getEngine().getPosition(), 0.0);
}

// Items whose commands other areas register: they call them by name, and push either way.
TEST_F (MenuTest, ItemsCallTheirCommandsByName)
{
    // Pairs each item id with the command name it calls.
    const struct
    {
        int id;
        const char* command;
    } cases[] = {{VeskMenu::addInstrumentTrack, "track.addInstrument"}, {VeskMenu::scanPlugins, "plugin.scan"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command);
        const auto& commands = host->getCommands();
        // The command may or may not already be registered by its owning area in this fixture; the
        // test covers both.
        const bool registered =
            std::any_of (commands.begin(), commands.end(),
                         [&] (const BridgeHost::Command& command) { return command.name == c.command; });
        int calls = 0;
        // When unregistered, a counting handler is added under that name; it also checks that the
        // item passes no arguments (void args).
        if (! registered)
            host->addCommand ({c.command, "stand-in", "", false,
                               [&calls] (const juce::var& args)
                               {
                                   EXPECT_TRUE (args.isVoid());
                                   ++calls;
                                   return BridgeHost::okReply ({});
                               }});
        // Bumping the revision first means the push check below can pass only if a push follows
        // this selection, not an earlier one.
        ++host->getDocument().revision;
        select (c.id);
        if (! registered)
        {
            EXPECT_EQ (calls, 1);
        }
        // The scan runs on a worker and pushes when it ends; a loaded machine scans slowly.
        EXPECT_TRUE (test::pumpUntil ([&] { return ! host->getEngine().isScanningPlugins(); }, 240000));
        EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);
    }
}

TEST_F (MenuTest, FileItemsUseTheSessionOperations)
{
    // Save with a current file saves there without a dialog.
    const auto song = test::makeTempFolder ("songs").getChildFile ("Song.vesk");
    // Saving to an explicit path first gives the session a current file, so the later Save item
    // needs no dialog.
    ASSERT_TRUE (run ("file.save", object ({{"path", song.getFullPathName()}}))["ok"]);
    run ("track.add");
    ASSERT_TRUE (host->isDirty());
    select (VeskMenu::save); // written on a worker; the effects come once it is written
    // Save is done once the dirty flag clears, which comes only after the write.
    EXPECT_TRUE (test::pumpUntil ([&] { return ! host->isDirty(); }, 10000));
    EXPECT_EQ (host->getCurrentFile(), song.getFullPathName());

    // New asks first when there are unsaved changes.
    run ("track.add");
    juce::StringArray asked;
    // The responder answers every box with OK and records its title.
    setMessageBoxResponder (
        [&] (const juce::String& title, const juce::String&)
        {
            asked.add (title);
            return true;
        });
    select (VeskMenu::newProject);
    // New is done when the current file is cleared; after OK the document is back to the
    // four-track start and clean.
    ASSERT_TRUE (test::pumpUntil ([&] { return host->getCurrentFile().isEmpty(); }, 2000));
    EXPECT_EQ (asked, juce::StringArray ("Unsaved changes"));
    EXPECT_EQ (host->getDocument().tracks.size(), 4u);
    EXPECT_FALSE (host->isDirty());

    // An unmodified session quits at once.
    int quits = 0;
    // Replaces quitting with a counter so the test process keeps running.
    host->setQuitAction ([&] { ++quits; });
    asked.clear();
    // The New above left the session clean, so Exit quits without asking.
    select (VeskMenu::exitApp);
    EXPECT_EQ (quits, 1);
    EXPECT_TRUE (asked.isEmpty());
}

// Exit with unsaved changes asks in the box that New and Open use: Cancel keeps the session, OK quits.
TEST_F (MenuTest, ExitAsksBeforeDiscardingUnsavedChanges)
{
    int quits = 0;
    host->setQuitAction ([&] { ++quits; });
    run ("track.add");
    ASSERT_TRUE (host->isDirty());
    // Cancel is tried first, then OK; quits counts across both rounds, so it reads 0 after Cancel
    // and 1 after OK.
    for (const bool answer : {false, true})
    {
        SCOPED_TRACE (answer ? "OK" : "Cancel");
        juce::StringArray asked;
        setMessageBoxResponder (
            [&] (const juce::String& title, const juce::String& message)
            {
                asked.add (title + ": " + message);
                return answer;
            });
        select (VeskMenu::exitApp);
        // Gives the message loop 200 ms to show the box and act on the answer.
        test::runMessageLoop (200);
        EXPECT_EQ (asked, juce::StringArray ("Unsaved changes: This session has unsaved changes.\n\nQuit anyway?"));
        EXPECT_EQ (quits, answer ? 1 : 0);
        // Quitting goes only through the counting action, so even after OK the session stays dirty
        // and keeps its five tracks.
        EXPECT_TRUE (host->isDirty());
        EXPECT_EQ (host->getDocument().tracks.size(), 5u);
    }
}

TEST_F (MenuTest, TheBoxesShowTheirTexts)
{
    juce::StringArray shown;
    setMessageBoxResponder (
        [&] (const juce::String& title, const juce::String& message)
        {
            shown.add (title + "|" + message);
            return true;
        });
    // The responder answers each box at once, so the two selections record two texts in order.
    select (VeskMenu::about);
    select (VeskMenu::engineeringNotes);
    ASSERT_EQ (shown.size(), 2);
    // The About text embeds the JUCE major version the build is compiled against.
    EXPECT_EQ (shown[0], "VESK|VESK 0.1.0\nThe Tormel DAW\n\nVESK audio engine + JUCE "
                             + juce::String (JUCE_MAJOR_VERSION) + ", with a document-authoritative .vesk format.");
    EXPECT_EQ (shown[1], "Engineering|Verified by measurement, not by looking at the window:\n\n"
                         "S1 bridge        2.02ms round trip, hot reload\n"
                         "S2 audio         peak error 0.0001, worst zoom 5.5ms\n"
                         "S3 hosting       4/4 plug-ins measurably alter the render\n"
                         "S4 persistence   813,952 samples, zero difference after reload\n\n"
                         "Known open: the first playback of a session can stall, intermittently.");
}

// With a page connected: what reaches it.
class MenuPageTest : public MenuTest
{
protected:
    void SetUp() override
    {
        // Base setup runs first; after a fatal failure there, nothing usable exists, so return
        // before touching the host.
        MenuTest::SetUp();
        if (HasFatalFailure())
            return;
        // The page bridge issues a ticket URL that the test client connects with; both sides must
        // report connected before any test starts.
        const auto url = host->getPageBridge().makeTicketUrl().toStdString();
        ASSERT_TRUE (test::whilePumping ([&] { return client.connect (url); }));
        ASSERT_TRUE (test::pumpUntilPageConnected (host->getPageBridge()));
        host->pushDocumentChanged(); // so that no timer tick pushes it during a test
    }

    // The menu and document pushes the work makes, as "hook action argument" (the document as
    // "veskDocumentChanged").
    juce::StringArray pushesDuring (const std::function<void()>& work)
    {
        // The marker and end events bracket the work in the push stream, so frames queued before
        // it are ignored and reading stops at the end marker.
        host->pushEvent ("marker", 0);
        work();
        host->pushEvent ("end", 0);
        return test::whilePumping (
            [&]
            {
                juce::StringArray pushes;
                bool marked = false;
                // Reads frames until the client has none left, the end marker arrives, or a frame
                // is not valid JSON.
                while (const auto text = client.read())
                {
                    juce::var frame;
                    if (! juce::JSON::parse (juce::String::fromUTF8 (text->c_str()), frame).wasOk())
                        break;
                    const auto hook = frame["push"].toString();
                    const auto args = frame["args"];
                    // Only veskMenu and veskDocumentChanged frames after the marker are kept; menu
                    // pushes keep action and argument, so an action without an argument leaves a
                    // trailing space, as in "veskMenu split ".
                    if (hook == "veskEvent" && args[0] == "marker")
                        marked = true;
                    else if (hook == "veskEvent" && args[0] == "end")
                        break;
                    else if (marked && hook == "veskMenu")
                        pushes.add ("veskMenu " + args[0].toString() + " " + args[1].toString());
                    else if (marked && hook == "veskDocumentChanged")
                        pushes.add (hook);
                }
                return pushes;
            });
    }

    test::PageClient client;
};

TEST_F (MenuPageTest, PageItemsHandTheirActionsToThePage)
{
    const struct
    {
        int id;
        const char* push;
    } cases[] = {
        {VeskMenu::sessionHistory, "veskMenu panel history"},
        {VeskMenu::splitAtPlayhead, "veskMenu split "},
        {VeskMenu::duplicateRegion, "veskMenu duplicate "},
        {VeskMenu::deleteRegion, "veskMenu delete "},
        {VeskMenu::record, "veskMenu record "},
        {VeskMenu::zoomIn, "veskMenu zoomIn "},
        {VeskMenu::zoomOut, "veskMenu zoomOut "},
        {VeskMenu::zoomToFit, "veskMenu zoomFit "},
        {VeskMenu::inspector, "veskMenu panel inspector"},
        {VeskMenu::browserPanel, "veskMenu panel browser"},
        {VeskMenu::console, "veskMenu toggleConsole "},
        {VeskMenu::healthCheck, "veskMenu health "},
        {VeskMenu::commandPalette, "veskMenu palette "},
    };
    // Page items leave the document alone: revision and track count must be unchanged after all
    // thirteen.
    const auto revision = host->getDocument().revision;
    for (const auto& c : cases)
        EXPECT_EQ (pushesDuring ([&] { select (c.id); }), juce::StringArray (c.push)) << c.id;
    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_EQ (host->getDocument().tracks.size(), 4u);
}

TEST_F (MenuPageTest, SkinAndLoopKeepTheirTicks)
{
    // Joins the Skin submenu and cuts at the first separator, leaving only the two selectable
    // skins.
    const auto skinLines = [this]
    {
        const auto view = menu->getMenuForIndex (4, "View");
        return describe (*test::findSubMenu (view, "Skin"))
            .joinIntoString (",")
            .upToFirstOccurrenceOf (",---", false, false);
    };

    // Midnight Bloom pushes "skin dark" and takes the tick; Bloom then pushes "skin light" and
    // takes it back.
    EXPECT_EQ (pushesDuring ([&] { select (VeskMenu::skinMidnightBloom); }), juce::StringArray ("veskMenu skin dark"));
    EXPECT_EQ (skinLines(), "1026 Bloom,1027 Midnight Bloom [x]");
    EXPECT_EQ (pushesDuring ([&] { select (VeskMenu::skinBloom); }), juce::StringArray ("veskMenu skin light"));
    EXPECT_EQ (skinLines(), "1026 Bloom [x],1027 Midnight Bloom");

    // Loop flips only its tick: no command, no push, the transport's loop untouched.
    const auto loopStatus = [this] { return juce::JSON::toString (run ("transport.loopStatus"), true); };
    // The transport's loop status as text, to compare after both toggles.
    const auto loopBefore = loopStatus();
    // Transport is menu 3; its fourth line follows 1016, 1017 and a separator.
    const auto loopLine = [this] { return menuLines (3)[3]; };
    // Loop starts ticked, so the first selection unticks it and the second ticks it again.
    EXPECT_EQ (pushesDuring ([&] { select (VeskMenu::loop); }), juce::StringArray());
    EXPECT_EQ (loopLine(), "1018 Loop");
    EXPECT_FALSE (menu->isLoopTicked());
    EXPECT_EQ (pushesDuring ([&] { select (VeskMenu::loop); }), juce::StringArray());
    EXPECT_EQ (loopLine(), "1018 Loop [x]");
    EXPECT_EQ (loopStatus(), loopBefore);
}

TEST_F (MenuPageTest, DisabledAndUnknownIdsDoNothing)
{
    const auto revision = host->getDocument().revision;
    // Disabled Delete Track, the four "(soon)" skins, the empty-recents placeholder and ids no
    // item uses (0, 999, 1034, 1999) must all produce no push.
    for (const int id :
         {(int) VeskMenu::deleteTrack, 900, 901, 902, 903, (int) VeskMenu::noRecentProjects, 0, 999, 1034, 1999})
        EXPECT_EQ (pushesDuring ([&] { select (id); }), juce::StringArray()) << id;
    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_EQ (host->getDocument().tracks.size(), 4u);
    // Loop stays ticked and the skin stays light, so none of these ids reached the Loop or skin
    // handling.
    EXPECT_TRUE (menu->isLoopTicked());
    EXPECT_FALSE (menu->isDarkSkin());
}

TEST_F (MenuPageTest, CommandItemsPushTheDocumentOnce)
{
    // Exactly one document push per command item, whether or not the command changed anything
    // (this undo has nothing to undo).
    EXPECT_EQ (pushesDuring ([&] { select (VeskMenu::undo); }), juce::StringArray ("veskDocumentChanged"));
    EXPECT_EQ (pushesDuring ([&] { select (VeskMenu::addAudioTrack); }), juce::StringArray ("veskDocumentChanged"));
}
} // namespace
} // namespace vesk
