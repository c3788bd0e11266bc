/*
 * Tests transport behaviour through EngineHost. They cover stop with and without return to the
 * play start, position clamping, how loop ranges are ordered, clamped and given a minimum length,
 * and play-stall detection. Stall tests pause a null device's clock so the position stops
 * advancing. They then expect two recovery attempts and a final give-up line, with playback left
 * running. Tests drive the message loop with the support waits and check the trace lines captured
 * meanwhile.
 */
#include "EngineTestSupport.h"
#include "support/NullDeviceWaits.h"

using vesk::Engine;
using vesk::EngineHost;
using namespace vesk::test;

namespace
{
// The separator character that stall trace lines place between their parts.
const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x94");

// Milliseconds of play named by an app-requested stop line, or -1.
int stopLineMilliseconds (const juce::String& line)
{
    // Parses an app-requested stop line. For example, "TRANSPORT STOP: app-requested after 250ms
    // of play, jobs=0" gives 250. Any other line gives -1.
    const juce::String head = "TRANSPORT STOP: app-requested after ";
    if (! line.startsWith (head) || ! line.endsWith ("ms of play, jobs=0"))
        return -1;
    return line.fromFirstOccurrenceOf (head, false, false).upToFirstOccurrenceOf ("ms", false, false).getIntValue();
}
} // namespace

TEST (EngineTransport, StopReturnsToThePlayStartOnlyWhenAsked)
{
    EngineHost host (Engine::Devices::nullDevice);
    // Runs one stop first, so the warm-up's trace lines fall before the capture below.
    host.stop(); // the warm-up
    dispatchPending();
    for (const bool returnToStart : {true, false})
    {
        host.setReturnToStartOnStop (returnToStart);
        host.setPosition (1.0);
        const TraceCapture capture;
        const auto playedAt = juce::Time::getMillisecondCounterHiRes();
        host.play();
        // Waits up to 10000 for the null device to carry the position past 1.2 s.
        ASSERT_TRUE (runMessageLoop (10000, [&] { return host.getPosition() > 1.2; })) << "the null device plays";
        const auto stoppedAt = host.getPosition();
        const auto playedMs = juce::Time::getMillisecondCounterHiRes() - playedAt;
        host.stop();
        ASSERT_TRUE (pumpUntilTraced (capture, "TRANSPORT STOP"));
        EXPECT_FALSE (host.isPlaying());
        if (returnToStart)
            EXPECT_EQ (host.getPosition(), 1.0);
        else
            EXPECT_NEAR (host.getPosition(), stoppedAt, 0.05);

        const auto lines = capture.lines();
        EXPECT_EQ (linesStartingWith (lines, "PLAY"), juce::StringArray ("PLAY: jobs=0")) << capture.text();
        const auto stops = linesStartingWith (lines, "TRANSPORT STOP");
        ASSERT_EQ (stops.size(), 1) << capture.text();
        // The reported duration must match the measured wall-clock play time within 100 ms.
        EXPECT_NEAR (stopLineMilliseconds (stops[0]), playedMs, 100) << stops[0];
    }
}

TEST (EngineTransport, PositionsLoopsAndBeats)
{
    EngineHost host (Engine::Devices::none);
    // A negative position is clamped to 0.
    host.setPosition (-4.0);
    EXPECT_EQ (host.getPosition(), 0.0);
    // The default tempo is 120 BPM, so 8 beats is 4 s.
    EXPECT_DOUBLE_EQ (host.beatsToSeconds (8.0), 4.0);
    EXPECT_DOUBLE_EQ (host.secondsToBeats (1.5), 3.0);

    struct Case
    {
        double a, b, start, end;
        const char* line;
    };
    // setLoop orders its ends, clamps negatives to 0 and gives the loop at least 0.05 s. So (5, 2)
    // becomes 2..5, (-1, -0.5) becomes 0..0.05, and (3, 3) becomes 3..3.05.
    const Case cases[] = {
        {1.0, 3.5, 1.0, 3.5, "loop: 1.000 .. 3.500s (on)"},
        {5.0, 2.0, 2.0, 5.0, "loop: 2.000 .. 5.000s (on)"},
        {-1.0, -0.5, 0.0, 0.05, "loop: 0.000 .. 0.050s (on)"},
        {3.0, 3.0, 3.0, 3.05, "loop: 3.000 .. 3.050s (on)"},
    };
    for (auto& c : cases)
    {
        host.clearLoop();
        const TraceCapture capture;
        host.setLoop (c.a, c.b);
        EXPECT_EQ (capture.lines(), juce::StringArray (c.line));
        EXPECT_NEAR (host.getLoopRange().first, c.start, 1e-12);
        EXPECT_NEAR (host.getLoopRange().second, c.end, 1e-12);
        EXPECT_TRUE (host.getEdit().getTransport().isLooping());
    }

    const TraceCapture capture;
    host.setLoopEnabled (false);
    host.setLoopEnabled (true);
    host.clearLoop();
    EXPECT_EQ (capture.lines(), juce::StringArray ({"loop: off", "loop: on", "loop: cleared"}));
    EXPECT_FALSE (host.getEdit().getTransport().isLooping());
    // clearLoop turns looping off but keeps the last points, 3.05 from the final case.
    EXPECT_NEAR (host.getLoopRange().second, 3.05, 1e-12) << "points are kept";

    vesk::Document document;
    document.bpm = 90.0;
    host.applyDocument (document);
    // At 90 BPM, 3 beats is 2 s.
    EXPECT_DOUBLE_EQ (host.beatsToSeconds (3.0), 2.0);
}

