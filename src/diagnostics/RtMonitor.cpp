/*
 * Records how late timer callbacks arrive against the requested interval and samples the optional
 * CPU-load source on each one. start resets the figures and the clock, tick folds one callback
 * time into them, and report copies them into a var object.
 */
#include "diagnostics/RtMonitor.h"

namespace vesk
{
namespace
{
constexpr float overrunLoad = 0.95f;
} // namespace

RtMonitor::RtMonitor (std::function<float()> cpuSource) : cpuLoad (std::move (cpuSource)) {}

RtMonitor::~RtMonitor()
{
    stopTimer();
    cpuLoad = nullptr;
}

void RtMonitor::start (int requestedIntervalMs)
{
    // Zero, negative and 1 ms requests all run at 1 ms.
    intervalMs = requestedIntervalMs >= 2 ? requestedIntervalMs : 1;
    maxStallMs = 0.0;
    // A large starting value, so the first elapsed time becomes the minimum.
    minElapsedMs = 1.0e12;
    maxElapsedMs = 0.0;
    samples = 0;
    stallsOver16ms = 0;
    stallsOver50ms = 0;
    stallsOver250ms = 0;
    cpuOverruns = 0;
    peakCpu = 0.0f;
    lastMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (intervalMs);
}

void RtMonitor::timerCallback()
{
    tick (juce::Time::getMillisecondCounterHiRes());
}

void RtMonitor::tick (double nowMs)
{
    const auto elapsed = nowMs - lastMs;
    lastMs = nowMs;
    // Example: at a 16 ms interval, a callback 80 ms after the previous one is 64 ms late and
    // counts in both the 16 ms and the 50 ms tallies, since the thresholds overlap.
    const auto lateness = elapsed - intervalMs;
    minElapsedMs = std::min (minElapsedMs, elapsed);
    maxElapsedMs = std::max (maxElapsedMs, elapsed);

    // The first callback after a start is measured from the start, which is not a full interval.
    if (samples >= 1)
    {
        maxStallMs = std::max (maxStallMs, lateness);
        stallsOver16ms += lateness > 16.0 ? 1 : 0;
        stallsOver50ms += lateness > 50.0 ? 1 : 0;
        stallsOver250ms += lateness > 250.0 ? 1 : 0;
    }
    ++samples;

    if (cpuLoad)
    {
        const auto load = cpuLoad();
        peakCpu = std::max (peakCpu, load);
        // Counted per callback, so a load that stays above 0.95 adds one on every tick.
        cpuOverruns += load > overrunLoad ? 1 : 0;
    }
}

juce::var RtMonitor::report() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("running", isTimerRunning());
    object->setProperty ("intervalMs", intervalMs);
    object->setProperty ("samples", samples);
    object->setProperty ("maxStallMs", maxStallMs);
    // Hides the starting value until at least one full interval has been measured.
    object->setProperty ("minElapsedMs", samples < 2 ? 0.0 : minElapsedMs);
    object->setProperty ("maxElapsedMs", maxElapsedMs);
    object->setProperty ("stallsOver16ms", stallsOver16ms);
    object->setProperty ("stallsOver50ms", stallsOver50ms);
    object->setProperty ("stallsOver250ms", stallsOver250ms);
    object->setProperty ("peakCpu", (double) peakCpu);
    object->setProperty ("cpuOverruns", cpuOverruns);
    return juce::var (object);
}
} // namespace vesk
