#include "EngineTestSupport.h"
#include "support/NullDeviceWaits.h"

#include <atomic>

using vesk::Engine;
using vesk::EngineHost;
using namespace vesk::test;

namespace
{
// A background job that runs until it is asked to stop.
class WaitingJob : public juce::ThreadPoolJob
{
public:
    explicit WaitingJob (std::atomic<bool>& runningFlag) : juce::ThreadPoolJob ("Peaks"), running (runningFlag) {}
    JobStatus runJob() override
    {
        running = true;
        while (! shouldExit())
            juce::Thread::sleep (2);
        running = false;
        return jobHasFinished;
    }

private:
    std::atomic<bool>& running;
};
} // namespace

TEST (EngineHostLifecycle, WithoutDeviceAnswersDefaultsAndEndsTheWarmUpAfterTwoAndAHalfSeconds)
{
    const TraceCapture capture;
    // A host destroyed at once: its pending warm-up callback must do nothing later.
    std::make_unique<EngineHost> (Engine::Devices::none).reset();

    const auto createdAt = juce::Time::getMillisecondCounterHiRes();
    EngineHost host (Engine::Devices::none);
    EXPECT_EQ (host.getSampleRate(), 44100.0);
    EXPECT_EQ (host.getBlockSize(), 256);
    EXPECT_EQ (host.getOutputDeviceName(), "<none>");
    EXPECT_EQ (host.getCpuUsage(), 0.0);
    EXPECT_EQ (host.describePendingJobs(), "jobs=0");

    ASSERT_TRUE (pumpUntilTraced (capture, "device warm-up complete"));
    // The framework's timer counts its first period from the timer thread's last wake, which may
    // be up to 400 ms before the timer started (100 ms of sleep, 300 ms waiting on this thread).
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - createdAt, 2100.0) << "not before 2.5 s";
    dispatchPending();
    const auto lines = capture.lines();
    EXPECT_EQ (countLinesStartingWith (lines, "device warm-up complete (2.5s stream held)"), 1) << capture.text();
    EXPECT_EQ (countLinesStartingWith (lines, "TRANSPORT STOP"), 0) << capture.text();
    EXPECT_FALSE (host.isPlaying());
}

// The warm-up holds the stream with the transport at rest: the session is not heard, and what the
// user does meanwhile takes effect at once and outlives the warm-up.
TEST (EngineHostLifecycle, TheWarmUpIsSilentAndYieldsToPlayAndSeek)
{
    {
        EngineHost host (Engine::Devices::nullDevice);
        const auto* device = host.getEngine().getDeviceManager().getNullDevice();
        ASSERT_TRUE (pumpUntilBlocks (device, 8)) << "the stream runs during the warm-up";
        EXPECT_FALSE (host.isPlaying());
        EXPECT_EQ (host.getEdit().getTransport().getSamplesPlayed(), 0) << "nothing of the session played";

        host.setPosition (3.0);
        const TraceCapture capture;
        ASSERT_TRUE (pumpUntilTraced (capture, "device warm-up complete"));
        dispatchPending();
        EXPECT_FALSE (host.isPlaying());
        EXPECT_DOUBLE_EQ (host.getPosition(), 3.0) << "a seek during the warm-up stays";
        EXPECT_EQ (countLinesStartingWith (capture.lines(), "TRANSPORT STOP"), 0) << capture.text();
    }
    {
        EngineHost host (Engine::Devices::nullDevice);
        const TraceCapture capture;
        ASSERT_FALSE (host.isPlaying()) << "a play button reads the transport as stopped";
        host.setPosition (1.0);
        host.play();
        EXPECT_TRUE (host.isPlaying());
        runMessageLoop (2800);
        EXPECT_TRUE (host.isPlaying()) << "the warm-up's end does not stop a play";
        EXPECT_GT (host.getPosition(), 2.5) << "the play runs on from where it started";
        const auto lines = capture.lines();
        EXPECT_EQ (countLinesStartingWith (lines, "device warm-up complete"), 0);
        EXPECT_EQ (countLinesStartingWith (lines, "PLAY STALL"), 0) << capture.text();
        EXPECT_EQ (countLinesStartingWith (lines, "TRANSPORT STOP"), 0) << capture.text();
    }
}

TEST (EngineHostLifecycle, ShutdownWritesItsStepsInOrder)
{
    auto host = std::make_unique<EngineHost> (Engine::Devices::nullDevice);
    std::atomic<bool> running{false};
    host->getEngine().getBackgroundJobManager().addJob (new WaitingJob (running));
    ASSERT_TRUE (runMessageLoop (2000, [&] { return running.load(); }));
    EXPECT_EQ (host->describePendingJobs(), "jobs=1 [Peaks]");

    const TraceCapture capture;
    host.reset();
    // The step lines, with the pending job named inside the engine's step, before "jobs".
    const auto lines = capture.lines();
    ASSERT_EQ (lines.size(), 8) << capture.text();
    const char* expected[] = {"editors", "transport", nullptr, "jobs", "files", "edit", "engine"};
    for (int i = 0; i < 7; ++i)
    {
        const auto line = lines[i];
        if (expected[i] == nullptr)
        {
            EXPECT_EQ (line, "  shutdown/pending job: Peaks");
            continue;
        }
        EXPECT_TRUE (line.startsWith (juce::String ("  shutdown/") + expected[i] + " ")) << line;
        EXPECT_TRUE (line.endsWith ("ms")) << line;
        EXPECT_TRUE (line.fromLastOccurrenceOf (" ", false, false).dropLastCharacters (2).containsOnly ("0123456789"));
    }
    EXPECT_TRUE (lines[7].startsWith ("engine shutdown took ")) << lines[7];
    EXPECT_TRUE (lines[7].endsWith ("ms"));
    EXPECT_FALSE (running) << "the job was stopped";

    // Without a pending job: the seven lines alone.
    auto second = std::make_unique<EngineHost> (Engine::Devices::none);
    const TraceCapture secondCapture;
    second.reset();
    EXPECT_EQ (secondCapture.lines().size(), 7) << secondCapture.text();
}
