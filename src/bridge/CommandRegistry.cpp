/*
 * Holds the table of named commands and dispatches them, either directly or through a queue that
 * lets only one long piece of work run at a time. Every dispatch passes through beforeCommand and
 * afterCommand. For undoable commands the first records the document's size and may keep a copy;
 * the second rolls back an edit that grows the document past its limits, or commits it to history
 * and marks the session dirty. Queued entries are commands, which use their background start
 * instead of the handler when one is set, or bare steps. Both hold commandWorking until their
 * callback fires, and that callback checks a once flag and the shared alive flag before resuming
 * the queue from the message loop.
 */
#include "bridge/BridgeHost.h"
#include "document/RecordCounts.h"

namespace vesk
{
namespace
{
// More records of a kind than one command adds.
constexpr size_t commandGrowthMargin = 1000;
} // namespace

// The command table, in the order the page lists it. Areas not built yet join at their places.
void BridgeHost::registerCommands()
{
    using Handler = std::function<juce::var (const juce::var&)>;
    // The two builders differ only in the undoable flag; with it set, afterCommand commits a
    // successful reply to history.
    const auto add = [this] (juce::String name, juce::String label, juce::String shortcut, Handler handler) {
        addCommand ({std::move (name), std::move (label), std::move (shortcut), false, std::move (handler)});
    };
    const auto addUndoable = [this] (juce::String name, juce::String label, juce::String shortcut, Handler handler) {
        addCommand ({std::move (name), std::move (label), std::move (shortcut), true, std::move (handler)});
    };

    // Each handler either ignores or forwards the argument object, and commandListJson reports the
    // commands in the order they are added here.
    add ("transport.play", "Play / Stop", "Space", [this] (const juce::var&) { return transportPlay(); });
    add ("transport.toStart", "Return to start", "Home", [this] (const juce::var&) { return transportToStart(); });
    add ("transport.seekBeats", "Seek", "", [this] (const juce::var& a) { return transportSeekBeats (a); });
    add ("transport.playFrom", "Play from here", "", [this] (const juce::var& a) { return transportPlayFrom (a); });
    add ("transport.setLoop", "Loop this section", "", [this] (const juce::var& a) { return transportSetLoop (a); });
    add ("transport.toggleLoop", "Loop on/off", "L", [this] (const juce::var&) { return transportToggleLoop(); });
    add ("transport.clearLoop", "Clear loop", "", [this] (const juce::var&) { return transportClearLoop(); });
    add ("transport.setReturnOnStop", "Stop returns to start of play", "",
         [this] (const juce::var& a) { return transportSetReturnOnStop (a); });
    add ("transport.loopStatus", "Loop status", "", [this] (const juce::var&) { return transportLoopStatus(); });

    add ("midi.arm", "Play track from MIDI controller", "", [this] (const juce::var& a) { return midiArm (a); });
    add ("midi.disarm", "Stop MIDI routing", "", [this] (const juce::var&) { return midiDisarm(); });
    add ("midi.status", "MIDI status", "", [this] (const juce::var&) { return midiStatus(); });
    add ("midi.inject", "Inject a test MIDI note", "", [this] (const juce::var& a) { return midiInject (a); });

    addUndoable ("track.add", "Add track", "Ctrl+T", [this] (const juce::var& a) { return trackAdd (a); });
    addUndoable ("track.set", "Set track property", "", [this] (const juce::var& a) { return trackSet (a); });
    addUndoable ("clip.rename", "Rename region", "", [this] (const juce::var& a) { return clipRename (a); });
    addUndoable ("clip.move", "Move region", "", [this] (const juce::var& a) { return clipMove (a); });
    addUndoable ("clip.setTrack", "Move region to another track", "",
                 [this] (const juce::var& a) { return clipSetTrack (a); });
    addUndoable ("clip.fade", "Set region fades", "", [this] (const juce::var& a) { return clipFade (a); });
    addUndoable ("clip.gain", "Set region gain", "", [this] (const juce::var& a) { return clipGain (a); });
    addUndoable ("clip.reverse", "Reverse region", "", [this] (const juce::var& a) { return clipReverse (a); });
    addUndoable ("clip.normalize", "Normalize region", "", [this] (const juce::var& a) { return clipNormalize (a); });
    addUndoable ("clip.trim", "Trim region", "", [this] (const juce::var& a) { return clipTrim (a); });
    addUndoable ("clip.split", "Split at playhead", "S", [this] (const juce::var& a) { return clipSplit (a); });
    addUndoable ("clip.delete", "Delete region", "Del", [this] (const juce::var& a) { return clipDelete (a); });

    add ("audio.settings", "Audio settings", "", [this] (const juce::var&) { return audioSettings(); });
    add ("audio.status", "Audio device status", "", [this] (const juce::var&) { return audioStatus(); });

    add ("rt.start", "Start real-time health monitoring", "", [this] (const juce::var& a) { return rtStart (a); });
    add ("rt.stop", "Stop real-time health monitoring", "", [this] (const juce::var&) { return rtStop(); });
    add ("rt.report", "Real-time health report", "", [this] (const juce::var&) { return rtReport(); });

    add ("record.gain", "Set record input gain", "", [this] (const juce::var& a) { return recordGain (a); });
    add ("record.inputs", "List audio inputs", "", [this] (const juce::var&) { return recordInputs(); });
    add ("record.arm", "Arm track for recording", "", [this] (const juce::var& a) { return recordArm (a); });
    add ("record.start", "Start recording", "", [this] (const juce::var&) { return recordStart(); });
    // record.stop is undoable, and afterCommand exempts it from the growth refusal.
    addUndoable ("record.stop", "Stop recording", "", [this] (const juce::var&) { return recordStop(); });

    addUndoable ("automation.addPoint", "Add automation point", "",
                 [this] (const juce::var& a) { return automationAddPoint (a); });
    addUndoable ("automation.clear", "Clear automation", "",
                 [this] (const juce::var& a) { return automationClear (a); });

    addUndoable ("track.addInstrument", "Add instrument track", "",
                 [this] (const juce::var& a) { return trackAddInstrument (a); });
    add ("instrument.list", "List instruments and presets", "", [this] (const juce::var&) { return instrumentList(); });
    addUndoable ("track.setInstrument", "Change instrument", "",
                 [this] (const juce::var& a) { return trackSetInstrument (a); });
    addUndoable ("pad.assign", "Assign sample to pad", "", [this] (const juce::var& a) { return padAssign (a); });
    add ("pad.load", "Load sample onto pad", "", [this] (const juce::var& a) { return padLoad (a); });
    add ("pad.trigger", "Trigger pad", "", [this] (const juce::var& a) { return padTrigger (a); });

    add ("transport.record", "Arm recording", "R", [this] (const juce::var& a) { return transportRecord (a); });

    addUndoable ("clip.addMidi", "Add MIDI region", "", [this] (const juce::var& a) { return clipAddMidi (a); });
    addUndoable ("note.add", "Add note", "", [this] (const juce::var& a) { return noteAdd (a); });
    addUndoable ("note.update", "Move or resize note", "", [this] (const juce::var& a) { return noteUpdate (a); });
    addUndoable ("note.delete", "Delete note", "", [this] (const juce::var& a) { return noteDelete (a); });
    add ("note.list", "Read notes", "", [this] (const juce::var& a) { return noteList (a); });
    addUndoable ("clip.quantise", "Quantise notes", "", [this] (const juce::var& a) { return clipQuantise (a); });

    addUndoable ("file.import", "Import audio", "", [this] (const juce::var& a) { return fileImport (a); });
    // Setting start on commands.back() attaches it to the command just added, so it must follow
    // that add directly. Queued dispatch then uses start, while runCommand still calls the
    // handler.
    commands.back().start = [this] (const juce::var& a, Command::Done done) { fileImportInBackground (a, done); };

    // The file work of these runs on a worker when the reply may come later.
    addCommand ({"file.save", "Save project", "Ctrl+S", false, [this] (const juce::var& a) { return fileSave (a); },
                 [this] (const juce::var& a, Command::Done done) { startFileSave (a, std::move (done)); }});
    // openProjectFromCommandLine looks for this start and queues through it, and calls the handler
    // directly when no start is set.
    addCommand ({"file.open", "Open project", "Ctrl+O", false, [this] (const juce::var& a) { return fileOpen (a); },
                 [this] (const juce::var& a, Command::Done done) { startFileOpen (a, std::move (done)); }});

    add ("plugin.scan", "Scan plug-ins", "", [this] (const juce::var&) { return pluginScan(); });
    addUndoable ("plugin.add", "Add plug-in", "", [this] (const juce::var& a) { return pluginAdd (a); });
    add ("plugin.editor", "Open plug-in editor", "", [this] (const juce::var& a) { return pluginEditor (a); });
    addUndoable ("plugin.bypass", "Bypass plug-in", "", [this] (const juce::var& a) { return pluginBypass (a); });
    addUndoable ("plugin.remove", "Remove plug-in", "", [this] (const juce::var& a) { return pluginRemove (a); });

    add ("project.health", "Project health check", "", [this] (const juce::var&) { return projectHealth(); });
    add ("audio.analyse", "Detect tempo and key", "", [this] (const juce::var& a) { return audioAnalyse (a); });
    // As with file.import, both analysis commands keep a synchronous handler for runCommand and a
    // background start for the queue.
    commands.back().start = [this] (const juce::var& a, Command::Done done) { audioAnalyseInBackground (a, done); };
    add ("audio.sections", "Detect arrangement sections", "",
         [this] (const juce::var& a) { return audioSections (a); });
    commands.back().start = [this] (const juce::var& a, Command::Done done) { audioSectionsInBackground (a, done); };
    addUndoable ("audio.applyTempo", "Use detected tempo", "",
                 [this] (const juce::var& a) { return audioApplyTempo (a); });

    add ("history.undo", "Undo", "Ctrl+Z", [this] (const juce::var&) { return historyUndo(); });
    add ("history.redo", "Redo", "Ctrl+Shift+Z", [this] (const juce::var&) { return historyRedo(); });
    add ("history.goTo", "Go to history point", "", [this] (const juce::var& a) { return historyGoTo (a); });
    add ("history.tree", "Session history", "", [this] (const juce::var&) { return historyTree(); });

    add ("plugin.params", "Read plug-in parameters", "", [this] (const juce::var& a) { return pluginParams (a); });
    add ("plugin.setParam", "Set plug-in parameter", "", [this] (const juce::var& a) { return pluginSetParam (a); });
    add ("plugin.list", "List available plug-ins", "", [this] (const juce::var&) { return pluginList(); });

    add ("file.export", "Export audio", "Ctrl+E", [this] (const juce::var& a) { return fileExport (a); });
    // Called after every entry is in the table.
    addPluginScanStarts();
}

void BridgeHost::addCommand (Command command)
{
    // Names are not checked for duplicates, and findCommand returns the first entry with a given
    // name.
    commands.push_back (std::move (command));
}

const BridgeHost::Command* BridgeHost::findCommand (const juce::String& name) const
{
    // A linear search by exact name; a miss gives nullptr, and every caller checks for it.
    const auto found =
        std::find_if (commands.begin(), commands.end(), [&name] (const Command& c) { return c.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

// Near a limit a copy of the document is kept, so that an edit growing it past one can go back
// out without touching anything else (pad hits recorded since the last point, arms).
BridgeHost::DispatchState BridgeHost::beforeCommand (const Command& command)
{
    // Non-undoable commands get an empty state, which afterCommand returns early without reading.
    DispatchState state;
    if (command.undoable)
    {
        keepLivePluginStates(); // before the edit, which may remove a plug-in
        state.before = countRecords (document);
        // The copy is taken only near the limits, so ordinary edits do not pay for copying the
        // document. Otherwise afterCommand falls back to the history snapshot.
        if (isNearLimits (state.before, {}, commandGrowthMargin))
            state.unedited = document;
    }
    return state;
}

juce::var BridgeHost::afterCommand (const Command& command, const juce::var& reply, DispatchState state)
{
    // Replies that are not objects, or whose ok is missing or false, pass through untouched, so
    // failed edits are neither checked nor committed.
    if (! command.undoable || ! reply.isObject() || ! (bool) reply.getProperty ("ok", false))
        return reply;
    // A session that open would refuse is never made; a take, which has happened, always goes in.
    if (const auto refusal =
            command.name == "record.stop" ? juce::String() : growthRefusal (state.before, countRecords (document), {});
        refusal.isNotEmpty())
    {
        // Without a kept copy, the document at the current history point becomes the state to go
        // back to.
        if (! state.unedited)
            if (const auto* point = history.find (history.currentId()))
                state.unedited = point->snapshot.document();
        if (state.unedited)
        {
            // The restored document is applied to the engine as well, so playback matches the
            // model again; the reply then carries the refusal text.
            replaceDocument (std::move (*state.unedited));
            engine.applyDocument (document);
        }
        return errorReply (refusal);
    }
    const auto message = reply.getProperty ("message", {}).toString();
    // The reply's message names the history point when present; otherwise the command's label
    // does, such as "Add track".
    history.commit (document, message.isNotEmpty() ? message : command.label);
    history.shareTracksWith (document);
    // The title is updated only on the step from clean to dirty, not on every edit.
    if (! dirty)
    {
        dirty = true;
        updateWindowTitle();
    }
    return reply;
}

juce::var BridgeHost::runCommand (const juce::String& name, const juce::var& args)
{
    const auto* command = findCommand (name);
    // An unknown name returns an error without touching the dispatch state or history.
    if (command == nullptr)
        return errorReply ("unknown command: " + name);
    auto state = beforeCommand (*command);
    // The handler runs synchronously here, even for commands that have a start.
    const auto reply = command->handler (args);
    return afterCommand (*command, reply, std::move (state));
}

juce::var BridgeHost::runCommandAndNotify (const juce::String& name, const juce::var& args)
{
    const auto reply = runCommand (name, args);
    // Listeners are told after every run, whether it failed or not.
    pushDocumentChanged();
    return reply;
}

void BridgeHost::runCommandAsync (const juce::String& name, const juce::var& args, Command::Done done)
{
    // When the queue is idle the command runs inside this call, so done may fire before the call
    // returns. Notify is false, so no document push follows.
    commandQueue.push_back ({name, args, false, std::move (done)});
    runQueuedCommands();
}

void BridgeHost::runCommandAndNotifyAsync (const juce::String& name, const juce::var& args,
                                           std::function<void (const juce::var& reply)> done)
{
    // Queues the same way as runCommandAsync but with notify set, so a document push comes before
    // done.
    commandQueue.push_back ({name, args, true, std::move (done)});
    runQueuedCommands();
}

void BridgeHost::runInCommandTurn (std::function<void (std::function<void()> ended)> step)
{
    // An entry with no name and only a step, which takes its turn between commands.
    commandQueue.push_back ({{}, {}, false, {}, std::move (step)});
    runQueuedCommands();
}

// Plain commands run at once; one with long work holds the queue until its reply.
void BridgeHost::runQueuedCommands()
{
    // The loop stops while some work holds the queue; the callback that ends that work resumes it.
    while (! commandWorking && ! commandQueue.empty())
    {
        auto next = std::move (commandQueue.front());
        commandQueue.pop_front();
        if (next.step)
        {
            commandWorking = true;
            next.step (
                [this, flag = alive, once = std::make_shared<bool> (false)]
                {
                    // The once flag ignores a second ended call, and a false alive flag drops
                    // calls that arrive after the host is gone.
                    if (std::exchange (*once, true) || ! flag->load())
                        return;
                    commandWorking = false;
                    // If ended fires before the step returns, the while loop simply carries on.
                    // The posted call then runs the queue again, which does nothing when it is
                    // empty.
                    juce::MessageManager::callAsync (
                        [this, flag]
                        {
                            if (flag->load())
                                runQueuedCommands();
                        });
                });
            continue;
        }
        // A command with a start goes to startQueuedCommand, which holds the queue until its reply
        // arrives.
        const auto* command = findCommand (next.name);
        if (command != nullptr && command->start)
        {
            startQueuedCommand (std::move (next), *command);
            continue;
        }
        // Every other entry runs synchronously in turn, with the document push made before done is
        // called.
        const auto reply = runCommand (next.name, next.args);
        if (next.notify)
            pushDocumentChanged();
        if (next.done)
            next.done (reply);
    }
}

void BridgeHost::startQueuedCommand (QueuedCommand next, const Command& command)
{
    commandWorking = true;
    // The state is kept in a shared pointer because the reply may arrive long after this function
    // returns.
    auto state = std::make_shared<DispatchState> (beforeCommand (command));
    auto once = std::make_shared<bool> (false);
    const auto name = command.name;
    command.start (
        next.args,
        [this, flag = alive, name, state, once, notify = next.notify, done = next.done] (const juce::var& reply)
        {
            if (std::exchange (*once, true) || ! flag->load())
                return;
            // The command is looked up again by name rather than held by reference; if no command
            // has that name, the raw reply is passed on.
            const auto* finished = findCommand (name);
            const auto answer = finished != nullptr ? afterCommand (*finished, reply, std::move (*state)) : reply;
            // commandWorking is cleared before done runs, so done may queue further commands.
            commandWorking = false;
            if (notify)
                pushDocumentChanged();
            if (done)
                done (answer);
            // Later commands run from the message loop, not inside this reply.
            juce::MessageManager::callAsync (
                [this, flag]
                {
                    if (flag->load())
                        runQueuedCommands();
                });
        });
}

juce::var BridgeHost::commandListJson() const
{
    // Each entry carries id, label and shortcut in table order; the undoable flag and start are
    // not included.
    juce::Array<juce::var> list;
    for (const auto& command : commands)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", command.name);
        entry->setProperty ("label", command.label);
        entry->setProperty ("shortcut", command.shortcut);
        list.add (juce::var (entry));
    }
    return list;
}

juce::var BridgeHost::okReply (const juce::String& message)
{
    // afterCommand and the command-line open read replies of this shape: ok true with a message,
    // or ok false with an error.
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("message", message);
    return juce::var (reply);
}

juce::var BridgeHost::errorReply (const juce::String& error)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", false);
    reply->setProperty ("error", error);
    return juce::var (reply);
}
} // namespace vesk
