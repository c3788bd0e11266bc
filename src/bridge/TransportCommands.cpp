/*
 * Turns the page's transport commands into engine calls. The page speaks in beats, so seek targets
 * and loop bounds are converted to seconds through the engine before they are set, and loop status
 * converts them back. Play works as a toggle, and a stop during recording gathers the takes before
 * replying.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "platform/Trace.h"

#include <cmath>

namespace vesk
{
// Positions from the page are beats; the transport takes seconds, never below 0.
double BridgeHost::seekTarget (const juce::var& args)
{
    const auto seconds = engine.beatsToSeconds (args::number (args, "beats"));
    // A NaN, infinite or negative result falls to 0, so a target of -2 seconds seeks to the very
    // start.
    return std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
}

juce::var BridgeHost::transportPlay()
{
    const bool playing = engine.isPlaying();
    trace (juce::String ("CMD transport.play: ") + (playing ? "isPlaying=1 -> STOP" : "isPlaying=0 -> PLAY"));
    if (! playing)
    {
        engine.play();
        return okReply ({});
    }
    // A stop while recording marks the stop as requested and disarms recording before the engine
    // stops.
    if (engine.isRecording())
    {
        recordStopRequested = true;
        recordArmed = false;
    }
    engine.stop();
    collectEndedRecording(); // the takes join the document before the reply
    return okReply ({});
}

juce::var BridgeHost::transportToStart()
{
    engine.setPosition (0.0);
    return okReply ({});
}

juce::var BridgeHost::transportSeekBeats (const juce::var& args)
{
    engine.setPosition (seekTarget (args));
    return okReply ({});
}

juce::var BridgeHost::transportPlayFrom (const juce::var& args)
{
    engine.setPosition (seekTarget (args));
    engine.play();
    return okReply ({});
}

juce::var BridgeHost::transportSetLoop (const juce::var& args)
{
    // Loop bounds keep their sign, unlike seek targets: only a non-finite conversion becomes 0,
    // and start and end are passed in the order given.
    const auto finiteSeconds = [this] (double beats)
    {
        const auto seconds = engine.beatsToSeconds (beats);
        return std::isfinite (seconds) ? seconds : 0.0;
    };
    const auto end = finiteSeconds (args::number (args, "endBeats"));
    const auto start = finiteSeconds (args::number (args, "startBeats"));
    engine.setLoop (start, end);
    return okReply ({});
}

juce::var BridgeHost::transportToggleLoop()
{
    // Toggles from the transport's current looping state, not from any flag held here.
    engine.setLoopEnabled (! engine.getEdit().getTransport().isLooping());
    return okReply ({});
}

juce::var BridgeHost::transportClearLoop()
{
    engine.clearLoop();
    return okReply ({});
}

juce::var BridgeHost::transportSetReturnOnStop (const juce::var& args)
{
    engine.setReturnToStartOnStop (args::truth (args, "on"));
    return okReply ({});
}

juce::var BridgeHost::transportLoopStatus()
{
    const auto range = engine.getLoopRange();
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("looping", engine.getEdit().getTransport().isLooping());
    // The bounds are reported smallest first, so a range stored as (8 s, 2 s) replies with 2 s as
    // the start and 8 s as the end, each converted back to beats.
    reply->setProperty ("startBeats", engine.secondsToBeats (std::min (range.first, range.second)));
    reply->setProperty ("endBeats", engine.secondsToBeats (std::max (range.first, range.second)));
    reply->setProperty ("returnOnStop", engine.getReturnToStartOnStop());
    return juce::var (reply);
}
} // namespace vesk
