/*
 * Starts, stops and reads the host's real-time monitor, which is created on the first start and
 * reads the engine's CPU usage.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"

namespace vesk
{
namespace
{
constexpr int defaultIntervalMs = 16;

// A method-valued property is not an argument.
int requestedInterval (const juce::var& args)
{
    // Non-object args, a missing key or a method value all give 16 ms; any other value goes to
    // args::integer as it is.
    if (! args.isObject() || ! args::has (args, "intervalMs") || args.getProperty ("intervalMs", {}).isMethod())
        return defaultIntervalMs;
    return args::integer (args, "intervalMs");
}
} // namespace

juce::var BridgeHost::rtStart (const juce::var& args)
{
    const auto interval = requestedInterval (args);
    // Created once and reused; later starts only restart it with the new interval.
    if (rtMonitor == nullptr)
        rtMonitor = std::make_unique<RtMonitor> ([this] { return (float) engine.getCpuUsage(); });
    rtMonitor->start (interval);
    return okReply ("rt monitor started at " + juce::String (interval) + "ms");
}

juce::var BridgeHost::rtStop()
{
    // Stopping keeps the monitor, so rtReport can still read it afterwards.
    if (rtMonitor != nullptr)
        rtMonitor->stopTimer();
    return okReply ("rt monitor stopped");
}

juce::var BridgeHost::rtReport()
{
    if (rtMonitor == nullptr)
        return errorReply ("rt monitor has never been started; call rt.start first");
    return rtMonitor->report();
}
} // namespace vesk
