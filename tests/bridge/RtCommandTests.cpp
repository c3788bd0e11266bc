/*
 * Checks the rt.start, rt.stop and rt.report commands through the host's dispatcher. Until a first
 * start, report answers with an error, and stop still replies. Each start echoes the interval it
 * was asked for, while report shows the interval in use. The monitor gathers samples while it runs
 * and keeps its count after a stop.
 */
#include "BridgeTestSupport.h"

namespace vesk
{
namespace
{
using test::BridgeHostTest;

TEST_F (BridgeHostTest, RtCommandsStartStopAndReport)
{
    const auto neverStarted = "rt monitor has never been started; call rt.start first";
    EXPECT_EQ (run ("rt.report").getProperty ("error", {}).toString(), neverStarted);
    EXPECT_EQ (run ("rt.stop").getProperty ("message", {}).toString(), "rt monitor stopped");
    EXPECT_EQ (run ("rt.report").getProperty ("error", {}).toString(), neverStarted);

    struct Case
    {
        juce::var args;
        const char* message;
        int interval;
    };
    // The report shows the interval actually used. 0 and -5 are echoed but run at 1. The text "20"
    // is read as 20, and 7.9 is cut to 7. Arguments that are not an object, and missing arguments,
    // fall back to 16.
    const std::vector<Case> cases{
        {{}, "rt monitor started at 16ms", 16},
        {object ({{"intervalMs", 0}}), "rt monitor started at 0ms", 1},
        {object ({{"intervalMs", -5}}), "rt monitor started at -5ms", 1},
        {object ({{"intervalMs", "20"}}), "rt monitor started at 20ms", 20},
        {object ({{"intervalMs", 7.9}}), "rt monitor started at 7ms", 7},
        {juce::var (5), "rt monitor started at 16ms", 16},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (run ("rt.start", c.args).getProperty ("message", {}).toString(), c.message);
        const auto report = run ("rt.report");
        // A report reply carries no "ok" property, unlike the start and stop replies.
        EXPECT_FALSE (report.hasProperty ("ok"));
        EXPECT_TRUE ((bool) report.getProperty ("running", false));
        EXPECT_EQ ((int) report.getProperty ("intervalMs", 0), c.interval) << c.message;
    }

    // Waits up to 10000 for the monitor to record at least one sample before stopping it.
    EXPECT_TRUE (test::pumpUntil ([&] { return (int) run ("rt.report").getProperty ("samples", 0) > 0; }, 10000));
    run ("rt.stop");
    const auto stopped = run ("rt.report");
    EXPECT_FALSE ((bool) stopped.getProperty ("running", true));
    EXPECT_GT ((int) stopped.getProperty ("samples", 0), 0);
}
} // namespace
} // namespace vesk
