/*
 * Checks RtMonitor's figures in two ways: by calling tick with chosen times, so that lateness, the
 * elapsed minimum and maximum, the stall buckets and the peak load can be traced exactly, and by
 * letting its own timer run under the message loop. The load function given at construction is
 * read on each tick. The first test therefore changes a captured float between ticks to feed it
 * chosen loads.
 */
#include "diagnostics/RtMonitor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
// Reads a numeric report property. A missing key reads as -1, which no expected figure here
// equals, so a missing key fails the check instead of passing as zero.
double figure (const juce::var& report, const char* key)
{
    return (double) report.getProperty (key, -1);
}

TEST (RtMonitor, CountsLatenessFromTheSecondCallback)
{
    float load = 0.0f;
    RtMonitor monitor ([&load] { return load; });
    monitor.start (10);
    const auto fresh = monitor.report();
    // A fresh start reports running, its interval and zeroed figures, in a fixed key order.
    EXPECT_EQ (juce::JSON::toString (fresh, true),
               R"({"running": true, "intervalMs": 10, "samples": 0, "maxStallMs": 0.0, "minElapsedMs": 0.0, )"
               R"("maxElapsedMs": 0.0, "stallsOver16ms": 0, "stallsOver50ms": 0, "stallsOver250ms": 0, )"
               R"("peakCpu": 0.0, "cpuOverruns": 0})");

    // Whatever the start time, the first callback counts no stall and no minimum yet.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    monitor.tick (start + 400.0);
    auto report = monitor.report();
    EXPECT_EQ (figure (report, "samples"), 1);
    // The first tick's elapsed time is counted from start, about 400 ms here. The tolerance covers
    // the time spent between start and reading the clock.
    EXPECT_NEAR (figure (report, "maxElapsedMs"), 400.0, 50.0);
    EXPECT_EQ (figure (report, "minElapsedMs"), 0.0);
    EXPECT_EQ (figure (report, "stallsOver16ms"), 0);

    // Lateness of 300 counts in every bucket; exactly 16 in none; early counts nowhere.
    auto now = start + 400.0;
    load = 0.95f;
    // With the 10 ms interval, the gaps of 310, 26 and 4 ms are 300 ms late, exactly 16 ms late
    // and 6 ms early. That gives the bucket counts, the 300 ms maximum stall and the 4 ms minimum
    // checked below.
    monitor.tick (now += 310.0);
    load = 0.96f;
    monitor.tick (now += 26.0);
    load = 0.5f;
    monitor.tick (now += 4.0);
    report = monitor.report();
    EXPECT_EQ (figure (report, "samples"), 4);
    EXPECT_EQ (figure (report, "maxStallMs"), 300.0);
    EXPECT_EQ (figure (report, "stallsOver16ms"), 1);
    EXPECT_EQ (figure (report, "stallsOver50ms"), 1);
    EXPECT_EQ (figure (report, "stallsOver250ms"), 1);
    EXPECT_EQ (figure (report, "minElapsedMs"), 4.0);
    EXPECT_FLOAT_EQ ((float) figure (report, "peakCpu"), 0.96f);
    // Of the loads 0.95, 0.96 and 0.5 read by the last three ticks, exactly one is counted as an
    // overrun, while the peak keeps the highest.
    EXPECT_EQ (figure (report, "cpuOverruns"), 1);

    // A stop keeps the figures; a new start resets them at its own interval.
    monitor.stopTimer();
    EXPECT_FALSE ((bool) monitor.report().getProperty ("running", true));
    EXPECT_EQ (figure (monitor.report(), "samples"), 4);
    monitor.start (0);
    // An interval of 0 is raised to 1 ms.
    EXPECT_EQ (monitor.getIntervalMs(), 1);
    EXPECT_EQ (figure (monitor.report(), "samples"), 0);
    EXPECT_EQ (figure (monitor.report(), "maxStallMs"), 0.0);
}

TEST (RtMonitor, TheTimerFeedsTheFigures)
{
    // An empty load function; the test expects no CPU overruns from it.
    RtMonitor monitor ({});
    monitor.start (5);
    // Timer callbacks only arrive while the message loop is pumped, so the test waits up to ten
    // seconds for three of them.
    EXPECT_TRUE (test::pumpUntil ([&] { return figure (monitor.report(), "samples") >= 3; }, 10000));
    const auto report = monitor.report();
    EXPECT_GE (figure (report, "samples"), 3);
    // A positive minimum shows that the later callbacks measured real, non-zero gaps.
    EXPECT_GT (figure (report, "minElapsedMs"), 0.0);
    EXPECT_EQ (figure (report, "cpuOverruns"), 0);
}
} // namespace
} // namespace vesk
