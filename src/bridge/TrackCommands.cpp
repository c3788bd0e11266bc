/*
 * Handles the page's track commands on the bridge host: adding an audio track, and setting one
 * named property of an existing track, which is found by the "id" argument.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"

namespace vesk
{
juce::var BridgeHost::trackAdd (const juce::var& args)
{
    document.addTrack (args::text (args, "name"), "audio"); // raises the revision itself
    // The engine is given the whole document at once, since this path does not go through
    // documentEdited.
    engine.applyDocument (document);
    return okReply ("Track added");
}

juce::var BridgeHost::trackSet (const juce::var& args)
{
    auto* track = document.findTrack (args::text (args, "id"));
    if (track == nullptr)
        return errorReply ("no such track");

    const auto prop = args::text (args, "prop");
    if (prop == "mute")
        track->mute = args::truth (args, "value");
    else if (prop == "solo")
        track->solo = args::truth (args, "value");
    else if (prop == "arm")
        track->recordArm = args::truth (args, "value");
    else if (prop == "volumeDb")
        track->volumeDb = args::singleNumber (args, "value");
    else if (prop == "pan")
        track->pan = args::singleNumber (args, "value");
    else if (prop == "name")
        track->name = args::text (args, "value");
    else if (prop == "hue")
        track->hue = juce::jlimit (0, 6, args::integer (args, "value"));
    else
        return errorReply ("unknown property " + prop);

    // Only a recognised property reaches this; a missing track or an unknown property returns
    // earlier and leaves the document untouched.
    documentEdited();
    return okReply ({});
}
} // namespace vesk
