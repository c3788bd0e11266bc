/*
 * Tests the bridge's plug-in commands (list, scan, add, bypass, remove, params, setParam, editor)
 * by checking their replies, the document revision, the history and the live plug-in the engine
 * holds. The host starts from a known-plug-in list written to its cache file before it is created.
 * PluginSoundTest adds a region of a quiet sine and ZamComp, finds the Makeup parameter by name,
 * and compares renders bit for bit to tell whether a plug-in setting reached the sound across
 * saves, opens, autosave recovery, undo, redo and plug-ins that cannot be loaded. PluginScanTest
 * drives scans through a plug-in that hangs, and a GapTimer measures how long the message thread
 * was held.
 */
#include "BridgeAudioFixtures.h"
#include "BridgeTestSupport.h"
#include "audio/ExternalPlugin.h"
#include "bridge/UserFiles.h"
#include "document/ProjectFile.h"
#include "engine/PluginFiles.h"
#include "platform/MessageBoxes.h"
#include "support/NullDeviceWaits.h"

namespace vesk
{
namespace
{
// Returns the first type the VST3 format finds in the bundle of that name under /usr/lib/vst3, or
// a default-constructed description when it finds none.
juce::PluginDescription describe (const juce::String& name)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/usr/lib/vst3/" + name + ".vst3");
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// A host whose cached plug-in list knows ZamComp and two descriptions named for the "halvicor"
// filter (listed only, never loaded).
class PluginCommandTest : public test::BridgeHostTest
{
protected:
    // The list goes to the cache file before the base SetUp creates the host, so the host starts
    // with these three entries and plugin.list can answer without a scan.
    void SetUp() override
    {
        juce::KnownPluginList list;
        list.addType (describe ("ZamComp"));
        for (auto name : {"Halvicor Plate", "tape by halvicor"})
        {
            // Each fake points at a path that does not exist, so it can be listed but never made.
            juce::PluginDescription fake;
            fake.name = name;
            fake.pluginFormatName = "VST3";
            fake.fileOrIdentifier = "/nowhere/" + juce::String (name) + ".vst3";
            list.addType (fake);
        }
        list.createXml()->writeTo (knownPluginsFile());
        // Base setup runs only after the cache file is written.
        BridgeHostTest::SetUp();
        // Assumes the base setup leaves the document with at least one track.
        trackId = host->getDocument().tracks[0].id;
    }

    // Adds ZamComp under its lower-case name to the first track; on a failed add the expectation
    // fails and the returned id is empty.
    juce::String addComp()
    {
        const auto reply = run ("plugin.add", object ({{"trackId", trackId}, {"name", "zamcomp"}}));
        EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
        return reply["pluginId"].toString();
    }

    // Each undoable change raises this number by one, so comparing it before and after tells
    // whether a command changed the document.
    int revision() const { return host->getDocument().revision; }
    static juce::String error (const juce::var& reply) { return reply["error"].toString(); }

