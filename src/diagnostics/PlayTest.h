#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace vesk
{
// What the play test reads of the transport.
struct PlayTestProbe
{
    std::function<double()> position; // seconds
    std::function<bool()> playing;
    std::function<juce::String()> pendingJobs;
};

// Watches the transport after Play every 25 ms and writes one verdict line to the trace log, then
// calls finished once. Message thread only.
class PlayTestWatch : public juce::Timer
{
public:
    PlayTestWatch (PlayTestProbe probe, double startPositionSeconds, double startMs, std::function<void()> finished);
    ~PlayTestWatch() override;

    void begin();
    void timerCallback() override;
    // One observation at the given time of the high-resolution millisecond counter.
    void observe (double nowMs);

private:
    void finish (const juce::String& verdict);

    PlayTestProbe probe;
    double startPositionSeconds;
    double startMs;
    bool started = false;
    bool done = false;
    double startLatencyMs = 0.0;
    double lastPositionSeconds;
    double lastAdvanceMs = 0.0;
    std::function<void()> finished;

    JUCE_DECLARE_NON_COPYABLE (PlayTestWatch)
};

// "1" runs the play test, "2" its negative control; anything else (or nothing) is no play test.
juce::String playTestModeFromEnvironment();
} // namespace vesk
