#include "audio/TransportControl.h"

#include "audio/Edit.h"

namespace vesk
{
TransportControl::TransportControl (Edit& e) : edit (e) {}

TransportControl::~TransportControl()
{
    cancelPendingUpdate();
}

void TransportControl::ensureContextAllocated (bool alwaysReallocate)
{
    edit.allocatePlaybackContext (alwaysReallocate);
}

void TransportControl::freePlaybackContext()
{
    edit.freePlaybackContext();
}

bool TransportControl::isPlaybackContextAllocated() const
{
    return edit.hasPlaybackContext();
}

void TransportControl::play (bool)
{
    ensureContextAllocated (false);
    stoppedByEngine = false;
    stopReason = {};
    if (state.playing.exchange (true))
        return;
    sendChangeMessage();
}

void TransportControl::stop (bool, bool, bool)
{
    if (! state.playing.exchange (false))
        return;
    sendChangeMessage();
}

void TransportControl::setPosition (double seconds)
{
    const auto t = std::isfinite (seconds) ? juce::jmax (0.0, seconds) : 0.0;
    state.position = t;
    state.seekTo = t;
}

double TransportControl::getPosition() const
{
    const auto pending = state.seekTo.load();
    return pending >= 0 ? pending : state.position.load();
}

void TransportControl::setLoopRange (juce::Range<double> range)
{
    const auto start = juce::jmax (0.0, range.getStart());
    state.loopStart = start;
    state.loopEnd = juce::jmax (start, range.getEnd());
}

juce::Range<double> TransportControl::getLoopRange() const
{
    return {state.loopStart.load(), state.loopEnd.load()};
}

void TransportControl::setLooping (bool shouldLoop)
{
    state.looping = shouldLoop;
}

void TransportControl::deviceStopped()
{
    if (state.playing.load())
        triggerAsyncUpdate();
}

void TransportControl::handleAsyncUpdate()
{
    if (! state.playing.exchange (false))
        return;
    stoppedByEngine = true;
    stopReason = "the audio device stopped";
    sendChangeMessage();
}
} // namespace vesk