    juce::String trackId;
};

// The names come back sorted without regard to case (H, t, Z), the "halvicor" key lists each name
// containing that word in any case, and an empty trace shows that no scan ran.
TEST_F (PluginCommandTest, ListUsesTheKnownPlugInsAndPicksOutHalvicorNames)
{
    const test::TraceCapture capture;
    const auto reply = run ("plugin.list");
    EXPECT_EQ (juce::JSON::toString (reply, true),
               R"({"ok": true, "plugins": ["Halvicor Plate", "tape by halvicor", "ZamComp"], )"
               R"("halvicor": ["Halvicor Plate", "tape by halvicor"], "count": 3})");
    EXPECT_TRUE (capture.lines().isEmpty()) << "no scan";
}

// The key order is part of the reply; 17 is the least number of plug-ins the scan is expected to
// find on the test machine.
TEST_F (PluginCommandTest, ScanRepliesWithTheNamesFound)
{
    const auto reply = run ("plugin.scan");
    EXPECT_EQ (test::keysOf (reply), juce::StringArray ("ok", "count", "plugins"));
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_EQ ((int) reply["count"], reply["plugins"].size());
    EXPECT_GE ((int) reply["count"], 17);
    EXPECT_TRUE (reply["plugins"].getArray()->contains ("ZamVerb"));
}

// An unknown name and an unknown track give the same error, and neither changes the revision.
TEST_F (PluginCommandTest, AddPutsASlotOnTheTrackAndAnUndoPoint)
{
    const auto before = revision();
    const auto failed = run ("plugin.add", object ({{"trackId", trackId}, {"name", "Nothing Like It"}}));
    EXPECT_EQ (error (failed), "could not add Nothing Like It");
    EXPECT_EQ (error (run ("plugin.add", object ({{"trackId", "trk_none"}, {"name", "zamcomp"}}))),
               "could not add zamcomp");
    EXPECT_EQ (revision(), before);

    // The first slot gets index 0; the second add, spelled in another case, still matches and goes
    // to index 1.
    const auto reply = run ("plugin.add", object ({{"trackId", trackId}, {"name", "zamcomp"}}));
    EXPECT_EQ (test::keysOf (reply), juce::StringArray ("ok", "message", "pluginId", "index"));
    EXPECT_EQ (reply["message"].toString(), "Added zamcomp");
    EXPECT_EQ ((int) reply["index"], 0);
    const auto second = run ("plugin.add", object ({{"trackId", trackId}, {"name", "ZamComp"}}));
    EXPECT_EQ ((int) second["index"], 1);

    const auto& slots = host->getDocument().tracks[0].plugins;
    ASSERT_EQ (slots.size(), 2u);
    EXPECT_EQ (slots[0].id, reply["pluginId"].toString());
    // The slot keeps the name as the command gave it, not the plug-in's own spelling.
    EXPECT_EQ (slots[0].identifier, "zamcomp");
    EXPECT_NE (host->getEngine().findLivePlugin (slots[1].id), nullptr);
    // Three entries: the point the host started from and one for each add.
    EXPECT_EQ (host->getHistory().toJson()["entries"].size(), 3);

    // Undo takes out the second slot in the document and its live plug-in in the engine alike.
    run ("history.undo");
    EXPECT_EQ (host->getDocument().tracks[0].plugins.size(), 1u);
    EXPECT_EQ (host->getEngine().findLivePlugin (second["pluginId"].toString()), nullptr);
}

TEST_F (PluginCommandTest, BypassSetsTheFlagAndNamesTheSlot)
{
    const auto id = addComp();
    EXPECT_EQ (error (run ("plugin.bypass", object ({{"pluginId", "plg_none"}, {"bypassed", true}}))),
               "no such plug-in");
    // Bypassing twice leaves the flag set and the live plug-in disabled both times.
    for (int i = 0; i < 2; ++i)
    {
        const auto reply = run ("plugin.bypass", object ({{"pluginId", id}, {"bypassed", true}}));
        EXPECT_EQ (reply["message"].toString(), "zamcomp bypassed");
        EXPECT_TRUE (host->getDocument().tracks[0].plugins[0].bypassed);
        EXPECT_FALSE (host->getEngine().findLivePlugin (id)->isEnabled());
    }
    const auto before = revision();
    // With no "bypassed" argument the slot is made active, and that change costs exactly one
    // revision.
    const auto reply = run ("plugin.bypass", object ({{"pluginId", id}}));
    EXPECT_EQ (reply["message"].toString(), "zamcomp active");
    EXPECT_FALSE (host->getDocument().tracks[0].plugins[0].bypassed);
    EXPECT_TRUE (host->getEngine().findLivePlugin (id)->isEnabled());
    EXPECT_EQ (revision(), before + 1);
}

TEST_F (PluginCommandTest, RemoveTakesTheSlotOutOfTheDocumentAndTheEdit)
{
    const auto id = addComp();
    const auto before = revision();
    // An unknown id is refused without touching the revision.
    EXPECT_EQ (error (run ("plugin.remove", object ({{"pluginId", "plg_none"}}))), "no such plug-in");
    EXPECT_EQ (revision(), before);

    EXPECT_EQ (run ("plugin.remove", object ({{"pluginId", id}}))["message"].toString(), "Plug-in removed");
    EXPECT_EQ (revision(), before + 1);
    EXPECT_TRUE (host->getDocument().tracks[0].plugins.empty());
    EXPECT_EQ (host->getEngine().findLivePlugin (id), nullptr);
    // Removal must reach the engine's track too, not only the document.
    EXPECT_EQ (host->getEngine().findTrack (trackId)->getPluginList().size(), 0);
}

TEST_F (PluginCommandTest, ParametersAreReadAndSetOnTheLivePlugInOnly)
{
    const auto id = addComp();
    const auto params = run ("plugin.params", object ({{"pluginId", id}}));
    EXPECT_EQ (test::keysOf (params), juce::StringArray ("ok", "name", "params", "vendor", "hasEditor"));
    const auto count = params["params"].size();
    ASSERT_GT (count, 2);
    EXPECT_EQ (error (run ("plugin.params", object ({{"pluginId", "plg_none"}}))), "no such plug-in");

    const auto before = revision();
    const auto history = host->getHistory().toJson()["entries"].size();
    // Values are clamped to 0..1: 1.7 reads back as 1.0 and -0.2 as 0.0.
    for (auto [value, expected] : {std::pair{1.7, 1.0}, {-0.2, 0.0}})
    {
        const auto reply = run ("plugin.setParam", object ({{"pluginId", id}, {"index", 2}, {"value", value}}));
        EXPECT_EQ (juce::JSON::toString (reply, true), R"({"ok": true, "message": ""})");
        const auto read = run ("plugin.params", object ({{"pluginId", id}}));
        EXPECT_NEAR ((double) read["params"][2]["value"], expected, 1.0e-3) << value;
    }
    // Index -1 and index count lie one past each end of the parameter list; both are refused.
    for (auto index : {-1, count})
        EXPECT_EQ (error (run ("plugin.setParam", object ({{"pluginId", id}, {"index", index}, {"value", 0.5}}))),
                   "could not set parameter");
    EXPECT_EQ (error (run ("plugin.setParam", object ({{"pluginId", "plg_none"}, {"index", 0}, {"value", 0.5}}))),
               "could not set parameter");
    // Setting a parameter changes neither the revision nor the history.
    EXPECT_EQ (revision(), before);
    EXPECT_EQ (host->getHistory().toJson()["entries"].size(), history);
}

TEST_F (PluginCommandTest, SavingKeepsTheLivePlugInState)
{
    const auto id = addComp();
    const auto folder = test::makeTempFolder ("plugin-save");
    // Saves to a new file and loads it back, returning the state stored for the first slot of the
    // first track.
    const auto savedState = [&] (const char* name)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE ((bool) run ("file.save", object ({{"path", file.getFullPathName()}}))["ok"]);
        Document loaded;
        juce::String loadError;
        EXPECT_TRUE (loadProject (file, loaded, loadError)) << loadError;
        return loaded.tracks.at (0).plugins.at (0).state;
    };

