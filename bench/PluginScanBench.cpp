// A plug-in scan through the dispatcher: its whole time and the longest stop of the message
// thread, run in line (the command's handler) and with its work on a worker (as the page, the menu
// and the script runner run it). Folders in VESK_VST3_PATH join the default ones; a plug-in there
// that hangs its scan shows the worst case.
// Run: vesk_bench_plugin_scan [milliseconds a child may take]
#include "BenchSupport.h"
#include "bridge/BridgeHost.h"

#include <cstdio>

using namespace vesk;

namespace
{
// The longest time between its callbacks: how long the message thread stopped.
struct GapTimer : juce::Timer
{
    double last = 0.0;
    double longest = 0.0;

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0.0)
            longest = std::max (longest, now - last);
        last = now;
    }
};

void forgetKnownPlugins (BridgeHost& host)
{
    auto& list = host.getEngine().getEngine().getPluginManager().knownPlugins;
    list.clear();
}

void report (const char* how, double totalMs, double longestMs, const juce::var& reply)
{
    std::printf ("\"plugin.scan\" %s: %.0f ms, %d plug-in(s); the message thread stopped %.0f ms at most\n", how,
                 totalMs, (int) reply["count"], longestMs);
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    BridgeHost host (BridgeHost::Options{Engine::Devices::nullDevice, false});
    if (argc > 1)
        host.getEngine().setPluginScanTimeout (juce::jmax (100, juce::String (argv[1]).getIntValue()));

    GapTimer timer;
    timer.startTimer (5);

    // The same measure with nothing to do: what the machine's load alone costs.
    bench::pumpMessages (200);
    timer.longest = 0.0;
    bench::pumpMessages (3000);
    std::printf ("idle for 3 s: the message thread stopped %.0f ms at most\n", timer.longest);

    forgetKnownPlugins (host);
    bench::pumpMessages (200);
    timer.longest = 0.0;
    juce::var reply;
    const auto inLine = bench::timeMs ([&] { reply = host.runCommand ("plugin.scan", {}); });
    bench::pumpMessages (200);
    report ("in line (before)", inLine, timer.longest, reply);

    forgetKnownPlugins (host);
    bench::pumpMessages (200);
    timer.longest = 0.0;
    bool answered = false;
    double startMs = 0.0;
    const auto onWorker = bench::timeMs (
        [&]
        {
            startMs = bench::timeMs (
                [&]
                {
                    host.runCommandAsync ("plugin.scan", {},
                                          [&] (const juce::var& answer)
                                          {
                                              reply = answer;
                                              answered = true;
                                          });
                });
            while (! answered)
                bench::pumpMessages (5);
        });
    report ("with its work on a worker (after)", onWorker, timer.longest, reply);
    std::printf ("  its start took %.1f ms on the message thread\n", startMs);
    return 0;
}
