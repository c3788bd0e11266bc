/*
 * Links the host to its web page. Commands from the page are traced and run asynchronously, and
 * hooks go out through pageBridge. Document snapshots carry session state: revision, output
 * device, sample rate, block size and current file. pushDocumentChanged records the revision it
 * sends and prefers a frame already written by an open. Otherwise it writes the document through
 * documentPageText, falling back to the full document JSON when that writer refuses.
 */
#include "bridge/BridgeHost.h"
#include "document/DocumentJson.h"
#include "document/DocumentPageText.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"
#include "platform/text/JsonWriter.h"

namespace vesk
{
namespace
{
// Cap on the command name characters written to the trace.
constexpr int maxTracedNameChars = 200;

int clipCount (const Document& document)
{
    int count = 0;
    for (const auto& track : document.tracks)
        count += (int) track.clips.size();
    return count;
}
} // namespace

void BridgeHost::pageCommand (const juce::Array<juce::var>& args, PageBridge::Reply reply)
{
    // An empty argument list gives an empty name; the second element, the command's arguments, is
    // optional.
    const auto name = args.isEmpty() ? juce::String() : args[0].toString();
    const auto commandArgs = args.size() > 1 ? args[1] : juce::var();
    trace ("web-cmd: " + traceSafe (name, maxTracedNameChars));
    runCommandAsync (name, commandArgs, std::move (reply));
}

void BridgeHost::push (const juce::String& hook, const std::vector<juce::var>& args)
{
    pageBridge->push (hook, args);
}

void BridgeHost::pushEvent (const juce::String& name, const juce::var& payload)
{
    push ("veskEvent", {name, payload});
}

void BridgeHost::pushMenu (const juce::String& action, const juce::String& argument)
{
    push ("veskMenu", {action, argument});
}

void BridgeHost::pushDocumentChanged()
{
    // lastPushedRevision follows the document even downward, while highestPushedRevision only
    // rises.
    lastPushedRevision = document.revision;
    highestPushedRevision = std::max (highestPushedRevision, document.revision);
    if (pushOpenedDocumentFrame())
        return;
    // Tracks and sources that did not change since the last push keep their written text.
    const auto root = withSessionState (documentToJsonWithoutLists (document));
    // If documentPageText cannot write the frame, the whole document JSON is appended instead.
    pageBridge->pushWritten ("veskDocumentChanged",
                             [this, &root] (std::string& frame)
                             {
                                 if (! documentPageText.write (frame, root, document.tracks, document.sources))
                                     appendPageJson (frame, documentJson());
                             });
}

// The frame an open wrote on its worker, while the document is still the one it wrote: only the
// document's own keys are written again here, and the host's keys added.
bool BridgeHost::pushOpenedDocumentFrame()
{
    // Exchanging empties the member, so a stored frame is used at most once, even when the rewrite
    // fails.
    auto frame = std::exchange (openedDocumentFrame, {});
    if (frame.empty()
        || ! documentPageText.rewriteRoot (frame, documentToJsonWithoutLists (document), document.tracks,
                                           document.sources))
        return false;
    const auto hostKeys = toPageJsonBytes (withSessionState (juce::var (new juce::DynamicObject())));
    // Joining {"a":1} with {"revision":3} turns the first closing brace into a comma and drops the
    // second object's opening brace, giving {"a":1,"revision":3}; the host object always has keys,
    // so no empty pair is produced.
    frame.back() = ','; // the document's closing brace; the host's keys bring theirs
    frame.append (hostKeys, 1, std::string::npos);
    pageBridge->pushFrame ("veskDocumentChanged", std::move (frame));
    return true;
}

juce::var BridgeHost::documentJson()
{
    return withSessionState (documentToJson (document));
}

// Properties are set only when json is an object; anything else is returned as it came. Every call
// also traces the document's counts.
juce::var BridgeHost::withSessionState (juce::var json)
{
    trace ("documentJson: " + juce::String ((int) document.tracks.size()) + " tracks, "
           + juce::String (clipCount (document)) + " clips, " + juce::String ((int) document.sources.size())
           + " sources, " + juce::String ((int) peakCaches.size()) + " peak caches");
    if (auto* object = json.getDynamicObject())
    {
        object->setProperty ("revision", document.revision);
        object->setProperty ("device", engine.getOutputDeviceName());
        object->setProperty ("sampleRate", engine.getSampleRate());
        object->setProperty ("blockSize", engine.getBlockSize());
        object->setProperty ("file", currentFile);
    }
    return json;
}

juce::var BridgeHost::transportJson()
{
    // The position is read once so that seconds and beats describe the same instant.
    const auto seconds = engine.getPosition();
    auto* state = new juce::DynamicObject();
    state->setProperty ("playing", engine.isPlaying());
    state->setProperty ("recording", engine.isRecording());
    state->setProperty ("inputDb", engine.getInputLevelDb());
    state->setProperty ("recordGainDb", engine.getInputGainDb());
    state->setProperty ("seconds", seconds);
    state->setProperty ("beats", engine.secondsToBeats (seconds));
    return juce::var (state);
}
} // namespace vesk