    // Waiting for eight blocks on the null device lets the plug-in process audio before the first
    // save.
    const auto device = [&] { return host->getEngine().getEngine().getDeviceManager().getNullDevice(); };
    ASSERT_TRUE (test::pumpUntilBlocks (device(), 8));
    const auto before = savedState ("before.vesk");
    // The setParam reply is not checked here; the state comparison below shows whether it took
    // effect.
    run ("plugin.setParam", object ({{"pluginId", id}, {"index", 2}, {"value", 0.9}}));
    // The plug-in takes the change into its state once it has run.
    ASSERT_TRUE (test::pumpUntilBlocks (device(), 8));
    const auto after = savedState ("after.vesk");
    EXPECT_GT (after.getSize(), 0u);
    // A differing state shows the save asked the running instance rather than reusing the state
    // stored when the slot was added.
    EXPECT_NE (before, after) << "the save copies the live state, not the one from when the slot was added";
}

// ZamComp on the first track over a region of a quiet sine, so that the compressor only applies
// its makeup gain: the makeup is heard in a render.
class PluginSoundTest : public PluginCommandTest
{
protected:
    // A sine held at level 0.05 keeps the compressor from working on it, so Makeup is the only
    // setting that changes the output.
    void SetUp() override
    {
        PluginCommandTest::SetUp();
        folder = test::makeTempFolder ("plugin-sound");
        const auto sine = test::writeTestWav (folder.getChildFile ("sine.wav"), 0.5,
                                              test::sineAtLevel ([] (double) { return 0.05; }));
        test::addRegionOfFile (host->getDocument(), sine, 1.0);
        id = addComp();
        // The Makeup index is looked up by name; if no parameter has that name it stays -1 and the
        // assertion below stops the test.
        const auto params = run ("plugin.params", object ({{"pluginId", id}}))["params"];
        for (int i = 0; i < params.size(); ++i)
            if (params[i]["name"].toString() == "Makeup")
                makeup = i;
        ASSERT_GE (makeup, 0);
    }

    // Each render writes a new file (render-1.wav, render-2.wav, ...) at 44.1 kHz and returns its
    // audio.
    juce::AudioBuffer<float> render()
    {
        return test::renderEdit (*host, folder.getChildFile ("render-" + juce::String (++renders) + ".wav"), 44100.0);
    }

    // Exact comparison with memcmp: any difference in any sample, however small, counts as a
    // different sound, and buffers of different shape never match.
    static bool sameSound (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()))
                return false;
        return true;
    }

    // Gives an empty block when the live plug-in is missing or is not an ExternalPlugin.
    juce::MemoryBlock liveState() const
    {
        auto* live = dynamic_cast<ExternalPlugin*> (host->getEngine().findLivePlugin (id));
        return live != nullptr ? live->getInstanceState() : juce::MemoryBlock();
    }

    // A plug-in's state follows a parameter once it has processed audio.
    void setMakeup (double value)
    {
        const auto before = liveState();
        run ("plugin.setParam", object ({{"pluginId", id}, {"index", makeup}, {"value", value}}));
        // Waits up to 5 s for the state to differ, so a save or history point made next holds the
        // new value.
        ASSERT_TRUE (test::pumpUntil ([&] { return liveState() != before; }, 5000));
    }

    // Reads the value through plugin.params, the same way a page would read it.
    double liveMakeup()
    {
        return (double) run ("plugin.params", object ({{"pluginId", id}}))["params"][makeup]["value"];
    }

    // An undoable edit that leaves the sound alone.
    void otherEdit (float volumeDb)
    {
        // Uses the second track; at() throws if the document has only one track, so this relies on
        // the region added in SetUp having one.
        const auto& track = host->getDocument().tracks.at (1);
        ASSERT_TRUE (
            (bool) run ("track.set", object ({{"id", track.id}, {"prop", "volumeDb"}, {"value", volumeDb}}))["ok"]);
    }

    juce::File folder;
    juce::String id;
    int makeup = -1;
    int renders = 0;
};