TEST (EngineTransport, AShortLoopIsNotMistakenForAStall)
{
    EngineHost host (Engine::Devices::nullDevice);
    // A 50 ms loop keeps returning to the start, which can look like a static position.
    host.setLoop (0.0, 0.05);
    const TraceCapture capture;
    host.play();
    runMessageLoop (500);
    EXPECT_TRUE (host.isPlaying());
    EXPECT_LT (host.getPosition(), 0.051);
    EXPECT_EQ (countLinesStartingWith (capture.lines(), "PLAY STALL"), 0) << capture.text();
}

TEST (EngineTransport, AStalledPlayIsRecoveredTwiceThenGivenUp)
{
    EngineHost host (Engine::Devices::nullDevice);
    auto* device = host.getEngine().getDeviceManager().getNullDevice();
    ASSERT_NE (device, nullptr) << host.getEngine().getDeviceError() << " / " << host.getOutputDeviceName();
    // With the clock paused, the position stays at 1.25 while the transport is rolling.
    device->setClockPaused (true);

    host.setPosition (1.25);
    const TraceCapture capture;
    host.play();
    ASSERT_TRUE (pumpUntilTraced (capture, "PLAY STALL:")) << capture.text();
    dispatchPending();
    const juce::StringArray expected{"PLAY STALL DETECTED: rolling but position static at 1.250s " + dash
                                         + " reallocating playback context (attempt 1)",
                                     "PLAY STALL DETECTED: rolling but position static at 1.250s " + dash
                                         + " reallocating playback context (attempt 2)",
                                     "PLAY STALL: still not advancing after 2 recovery attempts " + dash
                                         + " giving up"};
    EXPECT_EQ (linesStartingWith (capture.lines(), "PLAY STALL"), expected) << capture.text();
    EXPECT_EQ (countLinesStartingWith (capture.lines(), "TRANSPORT STOP"), 0) << "recoveries are not stops";
    // After giving up, playback is not stopped.
    EXPECT_TRUE (host.isPlaying()) << "left as it is";

    // A transport that moves again after the first recovery gives only the first line.
    host.stop();
    const TraceCapture second;
    host.play();
    ASSERT_TRUE (pumpUntilTraced (second, "PLAY STALL DETECTED")) << second.text();
    // Unpausing after the first detection lets the position move, so no second attempt and no
    // give-up line follow.
    device->setClockPaused (false);
    runMessageLoop (800);
    EXPECT_EQ (countLinesStartingWith (second.lines(), "PLAY STALL DETECTED"), 1) << second.text();
    EXPECT_EQ (countLinesStartingWith (second.lines(), "PLAY STALL:"), 0) << second.text();

    // A stop within 350 ms of play keeps the check silent.
    device->setClockPaused (true);
    const TraceCapture third;
    host.play();
    runMessageLoop (100);
    host.stop();
    // The wait outlasts the check's window, so any stall line would have been traced by now.
    runMessageLoop (400);
    EXPECT_EQ (countLinesStartingWith (third.lines(), "PLAY STALL"), 0) << third.text();
}

TEST (EngineTransport, AStopNobodyAskedForIsReportedAsEngineInitiated)
{
    EngineHost host (Engine::Devices::nullDevice);
    host.play();
    // Waits for four processed blocks so playback is really running before the device is closed.
    ASSERT_TRUE (pumpUntilBlocks (host.getEngine().getDeviceManager().getNullDevice(), 4));
    const TraceCapture capture;
    // Closing the devices stops the transport without a request from the app, so the stop is
    // reported as engine-initiated.
    host.getEngine().getDeviceManager().closeDevices();
    ASSERT_TRUE (pumpUntilTraced (capture, "TRANSPORT STOP"));
    dispatchPending();
    const auto stops = linesStartingWith (capture.lines(), "TRANSPORT STOP");
    ASSERT_EQ (stops.size(), 1) << capture.text();
    EXPECT_TRUE (stops[0].startsWith ("TRANSPORT STOP: ENGINE-INITIATED after ")) << stops[0];
    EXPECT_TRUE (stops[0].endsWith ("ms of play, jobs=0")) << stops[0];
}
