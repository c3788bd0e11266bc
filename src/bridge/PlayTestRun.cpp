/*
 * Runs a play test when the environment names a play test mode. Scheduling posts runPlayTest to
 * the message thread, which waits three seconds before beginPlayTest starts the transport, unless
 * the mode is "2", and hands PlayTestWatch live probes of the engine. When the watch finishes, it
 * is released asynchronously and the application quits shortly after. SafePointers skip each step
 * once the host is gone.
 */
#include "bridge/BridgeHost.h"
#include "platform/Trace.h"

namespace vesk
{
namespace
{
constexpr int playTestDelayMs = 3000;
constexpr int quitAfterVerdictMs = 250;
} // namespace

void BridgeHost::schedulePlayTestFromEnvironment()
{
    if (playTestModeFromEnvironment().isEmpty())
        return;
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<BridgeHost> (this)]
        {
            if (safe != nullptr)
                safe->runPlayTest();
        });
}

void BridgeHost::runPlayTest()
{
    playTestRunning = true;
    juce::Timer::callAfterDelay (playTestDelayMs,
                                 [safe = juce::Component::SafePointer<BridgeHost> (this)]
                                 {
                                     if (safe != nullptr)
                                         safe->beginPlayTest();
                                 });
}

void BridgeHost::beginPlayTest()
{
    const auto startPosition = engine.getPosition();
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    // Mode "2" leaves the transport stopped, so the watch sees no movement.
    if (playTestModeFromEnvironment() != "2")
    {
        runCommand ("transport.play", {});
        pushDocumentChanged();
    }
    else
    {
        trace ("PLAYTEST: negative control, deliberately not starting the transport");
    }

    // Each probe reads the engine live whenever the watch calls it.
    PlayTestProbe probe{[this] { return engine.getPosition(); }, [this] { return engine.isPlaying(); },
                        [this] { return engine.describePendingJobs(); }};
    const auto finished = [safe = juce::Component::SafePointer<BridgeHost> (this)]
    {
        // The watch is released after its own callback has returned.
        juce::MessageManager::callAsync (
            [safe]
            {
                if (safe != nullptr)
                    safe->playTestWatch.reset();
            });
        // The quit is scheduled whether or not the host still exists.
        juce::Timer::callAfterDelay (quitAfterVerdictMs, [] { juce::JUCEApplicationBase::quit(); });
    };
    playTestWatch = std::make_unique<PlayTestWatch> (std::move (probe), startPosition, startMs, finished);
    playTestWatch->begin();
}
} // namespace vesk