// A project or an autosave brings every plug-in back as it was saved, also where the live plug-in
// of the same slot has changed since, so the session sounds as saved and the next save keeps it.
TEST_F (PluginSoundTest, OpeningASessionBringsItsPlugInsBackAsSaved)
{
    // One project file is used by both cases; the second save overwrites the first.
    const auto project = folder.getChildFile ("comp.vesk");
    struct Case
    {
        juce::String way;
        double saved, changed;
    };
    for (const auto& c : {Case{"file.open", 0.75, 0.1}, Case{"autosave recovery", 0.3, 0.9}})
    {
        SCOPED_TRACE (c.way);
        // In each case the session is saved at one setting and then changed to another, so the
        // restore can only pass by bringing back the saved one.
        setMakeup (c.saved);
        ASSERT_TRUE ((bool) run ("file.save", object ({{"path", project.getFullPathName()}}))["ok"]);
        const auto asSaved = render();
        // The render must not be near silence, or matching renders would prove nothing.
        ASSERT_GT (asSaved.getMagnitude (0, asSaved.getNumSamples()), 0.01f);
        setMakeup (c.changed);
        ASSERT_NEAR (liveMakeup(), c.changed, 1.0e-3);
        // The change must be audible, or the sameSound check after the restore could pass without
        // any state coming back.
        ASSERT_FALSE (sameSound (render(), asSaved)) << "the makeup is heard";

        if (c.way == "file.open")
        {
            ASSERT_TRUE ((bool) run ("file.open", object ({{"path", project.getFullPathName()}}))["ok"]);
        }
        else
        {
            // The saved project is placed where the host looks for an autosave; the responder
            // answers yes to the recovery question, and it is cleared afterwards so later tests
            // get no automatic answers.
            ASSERT_TRUE (project.copyFileTo (autosaveFile()));
            setMessageBoxResponder ([] (const juce::String&, const juce::String&) { return true; });
            const test::TraceCapture capture;
            host->checkAutosaveRecovery();
            ASSERT_TRUE (
                test::pumpUntil ([&] { return capture.lines().contains ("recovery: autosave restored"); }, 5000));
            setMessageBoxResponder ({});
        }
        // The slot comes back with the same id, so liveMakeup reads the restored plug-in.
        ASSERT_EQ (host->getDocument().tracks[0].plugins.at (0).id, id);
        EXPECT_NEAR (liveMakeup(), c.saved, 1.0e-3) << "the saved value, not the live one";
        EXPECT_TRUE (sameSound (render(), asSaved)) << "the session sounds as saved";
    }
}

// Every history point holds the plug-in states it saw last, so neither a save nor an autosave in
// between makes a step load an older setting, and an undone removal brings the plug-in back as
// it was removed.
TEST_F (PluginSoundTest, HistoryStepsKeepThePlugInSettings)
{
    // Remembers the history point left by adding ZamComp in SetUp.
    const auto addedPoint = host->getHistory().currentId();
    struct Case
    {
        const char* save;
        double makeup;
    };
    int lastPoint = addedPoint;
    for (const auto& c : {Case{"file.save", 0.8}, Case{"autosave", 0.3}})
    {
        SCOPED_TRACE (c.save);
        setMakeup (c.makeup);
        // Makes a history point after the setting: -8 dB for 0.8 and -3 dB for 0.3, so the two
        // cases' edits differ.
        otherEdit (-(float) c.makeup * 10.0f);
        lastPoint = host->getHistory().currentId();
        if (juce::String (c.save) == "file.save")
            ASSERT_TRUE ((bool) run ("file.save",
                                     object ({{"path", folder.getChildFile ("comp.vesk").getFullPathName()}}))["ok"]);
        else
        {
            // Ticks up to 4000 times until an autosave starts or its file appears, then waits up
            // to 20 s for it to finish.
            for (int tick = 0; tick < 4000 && ! host->isAutosaving() && ! autosaveFile().existsAsFile(); ++tick)
                host->autosaveTick();
            ASSERT_TRUE (test::pumpUntil ([this] { return ! host->isAutosaving(); }, 20000));
        }
        ASSERT_TRUE (juce::String (c.save) != "autosave" || autosaveFile().existsAsFile());
        const auto before = render();

        // Undo goes to the point before the volume edit, which must still report the setting made
        // before it.
        ASSERT_TRUE ((bool) run ("history.undo")["ok"]);
        EXPECT_NEAR (liveMakeup(), c.makeup, 1.0e-3) << "the point before the edit saw the setting too";
        ASSERT_TRUE ((bool) run ("history.redo")["ok"]);
        EXPECT_NEAR (liveMakeup(), c.makeup, 1.0e-3);
        EXPECT_TRUE (sameSound (render(), before)) << "undo and redo sound as before";
    }

    // The point of the addition was left at the first setting; the last point holds the second.
    ASSERT_TRUE ((bool) run ("history.goTo", object ({{"id", addedPoint}}))["ok"]);
    // The first setting (0.8) is what the point of the addition holds.
    EXPECT_NEAR (liveMakeup(), 0.8, 1.0e-3);
    ASSERT_TRUE ((bool) run ("history.goTo", object ({{"id", lastPoint}}))["ok"]);
    EXPECT_NEAR (liveMakeup(), 0.3, 1.0e-3);

    // A setting the history has not yet captured is made right before the removal, so undo must
    // bring back the instance as it was when removed.
    setMakeup (0.6);
    const auto beforeRemoval = render();
    ASSERT_TRUE ((bool) run ("plugin.remove", object ({{"pluginId", id}}))["ok"]);
    // Removing must change the sound, or the final comparison would be empty.
    ASSERT_FALSE (sameSound (render(), beforeRemoval));
    ASSERT_TRUE ((bool) run ("history.undo")["ok"]);
    EXPECT_NEAR (liveMakeup(), 0.6, 1.0e-3) << "back as it was removed";
    EXPECT_TRUE (sameSound (render(), beforeRemoval));
}

