/*
 * Checks how the bridge host dispatches commands: the session it starts with, exact replies to
 * unknown names, and when a reply makes a history point and marks the session modified. It also
 * covers the window title mark, the full command table in registration order, and long commands
 * that run on a worker. A history point is taken after the handler returns and is labelled by the
 * reply's message, or by the command's label when that message is empty. An asynchronous command
 * holds every command queued after it until its done callback is called.
 */
#include "BridgeTestSupport.h"

namespace vesk
{
namespace
{
using test::BridgeHostTest;

TEST_F (BridgeHostTest, StartsWithTheDefaultSessionAndOneHistoryPoint)
{
    const auto& document = host->getDocument();
    EXPECT_EQ (document.name, "Untitled");
    EXPECT_EQ (document.bpm, 128.0);
    ASSERT_EQ (document.tracks.size(), 4u);
    juce::StringArray names;
    for (const auto& track : document.tracks)
    {
        names.add (track.name);
        EXPECT_EQ (track.kind, "audio");
    }
    EXPECT_EQ (names, juce::StringArray ({"Drums", "Bass", "Keys", "Vox"}));
    // Opening the session counts as one history point.
    ASSERT_EQ (host->getHistory().entries().size(), 1u);
    EXPECT_EQ (host->getHistory().entries()[0].label, "Session opened");
    EXPECT_EQ (host->getWidth(), 1440);
    EXPECT_EQ (host->getHeight(), 900);
    EXPECT_TRUE (host->getPageBridge().isRunning());
}

TEST_F (BridgeHostTest, DispatchAnswersUnknownNamesExactly)
{
    // Matching is exact and case-sensitive. A wrong case, an unknown name and the empty name all
    // get the same error reply, with the name appended.
    for (const auto* name : {"Transport.play", "transport.PLAY", "nope", ""})
    {
        const auto reply = run (name);
        EXPECT_EQ (juce::JSON::toString (reply, true),
                   juce::JSON::toString (BridgeHost::errorReply ("unknown command: " + juce::String (name)), true));
    }
    // A real name, for contrast, answers ok.
    EXPECT_TRUE ((bool) run ("transport.loopStatus").getProperty ("ok", false));
}

TEST_F (BridgeHostTest, UndoPointsFollowTheReply)
{
    auto* bridge = host.get();
    // Registers test.addTrack, which adds a track, replies "Added a track", and fails when given
    // fail: true.
    addUndoableTestCommand();
    // Command fields run name, label, shortcut, undoable flag and handler. This handler returns a
    // bare string, not an object.
    host->addCommand ({"test.noOk", "No ok key", "", true, [] (const juce::var&) { return juce::var ("done"); }});
    host->addCommand ({"test.objectNoOk", "Object without ok", "", true, [] (const juce::var&) {
                           return test::BridgeHostTest::object ({{"message", "m"}});
                       }});
    host->addCommand (
        {"test.quiet", "Quiet label", "", true, [] (const juce::var&) { return BridgeHost::okReply ({}); }});
    host->addCommand ({"test.notUndoable", "Plain", "", false,
                       [bridge] (const juce::var&)
                       {
                           bridge->getDocument().addTrack ("P", "audio");
                           return BridgeHost::okReply ("plain");
                       }});

    struct Case
    {
        const char* name;
        juce::var args;
        const char* label; // nullptr: no new history point
    };
    // Only a successful reply from an undoable command makes a point. A failed reply, a non-object
    // reply, an object without ok, and a non-undoable command that still edits the document all
    // leave the history and the dirty flag as they were. test.quiet replies with an empty message,
    // so its point takes the command's label.
    const std::vector<Case> cases{
        {"test.addTrack", object ({{"fail", true}}), nullptr},
        {"test.noOk", {}, nullptr},
        {"test.objectNoOk", {}, nullptr},
        {"test.notUndoable", {}, nullptr},
        {"test.addTrack", {}, "Added a track"},
        {"test.quiet", {}, "Quiet label"},
    };
    for (const auto& c : cases)
    {
        const auto before = host->getHistory().entries().size();
        const bool wasDirty = host->isDirty();
        const auto reply = run (c.name, c.args);
        const auto& entries = host->getHistory().entries();
        if (c.label == nullptr)
        {
            EXPECT_EQ (entries.size(), before) << c.name;
            EXPECT_EQ (host->isDirty(), wasDirty) << c.name;
            continue;
        }
        ASSERT_EQ (entries.size(), before + 1) << c.name;
        EXPECT_EQ (entries.back().label, c.label);
        // The snapshot is taken after the handler ran, so it already holds the added track.
        EXPECT_EQ (entries.back().snapshot.trackCount(), host->getDocument().tracks.size()) << "after the handler";
        EXPECT_TRUE (host->isDirty());
    }
}

TEST_F (BridgeHostTest, TheModifiedMarkIsSetOnce)
{
    addUndoableTestCommand();
    // The host is non-owned content, and the fixture still deletes it. clearContentComponent at
    // the end detaches it before the window is destroyed.
    juce::DocumentWindow window ("VESK", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setContentNonOwned (host.get(), false);

    // A failed edit leaves the title alone.
    run ("test.addTrack", object ({{"fail", true}}));
    EXPECT_EQ (window.getName(), "VESK");
    run ("test.addTrack");
    // The first edit marks the title with a star and the session name.
    EXPECT_EQ (window.getName(), "* Untitled - VESK");
    // Once the session is dirty, later edits do not rewrite the title, so a name set elsewhere
    // survives.
    window.setName ("changed elsewhere");
    run ("test.addTrack");
    EXPECT_EQ (window.getName(), "changed elsewhere");
    // These are the opening point plus the two successful edits; the failed edit made none.
    EXPECT_EQ (host->getHistory().entries().size(), 3u);
    window.clearContentComponent();
}

// The whole command table, in registration order.
struct TableEntry
{
    const char* name;
    const char* label;
    const char* shortcut;
    bool undoable;
};
// Must list every registered command, in registration order. The test walks it forward, so an
// entry out of place or missing shows as a failure.
const std::vector<TableEntry> commandTable{
    {"transport.play", "Play / Stop", "Space", false},
    {"transport.toStart", "Return to start", "Home", false},
    {"transport.seekBeats", "Seek", "", false},
    {"transport.playFrom", "Play from here", "", false},
    {"transport.setLoop", "Loop this section", "", false},
    {"transport.toggleLoop", "Loop on/off", "L", false},
    {"transport.clearLoop", "Clear loop", "", false},
    {"transport.setReturnOnStop", "Stop returns to start of play", "", false},
    {"transport.loopStatus", "Loop status", "", false},
    {"midi.arm", "Play track from MIDI controller", "", false},
    {"midi.disarm", "Stop MIDI routing", "", false},
    {"midi.status", "MIDI status", "", false},
    {"midi.inject", "Inject a test MIDI note", "", false},
    {"track.add", "Add track", "Ctrl+T", true},
    {"track.set", "Set track property", "", true},
    {"clip.rename", "Rename region", "", true},
    {"clip.move", "Move region", "", true},
    {"clip.setTrack", "Move region to another track", "", true},
    {"clip.fade", "Set region fades", "", true},
    {"clip.gain", "Set region gain", "", true},
    {"clip.reverse", "Reverse region", "", true},
    {"clip.normalize", "Normalize region", "", true},
    {"clip.trim", "Trim region", "", true},
    {"clip.split", "Split at playhead", "S", true},
    {"clip.delete", "Delete region", "Del", true},
    {"audio.settings", "Audio settings", "", false},
    {"audio.status", "Audio device status", "", false},
    {"rt.start", "Start real-time health monitoring", "", false},
    {"rt.stop", "Stop real-time health monitoring", "", false},
    {"rt.report", "Real-time health report", "", false},
    {"record.gain", "Set record input gain", "", false},
    {"record.inputs", "List audio inputs", "", false},
    {"record.arm", "Arm track for recording", "", false},
    {"record.start", "Start recording", "", false},
    {"record.stop", "Stop recording", "", true},
    {"automation.addPoint", "Add automation point", "", true},
    {"automation.clear", "Clear automation", "", true},
    {"track.addInstrument", "Add instrument track", "", true},
    {"instrument.list", "List instruments and presets", "", false},
    {"track.setInstrument", "Change instrument", "", true},
    {"pad.assign", "Assign sample to pad", "", true},
    {"pad.load", "Load sample onto pad", "", false},
    {"pad.trigger", "Trigger pad", "", false},
    {"transport.record", "Arm recording", "R", false},
    {"clip.addMidi", "Add MIDI region", "", true},
    {"note.add", "Add note", "", true},
    {"note.update", "Move or resize note", "", true},
    {"note.delete", "Delete note", "", true},
    {"note.list", "Read notes", "", false},
    {"clip.quantise", "Quantise notes", "", true},
    {"file.import", "Import audio", "", true},
    {"file.save", "Save project", "Ctrl+S", false},
    {"file.open", "Open project", "Ctrl+O", false},
    {"plugin.scan", "Scan plug-ins", "", false},
    {"plugin.add", "Add plug-in", "", true},
    {"plugin.editor", "Open plug-in editor", "", false},
    {"plugin.bypass", "Bypass plug-in", "", true},
    {"plugin.remove", "Remove plug-in", "", true},
    {"project.health", "Project health check", "", false},
    {"audio.analyse", "Detect tempo and key", "", false},
    {"audio.sections", "Detect arrangement sections", "", false},
    {"audio.applyTempo", "Use detected tempo", "", true},
    {"history.undo", "Undo", "Ctrl+Z", false},
    {"history.redo", "Redo", "Ctrl+Shift+Z", false},
    {"history.goTo", "Go to history point", "", false},
    {"history.tree", "Session history", "", false},
    {"plugin.params", "Read plug-in parameters", "", false},
    {"plugin.setParam", "Set plug-in parameter", "", false},
    {"plugin.list", "List available plug-ins", "", false},
    {"file.export", "Export audio", "Ctrl+E", false},
};

TEST_F (BridgeHostTest, TheCommandListFollowsTheTable)
{
    // The list sent to the page carries id, label and shortcut only, not the undoable flag.
    const auto list = host->commandListJson();
    ASSERT_TRUE (list.isArray());
    ASSERT_EQ (list.size(), (int) host->getCommands().size());
    EXPECT_EQ (juce::JSON::toString (list[0], true),
               R"({"id": "transport.play", "label": "Play / Stop", "shortcut": "Space"})");

    // Every registered command is in the table, in its order, with its label, shortcut and flag.
    auto next = commandTable.begin();
    for (const auto& command : host->getCommands())
    {
        // Searching only from the last match onward enforces the order: a command registered
        // earlier than the table puts it is not found.
        next = std::find_if (next, commandTable.end(), [&] (const TableEntry& e) { return command.name == e.name; });
        ASSERT_NE (next, commandTable.end()) << command.name << " is out of order or unknown";
        EXPECT_EQ (command.label, next->label) << command.name;
        EXPECT_EQ (command.shortcut, next->shortcut) << command.name;
        EXPECT_EQ (command.undoable, next->undoable) << command.name;
        ++next;
    }
    // Together with the forward walk, equal sizes mean no table entry was skipped.
    EXPECT_EQ (host->getCommands().size(), commandTable.size()) << "every command of the table is registered";
    EXPECT_EQ (host->getCommands().back().name, "file.export");
    for (const auto& entry : *list.getArray())
        EXPECT_EQ (entry.getDynamicObject()->getProperties().size(), 3) << "id, label, shortcut only";
}
// Long work runs on a worker; commands sent meanwhile wait for its reply, and its history point is
// made when it ends.
TEST_F (BridgeHostTest, ALongCommandHoldsTheCommandsAfterItAndCommitsWhenItEnds)
{
    addUndoableTestCommand();
    auto* bridge = host.get();
    // The worker spins until this is set, so the test decides when the slow command ends.
    std::atomic<bool> release{false};
    BridgeHost::Command slow{"test.slow", "Slow edit", "", true,
                             [bridge] (const juce::var&)
                             {
                                 bridge->getDocument().addTrack ("S", "audio");
                                 return BridgeHost::okReply ("slow");
                             }};
    // start hands the work to a worker and returns at once. The reply and the history point wait
    // until done is called.
    slow.start = [bridge, &release] (const juce::var&, BridgeHost::Command::Done done)
    {
        bridge->getWorkers().addJob (
            [&release, flag = bridge->getAliveFlag(), bridge, done]
            {
                while (! release.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                // The edit and done run back on the message thread.
                juce::MessageManager::callAsync (
                    [flag, bridge, done]
                    {
                        // The alive flag is read before the host is touched, so a host destroyed
                        // meanwhile is left alone.
                        if (! flag->load())
                            return;
                        bridge->getDocument().addTrack ("S", "audio");
                        done (BridgeHost::okReply ("slow"));
                    });
            });
    };
    host->addCommand (slow);

    std::vector<juce::String> replies;
    const auto tracksBefore = host->getDocument().tracks.size();
    const auto pointsBefore = host->getHistory().entries().size();
    const auto collect = [&replies] (const juce::var& reply)
    { replies.push_back (reply.getProperty ("message", {}).toString()); };
    // All three are queued at once. The second and third wait behind the slow command, even the
    // unknown name that would otherwise answer at once.
    host->runCommandAsync ("test.slow", {}, collect);
    host->runCommandAsync ("test.addTrack", {}, collect);
    host->runCommandAsync ("no.such", {},
                           [&replies] (const juce::var& reply)
                           { replies.push_back (reply.getProperty ("error", {}).toString()); });

    // After the pending messages are dispatched, nothing has answered, the slow command is still
    // working, and the queued addTrack has not run.
    test::dispatchPending();
    EXPECT_TRUE (replies.empty());
    EXPECT_TRUE (host->isCommandWorking());
    EXPECT_EQ (host->getDocument().tracks.size(), tracksBefore) << "the later edit waits";

    release = true;
    // Allows up to 5 seconds for all three replies.
    ASSERT_TRUE (test::pumpUntil ([&] { return replies.size() == 3; }, 5000));
    // The replies come in the order the commands were sent.
    EXPECT_EQ (replies, (std::vector<juce::String>{"slow", "Added a track", "unknown command: no.such"}));
    EXPECT_EQ (host->getDocument().tracks.size(), tracksBefore + 2);
    const auto& entries = host->getHistory().entries();
    // There are two new points, slow and then Added a track, and the unknown name adds none. The
    // slow point is labelled by its reply message, not by its command label Slow edit.
    ASSERT_EQ (entries.size(), pointsBefore + 2);
    EXPECT_EQ (entries[entries.size() - 2].label, "slow");
    EXPECT_FALSE (host->isCommandWorking());
}

} // namespace
} // namespace vesk
