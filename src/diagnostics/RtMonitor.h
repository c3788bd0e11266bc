#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace vesk
{
// Measures, on request, how punctually the message thread delivers timer callbacks and how often
// the engine's CPU load passes 95 %. Message thread only; changes nothing it watches.
class RtMonitor : public juce::Timer
{
public:
    explicit RtMonitor (std::function<float()> cpuSource);
    ~RtMonitor() override;

    // Resets every figure and (re)starts the timer; intervals below 2 ms run at 1 ms.
    void start (int requestedIntervalMs);
    void timerCallback() override;
    // One callback at the given time of the high-resolution millisecond counter.
    void tick (double nowMs);
    // {"running", "intervalMs", "samples", "maxStallMs", "minElapsedMs", "maxElapsedMs",
    //  "stallsOver16ms", "stallsOver50ms", "stallsOver250ms", "peakCpu", "cpuOverruns"}.
    juce::var report() const;

    int getIntervalMs() const { return intervalMs; }

private:
    std::function<float()> cpuLoad;
    int intervalMs = 16;
    double lastMs = 0.0;
    double maxStallMs = 0.0;
    double minElapsedMs = 1.0e12;
    double maxElapsedMs = 0.0;
    int samples = 0;
    int stallsOver16ms = 0;
    int stallsOver50ms = 0;
    int stallsOver250ms = 0;
    int cpuOverruns = 0;
    float peakCpu = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (RtMonitor)
};
} // namespace vesk