// A parameter set by command or by the plug-in's editor marks the session modified without a
// history point, and whatever reads the plug-in's state right after sees it: a save, or the
// history point an edit leaves. Taking a saved state back in is no change of the user's.
TEST_F (PluginSoundTest, AParameterChangeIsUnsavedAndSeenByTheNextCapture)
{
    const auto project = folder.getChildFile ("comp.vesk");
    // Both lambdas return only whether the command replied ok.
    const auto save = [&] { return (bool) run ("file.save", object ({{"path", project.getFullPathName()}}))["ok"]; };
    const auto setNow = [&] (double value) {
        return (bool) run ("plugin.setParam", object ({{"pluginId", id}, {"index", makeup}, {"value", value}}))["ok"];
    };
    // The plug-in plays in the session, as it does once its graph is running.
    ASSERT_TRUE (test::pumpUntilBlocks (host->getEngine().getEngine().getDeviceManager().getNullDevice(), 8));
    ASSERT_TRUE (save());
    const auto history = host->getHistory().toJson()["entries"].size();

    // The change must mark the session unsaved yet add no history entry.
    ASSERT_TRUE (setNow (0.9));
    EXPECT_TRUE (host->isDirty());
    EXPECT_EQ (host->getHistory().toJson()["entries"].size(), history);
    // Saving straight after the change, with no block processed in between, must still write the
    // new value.
    ASSERT_TRUE (save()) << "at once, before the plug-in has run";
    EXPECT_FALSE (host->isDirty());
    // Calling timerCallback directly runs the host's periodic work now instead of waiting for its
    // timer.
    host->timerCallback();
    EXPECT_FALSE (host->isDirty()) << "the saved change is not unsaved again";
    // Reopening the file must show that 0.9 reached it.
    ASSERT_TRUE ((bool) run ("file.open", object ({{"path", project.getFullPathName()}}))["ok"]);
    EXPECT_NEAR (liveMakeup(), 0.9, 1.0e-3) << "the file holds the new value";
    host->timerCallback();
    EXPECT_FALSE (host->isDirty()) << "opening is no change";

    // The editor moves a knob of the instance itself.
    auto* live = dynamic_cast<ExternalPlugin*> (host->getEngine().findLivePlugin (id));
    ASSERT_NE (live, nullptr);
    juce::AudioProcessorParameter* knob = nullptr;
    // Finds the knob by name (read up to 64 characters); if several match, the last one wins.
    for (auto* parameter : live->getAudioPluginInstance()->getParameters())
        if (parameter->getName (64) == "Makeup")
            knob = parameter;
    ASSERT_NE (knob, nullptr);
    // Moves the knob on the instance itself, the way an editor would, with no command going
    // through the bridge.
    knob->setValueNotifyingHost (0.2f);
    host->timerCallback();
    EXPECT_TRUE (host->isDirty());

    // An edit right after a change, then undo and redo: both points saw the change.
    ASSERT_TRUE (setNow (0.4));
    otherEdit (-2.0f);
    ASSERT_TRUE ((bool) run ("history.undo")["ok"]);
    EXPECT_NEAR (liveMakeup(), 0.4, 1.0e-3);
    ASSERT_TRUE ((bool) run ("history.redo")["ok"]);
    EXPECT_NEAR (liveMakeup(), 0.4, 1.0e-3);
    ASSERT_TRUE (save());
    // After the save, a change that no history point or save has captured, followed by undo and
    // redo.
    ASSERT_TRUE (setNow (0.7));
    ASSERT_TRUE ((bool) run ("history.undo")["ok"]);
    ASSERT_TRUE ((bool) run ("history.redo")["ok"]);
    EXPECT_TRUE (host->isDirty()) << "back at the saved point, but the plug-in is not as saved";
}

