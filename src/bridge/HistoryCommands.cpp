#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"

namespace vesk
{
juce::var BridgeHost::historyUndo()
{
    auto snapshot = history.undo();
    if (! snapshot)
        return errorReply ("nothing to undo");
    restoreHistoryPoint (std::move (*snapshot));
    return okReply ("Undo");
}

juce::var BridgeHost::historyRedo()
{
    auto snapshot = history.redo();
    if (! snapshot)
        return errorReply ("nothing to redo");
    restoreHistoryPoint (std::move (*snapshot));
    return okReply ("Redo");
}

juce::var BridgeHost::historyGoTo (const juce::var& args)
{
    auto snapshot = history.goTo (args::integer (args, "id"));
    if (! snapshot)
        return errorReply ("no such history point");
    restoreHistoryPoint (std::move (*snapshot));
    return okReply ("Restored");
}

juce::var BridgeHost::historyTree()
{
    return history.toJson();
}
} // namespace vesk
