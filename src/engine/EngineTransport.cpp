/*
 * Drives the edit's transport for the host: starting, stopping, seeking and looping, plus a
 * delayed check after each play that the transport really advances. play() bumps playGeneration
 * and schedules verifyPlaybackStarted. Its callback runs checkPlayback only if no stop or play has
 * bumped the generation since. A stall is retried by reallocating the playback context, at most
 * twice per play. stopRequestedByApp, set by play and stop, lets checkPlayback skip app stops and
 * lets changeListenerCallback tell app stops from engine ones when it logs a falling edge.
 */
#include "audio/GraphPlayer.h"
#include "engine/EngineHost.h"
#include "platform/Trace.h"

namespace vesk
{
namespace
{
constexpr int verifyDelayMs = 350;
constexpr double stallThresholdSeconds = 0.05;
constexpr int maxStallAttempts = 2;
constexpr double minimumLoopSeconds = 0.05;

const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");
} // namespace

void EngineHost::play()
{
    // Bumped first so that any check still pending from an earlier play or stop becomes stale.
    ++playGeneration;
    stopRequestedByApp = false;
    playIsRecording = false;
    playStartMs = juce::Time::getMillisecondCounterHiRes();
    trace ("PLAY: " + describePendingJobs());
    warmUpActive = false;
    // Remembered so that a later stop can return here when returnToStartOnStop is set.
    playStartPosition = getPosition();
    hasPlayStart = true;
    auto& transport = edit->getTransport();
    transport.ensureContextAllocated (false);
    transport.play (false);
    // Each play gets a fresh budget of recovery attempts. checkPlayback's own restarts call the
    // transport directly, so they keep counting.
    stallAttempts = 0;
    verifyPlaybackStarted();
}

void EngineHost::stop()
{
    ++playGeneration;
    stopRequestedByApp = true;
    edit->getTransport().stop (false, false, true);
    // Clearing hasPlayStart makes the jump happen once; a second stop leaves the position alone.
    if (returnToStartOnStop && hasPlayStart)
    {
        setPosition (playStartPosition);
        hasPlayStart = false;
    }
}

void EngineHost::playFrom (double seconds)
{
    // play() dereferences edit without a check, so this guard is the only null protection on this
    // path.
    if (edit == nullptr)
        return;
    setPosition (seconds);
    play();
}

void EngineHost::setPosition (double seconds)
{
    // Negative times are clamped, so -1.5 goes to 0.
    edit->getTransport().setPosition (seconds > 0.0 ? seconds : 0.0);
}

double EngineHost::getPosition() const
{
    return edit->getTransport().getPosition();
}

bool EngineHost::isPlaying() const
{
    return edit->getTransport().isPlaying();
}

bool EngineHost::isRecording() const
{
    return edit != nullptr && edit->getTransport().isRecording();
}

void EngineHost::setLoop (double a, double b)
{
    if (edit == nullptr)
        return;
    // The argument order does not matter and start is clamped at zero: (4, 2) gives 2..4, (3, 3)
    // gives 3..3.05 through the minimum length, and (-1, -2) gives 0..0.05. Looping is always
    // switched on.
    const auto start = std::max (0.0, std::min (a, b));
    const auto end = std::max (std::max (a, b), start + minimumLoopSeconds);
    auto& transport = edit->getTransport();
    transport.setLoopRange ({start, end});
    transport.setLooping (true);
    trace ("loop: " + juce::String (start, 3) + " .. " + juce::String (end, 3) + "s (on)");
}

void EngineHost::setLoopEnabled (bool on)
{
    if (edit == nullptr)
        return;
    edit->getTransport().setLooping (on);
    trace (juce::String ("loop: ") + (on ? "on" : "off"));
}

void EngineHost::clearLoop()
{
    if (edit == nullptr)
        return;
    // Only looping is switched off and the range stays, so setLoopEnabled (true) brings the same
    // loop back.
    edit->getTransport().setLooping (false);
    trace ("loop: cleared");
}

std::pair<double, double> EngineHost::getLoopRange() const
{
    if (edit == nullptr)
        return {0.0, 0.0};
    const auto range = edit->getTransport().getLoopRange();
    // Returned in order even if the transport holds the ends reversed; with no edit it is 0..0.
    return {std::min (range.getStart(), range.getEnd()), std::max (range.getStart(), range.getEnd())};
}

double EngineHost::secondsToBeats (double seconds) const
{
    return edit->getTempoSequence().timeToBeats (seconds);
}

double EngineHost::beatsToSeconds (double beats) const
{
    return edit->getTempoSequence().beatsToTime (beats);
}

// The rate at which the transport counts samples played.
double EngineHost::transportSampleRate() const
{
    // The device rate comes first, then the host's rate, then 48000, so checkPlayback never
    // divides by zero.
    if (auto* player = edit->getPlayer())
        if (player->getDeviceSampleRate() > 0.0)
            return player->getDeviceSampleRate();
    const auto rate = getSampleRate();
    return rate > 0.0 ? rate : 48000.0;
}

void EngineHost::verifyPlaybackStarted()
{
    if (edit == nullptr)
        return;
    // Position and sample count are captured by value now and compared after the delay.
    const auto notedPosition = getPosition();
    const auto notedSamples = edit->getTransport().getSamplesPlayed();
    // A stop or another play or record since makes the check stale: it then does nothing.
    callAfterDelay (verifyDelayMs,
                    [this, token = alive, generation = playGeneration, notedPosition, notedSamples]
                    {
                        // The alive token keeps the callback from touching a host that is gone
                        // when the delay ends.
                        if (*token && generation == playGeneration)
                            checkPlayback (notedPosition, notedSamples);
                    });
}

// Progress is the monotonic samples-played count, so a loop wrapping back cannot look like a stall.
void EngineHost::checkPlayback (double notedPosition, juce::int64 notedSamples)
{
    if (edit == nullptr)
        return;
    auto& transport = edit->getTransport();
    // A transport that has stopped, an app stop or an active warm-up ends the check with no
    // action.
    if (! transport.isPlaying() || stopRequestedByApp || warmUpActive)
        return;
    // At 48000 Hz, 2400 samples give 0.05 s, which is not above the threshold and counts as a
    // stall; 4800 samples give 0.1 s and pass.
    const auto advancedSeconds = (double) (transport.getSamplesPlayed() - notedSamples) / transportSampleRate();
    if (advancedSeconds > stallThresholdSeconds)
        return;

    // With a limit of two, the third stalled check gives up; only play() resets the count.
    if (stallAttempts >= maxStallAttempts)
    {
        trace ("PLAY STALL: still not advancing after 2 recovery attempts " + emDash + " giving up");
        return;
    }
    ++stallAttempts;
    trace ("PLAY STALL DETECTED: rolling but position static at " + juce::String (notedPosition, 3) + "s " + emDash
           + " reallocating playback context (attempt " + juce::String (stallAttempts) + ")");
    // Stop, reallocate with true, return to the noted position, play again, then schedule another
    // check. Calling the transport directly leaves playGeneration and stallAttempts as they are.
    transport.stop (false, false, true);
    transport.ensureContextAllocated (true);
    transport.setPosition (notedPosition);
    transport.play (false);
    verifyPlaybackStarted();
}

void EngineHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (edit == nullptr)
        return;
    const auto playing = edit->getTransport().isPlaying();
    // Only the falling edge from playing to stopped is logged.
    if (wasPlaying && ! playing)
    {
        // playStartMs stays zero until play() has run once.
        const auto duration =
            playStartMs > 0.0
                ? juce::String ((juce::int64) (juce::Time::getMillisecondCounterHiRes() - playStartMs)) + "ms"
                : juce::String ("an unknown duration (play was never requested this run)");
        trace (juce::String ("TRANSPORT STOP: ") + (stopRequestedByApp ? "app-requested" : "ENGINE-INITIATED")
               + " after " + duration + (playIsRecording ? " of recording, " : " of play, ") + describePendingJobs());
    }
    wasPlaying = playing;
}
} // namespace vesk