// The toasts the page is sent while the action runs.
juce::StringArray toastsDuring (BridgeHost& host, test::PageClient& client, const std::function<void()>& action)
{
    // Runs the action, then pushes a marker event so the reader knows where the action's events
    // end.
    action();
    host.pushEvent ("marker", "end");
    return test::whilePumping (
        [&]
        {
            juce::StringArray toasts;
            // Reads frames until the marker arrives, skipping any that are not veskEvent pushes
            // and keeping the text of each toast.
            while (auto text = client.read())
            {
                const auto frame = juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));
                if (frame["push"] != "veskEvent")
                    continue;
                if (frame["args"][0] == "marker")
                    break;
                if (frame["args"][0] == "toast")
                    toasts.add (frame["args"][1].toString());
            }
            return toasts;
        });
}

// A session whose plug-in cannot be made where it opens (not installed, with a plug-in of a
// longer name there; or its bundle broken) keeps that plug-in in its slot: nothing else is put
// there, the slot plays bypassed, every way of looking says it is missing, and a save writes the
// slot back as it was.
TEST_F (PluginSoundTest, APlugInThatCannotBeLoadedStaysItselfAndPlaysBypassed)
{
    // Connects a page client with a ticket URL so that toasts pushed during the open can be read.
    test::PageClient client;
    ASSERT_TRUE (
        test::whilePumping ([&] { return client.connect (host->getPageBridge().makeTicketUrl().toStdString()); }));
    ASSERT_TRUE (test::pumpUntilPageConnected (host->getPageBridge()));

    // A saved setting of 0.8 makes the active plug-in clearly audible against the bypassed render.
    setMakeup (0.8);
    const auto project = folder.getChildFile ("comp.vesk");
    ASSERT_TRUE ((bool) run ("file.save", object ({{"path", project.getFullPathName()}}))["ok"]);
    ASSERT_TRUE ((bool) run ("plugin.bypass", object ({{"pluginId", id}, {"bypassed", true}}))["ok"]);
    // The bypassed render is the reference that a missing plug-in must sound like later.
    const auto bypassed = render();
    ASSERT_TRUE ((bool) run ("plugin.bypass", object ({{"pluginId", id}, {"bypassed", false}}))["ok"]);
    ASSERT_FALSE (sameSound (render(), bypassed)) << "the plug-in is heard";

    // A broken copy of the real bundle: its shared library is overwritten with text, and a
    // description of the real plug-in is pointed at the copy.
    const auto broken = folder.getChildFile ("broken/ZamComp.vst3");
    ASSERT_TRUE (juce::File ("/usr/lib/vst3/ZamComp.vst3").copyDirectoryTo (broken));
    ASSERT_TRUE (broken.getChildFile ("Contents/x86_64-linux/ZamComp.so").replaceWithText ("not a library"));
    auto brokenDescription = describe ("ZamComp");
    brokenDescription.fileOrIdentifier = broken.getFullPathName();

    auto& known = host->getEngine().getEngine().getPluginManager().knownPlugins;
    const auto trackName = host->getDocument().tracks[0].name;
    for (const auto& [way, stand] : {std::pair{"not installed", describe ("ZamCompX2")}, {"broken", brokenDescription}})
    {
        SCOPED_TRACE (way);
        known.clear();
        known.addType (stand);
        const auto toasts = toastsDuring (
            *host, client,
            [&]
            {
                // The reply to the open and the single toast must both name the missing plug-in
                // and its track.
                const auto reply = run ("file.open", object ({{"path", project.getFullPathName()}}));
                EXPECT_EQ (reply["message"].toString(),
                           "Opened comp.vesk. Missing plug-in, playing bypassed: zamcomp on " + trackName);
            });
        EXPECT_EQ (toasts, juce::StringArray ("Missing plug-in, playing bypassed: zamcomp on " + trackName));

        // The slot must have no live plug-in, and no external plug-in may have been put on the
        // track in its place.
        EXPECT_EQ (host->getEngine().findLivePlugin (id), nullptr);
        for (auto& plugin : host->getEngine().findTrack (trackId)->getPluginList().getPlugins())
            EXPECT_EQ (dynamic_cast<ExternalPlugin*> (plugin.get()), nullptr) << plugin->getName() << " stands in";
        // The params command, the health report and the render all treat the slot as missing and
        // bypassed.
        EXPECT_EQ (error (run ("plugin.params", object ({{"pluginId", id}}))),
                   "zamcomp is missing: it cannot be loaded, so it plays bypassed");
        const auto health = run ("project.health");
        EXPECT_FALSE ((bool) health["ok"]);
        EXPECT_EQ (juce::JSON::toString (health["findings"][0], true),
                   R"({"severity": "critical", "what": "Missing plug-in", "detail": ")" + trackName
                       + R"( / zamcomp cannot be loaded, so it plays bypassed."})");
        EXPECT_TRUE (sameSound (render(), bypassed));

        otherEdit (-3.0f); // a rebuild does not try again
        // The slot read back from the new save must match the one in the original file:
        // identifier, state and flag.
        const auto copy = folder.getChildFile ("copy.vesk");
        ASSERT_TRUE ((bool) run ("file.save", object ({{"path", copy.getFullPathName()}}))["ok"]);
        Document original, saved;
        juce::String loadError;
        ASSERT_TRUE (loadProject (project, original, loadError)) << loadError;
        ASSERT_TRUE (loadProject (copy, saved, loadError)) << loadError;
        EXPECT_EQ (saved.tracks[0].plugins, original.tracks[0].plugins) << "identifier, states and flag as they were";
    }
}

