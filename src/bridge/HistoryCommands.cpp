/*
 * Undo, redo and jumps to a chosen history point, plus the history tree as JSON. Each step refuses
 * while recording, copies live plug-in states into the document and the history first, and
 * restores the snapshot that history returns. It then sets dirty from whether history sits at its
 * saved point.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"

namespace vesk
{
void BridgeHost::keepLivePluginStates()
{
    engine.capturePluginStates (document);
    history.keepPluginStates (document);
}

void BridgeHost::commitHistoryPoint (const juce::String& label)
{
    keepLivePluginStates();
    history.commit (document, label);
    history.shareTracksWith (document);
}

void BridgeHost::noteHistoryStep()
{
    // dirty follows the saved point, so undoing back to the save clears it; the title changes only
    // when dirty flips.
    const bool modified = ! history.atSavedPoint();
    if (modified == dirty)
        return;
    dirty = modified;
    updateWindowTitle();
}

juce::var BridgeHost::historyUndo()
{
    if (const auto refusal = replaceRefusal(); refusal.isNotEmpty())
        return errorReply (refusal);
    // canUndo is asked before plug-in states are captured; an empty snapshot gets the same error.
    if (! history.canUndo())
        return errorReply ("nothing to undo");
    keepLivePluginStates();
    auto snapshot = history.undo();
    if (! snapshot)
        return errorReply ("nothing to undo");
    restoreHistoryPoint (std::move (*snapshot));
    noteHistoryStep();
    return okReply ("Undo");
}

juce::var BridgeHost::historyRedo()
{
    if (const auto refusal = replaceRefusal(); refusal.isNotEmpty())
        return errorReply (refusal);
    if (! history.canRedo())
        return errorReply ("nothing to redo");
    keepLivePluginStates();
    auto snapshot = history.redo();
    if (! snapshot)
        return errorReply ("nothing to redo");
    restoreHistoryPoint (std::move (*snapshot));
    noteHistoryStep();
    return okReply ("Redo");
}

juce::var BridgeHost::historyGoTo (const juce::var& args)
{
    const auto id = args::integer (args, "id");
    // An unknown id is checked before the recording refusal, so it is reported even while
    // recording.
    if (history.find (id) == nullptr)
        return errorReply ("no such history point");
    if (const auto refusal = replaceRefusal(); refusal.isNotEmpty())
        return errorReply (refusal);
    keepLivePluginStates();
    auto snapshot = history.goTo (id);
    if (! snapshot)
        return errorReply ("no such history point");
    restoreHistoryPoint (std::move (*snapshot));
    noteHistoryStep();
    return okReply ("Restored");
}

juce::var BridgeHost::historyTree()
{
    return history.toJson();
}
} // namespace vesk
