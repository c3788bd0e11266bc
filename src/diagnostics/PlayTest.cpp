/*
 * Judges whether the transport starts moving within 4 s of Play and then keeps moving for 5 s,
 * polling position and rolling state through the probe every 25 ms. Each poll goes through
 * observe, which first waits for the position to leave the start position, then watches for a
 * freeze, a stop or the full hold, and passes at most one verdict to finish, which stops the
 * timer, traces it and calls the finished callback.
 */
#include "diagnostics/PlayTest.h"

#include "platform/Trace.h"

namespace vesk
{
namespace
{
constexpr int watchIntervalMs = 25;
constexpr double advanceSeconds = 1.0e-4;
constexpr double startWaitMs = 4000.0;
constexpr double frozenAfterMs = 400.0;
constexpr double holdMs = 5000.0;

// Truncates toward zero, so 1234.9 ms prints as 1234.
juce::String wholeMs (double ms)
{
    return juce::String ((juce::int64) ms);
}
} // namespace

PlayTestWatch::PlayTestWatch (PlayTestProbe probeToUse, double startPosition, double startTimeMs,
                              std::function<void()> onFinished)
    : probe (std::move (probeToUse)), startPositionSeconds (startPosition), startMs (startTimeMs),
      lastPositionSeconds (startPosition), finished (std::move (onFinished))
{
}

PlayTestWatch::~PlayTestWatch()
{
    stopTimer();
}

void PlayTestWatch::begin()
{
    startTimer (watchIntervalMs);
}

void PlayTestWatch::timerCallback()
{
    observe (juce::Time::getMillisecondCounterHiRes());
}

void PlayTestWatch::observe (double nowMs)
{
    if (done)
        return;
    const auto elapsed = nowMs - startMs;
    const auto position = probe.position();
    const bool playing = probe.playing();

    if (! started)
    {
        // A move of more than 0.1 ms of audio counts as started; the time it took is kept so that
        // later figures measure playback only.
        if (position > startPositionSeconds + advanceSeconds)
        {
            started = true;
            startLatencyMs = elapsed;
            lastPositionSeconds = position;
            lastAdvanceMs = nowMs;
            trace ("PLAYTEST started after " + wholeMs (startLatencyMs) + "ms, now holding for " + wholeMs (holdMs)
                   + "ms");
        }
        else if (elapsed > startWaitMs)
        {
            finish (playing ? "PLAYTEST STALLED: rolling but position never moved"
                            : "PLAYTEST NOT-ROLLING: transport never started");
        }
        return;
    }

    if (position > lastPositionSeconds + advanceSeconds)
    {
        lastPositionSeconds = position;
        lastAdvanceMs = nowMs;
    }
    // Example: if the start is seen 300 ms after startMs, the hold is met once elapsed reaches
    // 5300 ms. The freeze test runs first, so a position stuck for over 400 ms is reported as a
    // freeze even when the hold time is also reached.
    const auto played = elapsed - startLatencyMs;
    if (playing && nowMs - lastAdvanceMs > frozenAfterMs)
        finish ("PLAYTEST FROZE: still rolling but position stopped advancing after " + wholeMs (played)
                + "ms of playback");
    else if (playing && played >= holdMs)
        finish ("PLAYTEST SUSTAINED " + wholeMs (holdMs) + "ms (start latency " + wholeMs (startLatencyMs) + "ms)");
    else if (! playing)
        finish ("PLAYTEST STOPPED-EARLY: transport stopped by itself after " + wholeMs (played) + "ms of playback | "
                + probe.pendingJobs());
}

void PlayTestWatch::finish (const juce::String& verdict)
{
    stopTimer();
    done = true;
    trace (verdict);
    // The callback is moved into a local before it runs, so any later finish finds it empty and it
    // is called once.
    if (auto callback = std::exchange (finished, nullptr))
        callback();
}

juce::String playTestModeFromEnvironment()
{
    const auto value = juce::SystemStats::getEnvironmentVariable ("VESK_PLAYTEST", {});
    // Any other value, including an unset variable, gives the empty text.
    return value == "1" || value == "2" ? value : juce::String();
}
} // namespace vesk