// An open that cannot take a slot's saved state in says so in its reply.
TEST_F (PluginCommandTest, AnOpenNamesThePlugInStatesItLeftOut)
{
    Document saved;
    auto& track = saved.addTrack ("Drums", "audio");
    PluginSlot slot;
    slot.id = "plg_1";
    slot.identifier = "zamcomp";
    // 4096 random bytes from seed 3 give the same state on every run.
    juce::MemoryBlock noise (4096);
    juce::Random (3).fillBitsRandomly (noise.getData(), noise.getSize());
    slot.state = noise;
    track.plugins.push_back (slot);
    const auto file = test::makeTempFolder ("left-out").getChildFile ("damaged.vesk");
    juce::String error;
    ASSERT_TRUE (saveProject (saved, file, error)) << error;

    // Noise is stored as it is: one flipped bit spoils the entry's checksum.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto* data = static_cast<char*> (bytes.getData());
    // Searches the saved file for 16 bytes taken from offset 1000 of the state, which works only
    // because the state is stored unencoded.
    const auto* found = std::search (data, data + bytes.getSize(), static_cast<const char*> (noise.getData()) + 1000,
                                     static_cast<const char*> (noise.getData()) + 1016);
    ASSERT_NE (found, data + bytes.getSize());
    // Flips the lowest bit of the first matched byte in place and writes the file back.
    static_cast<char*> (bytes.getData())[found - data] ^= 0x01;
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // The open still succeeds, and its message names the slot whose state was left out.
    const auto reply = run ("file.open", object ({{"path", file.getFullPathName()}}));
    EXPECT_EQ (reply["message"].toString(),
               "Opened damaged.vesk. Plug-in state left out: zamcomp on Drums (damaged entry)");
}

// An unknown plug-in id is refused and no editor window is opened.
TEST_F (PluginCommandTest, EditorOfAnUnknownPlugInIsRefused)
{
    EXPECT_EQ (error (run ("plugin.editor", object ({{"pluginId", "plg_none"}, {"trackId", trackId}}))),
               "this plug-in has no editor");
    EXPECT_TRUE (host->getEngine().getEditorWindows().isEmpty());
}

// Keeps time between its callbacks, so that a held message thread shows as a long gap.
struct GapTimer : juce::Timer
{
    // Zero means the timer has not fired yet, so the first callback records no gap.
    double last = 0.0;
    double longestGap = 0.0;

    void timerCallback() override
    {
        // Gaps are measured in milliseconds from the high-resolution counter.
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0.0)
            longestGap = std::max (longestGap, now - last);
        last = now;
    }
};

// A plug-in that hangs its child: while the scan waits for it, the message thread goes on (a timer
// keeps firing, the page is told which file is loading); the reply comes once the child's time is
// up and is the same as that of the scan run in line; the slow file is reported, not blacklisted.
class PluginScanTest : public test::PageConnectedTest
{
};

TEST_F (PluginScanTest, AHangingPlugInLeavesTheMessageThreadFreeAndAnswersAsInLine)
{
    // The child's time limit; a message-thread gap of this length or more means the thread waited
    // on the child.
    constexpr int childMs = 2000;
    ::setenv ("VESK_VST3_PATH", VESK_HANGING_VST3_FOLDER, 1);
    host->getEngine().setPluginScanTimeout (childMs);
    const auto hanging = juce::File (VESK_HANGING_VST3_FOLDER).getChildFile ("Hanging.vst3").getFullPathName();
    const test::TraceCapture capture;
    GapTimer timer;
    timer.startTimer (10);
    // Waits for the first tick so that gaps are measured from a timer that is already running.
    ASSERT_TRUE (test::pumpUntil ([&] { return timer.last > 0.0; }, 5000));
    juce::var reply;
    // The callback stores the reply and pushes a marker, so the reading loop below ends once the
    // reply has been sent.
    host->runCommandAsync ("plugin.scan", {},
                           [&] (const juce::var& answer)
                           {
                               reply = answer;
                               host->pushEvent ("marker", "end");
                           });
    const auto labels = test::whilePumping (
        [&]
        {
            juce::StringArray found;
            // Waits up to 60 s for each frame; progress events give the label of the file being
            // scanned, or "done" when the scan ends.
            while (const auto text = client.read (60000))
            {
                const auto frame = juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));
                if (frame["push"] != "veskEvent")
                    continue;
                const auto payload = frame["args"][1];
                if (frame["args"][0] == "marker")
                    break;
                if (frame["args"][0] == "progress")
                    found.add ((bool) payload["done"] ? "done" : payload["label"].toString());
            }
            return found;
        });
    timer.stopTimer();
    ASSERT_TRUE (reply.isObject());
    // A gap shorter than the child's 2000 ms limit shows the message thread kept running.
    EXPECT_LT (timer.longestGap, childMs) << "the message thread was held while the child hung";
    EXPECT_TRUE (labels.contains ("Scanning " + hanging)) << labels.joinIntoString ("\n");
    EXPECT_EQ (labels[labels.size() - 1], "done");
    // The trace line reports the 2 s limit, and the file is left off the blacklist, so the next
    // scan tries it again.
    EXPECT_TRUE (capture.lines().contains ("plugin scan: " + hanging
                                           + " did not answer within 2 s (tried again at the next scan)"));
    const auto& known = host->getEngine().getEngine().getPluginManager().knownPlugins;
    EXPECT_FALSE (known.getBlacklistedFiles().contains (hanging));

    // The same scan run in line, whose reply must match the worker's exactly.
    const auto inLine = run ("plugin.scan");
    ::unsetenv ("VESK_VST3_PATH");
    EXPECT_EQ (juce::JSON::toString (reply), juce::JSON::toString (inLine));
    EXPECT_GE ((int) reply["count"], 17);
}
// An open whose slots need a plug-in while none is known scans on the worker first: the message
// thread goes on while the child hangs, and the session opens with its plug-in live, answering as
// the open run in line does.
TEST_F (PluginScanTest, AnOpenThatMustScanFirstScansOnTheWorkerAndAnswersAsInLine)
{
    constexpr int childMs = 2000;
    ::setenv ("VESK_VST3_PATH", VESK_HANGING_VST3_FOLDER, 1);
    host->getEngine().setPluginScanTimeout (childMs);
    // Builds a copy of the current document whose first track has a ZamComp slot with no stored
    // state, and saves it.
    auto saved = host->getDocument();
    auto& slot = saved.tracks[0].plugins.emplace_back();
    slot.id = "plg_comp";
    slot.identifier = "ZamComp";
    const auto project = test::makeTempFolder ("scan-open").getChildFile ("comp.vesk");
    juce::String saveError;
    ASSERT_TRUE (saveProject (saved, project, saveError)) << saveError;
    const auto args = object ({{"path", project.getFullPathName()}});
    auto& known = host->getEngine().getEngine().getPluginManager().knownPlugins;
    // Clearing the list and deleting its cache file leaves no plug-in known, so the open must scan
    // before it can make the slot.
    const auto forgetPlugins = [&]
    {
        known.clear();
        knownPluginsFile().deleteFile();
    };

    forgetPlugins();
    GapTimer timer;
    timer.startTimer (10);
    ASSERT_TRUE (test::pumpUntil ([&] { return timer.last > 0.0; }, 5000));
    juce::var reply;
    // Opens asynchronously while the timer measures gaps; the reply may take up to 60 s.
    host->runCommandAsync ("file.open", args, [&] (const juce::var& answer) { reply = answer; });
    ASSERT_TRUE (test::pumpUntil ([&] { return reply.isObject(); }, 60000));
    timer.stopTimer();
    EXPECT_LT (timer.longestGap, childMs) << "the message thread was held while the child hung";
    EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
    // The slot's plug-in is live after the open, so the scan found ZamComp.
    EXPECT_NE (host->getEngine().findLivePlugin ("plg_comp"), nullptr);

    // Forgets the plug-ins again so the in-line open has to scan too, making the two replies
    // comparable.
    forgetPlugins();
    const auto inLine = run ("file.open", args);
    ::unsetenv ("VESK_VST3_PATH");
    EXPECT_EQ (juce::JSON::toString (reply), juce::JSON::toString (inLine));
    EXPECT_NE (host->getEngine().findLivePlugin ("plg_comp"), nullptr);
}
} // namespace
} // namespace vesk
