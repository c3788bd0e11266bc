// The message thread's longest stop while a 10-minute source is imported (its peaks included), its
// tempo and key are analysed, its sections found, its peaks rebuilt as an open does and a project
// holding it is opened: once through the synchronous dispatch (the figure before the work moved to
// workers) and once through the asynchronous one, for each file given (bench/run-decode.sh makes
// WAV, FLAC, MP3 and Opus files). "open" moves once the open's own reading runs on a worker.
// Usage: vesk_bench_decode_stall FILE...
#include "BenchSupport.h"
#include "bridge/BackgroundWork.h"
#include "bridge/BridgeHost.h"
#include "bridge/SourceReading.h"
#include "diagnostics/RtMonitor.h"

#include <cstdio>
#include <functional>

using namespace vesk;

namespace
{
constexpr int monitorIntervalMs = 1;
constexpr int settleMs = 100;
constexpr double longestWaitMs = 600000.0;

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

struct Stall
{
    double longestMs = 0.0;
    double wholeMs = 0.0;
    bool ok = false;
};

// Starts the action from the message loop, with the monitor running, and pumps until it is done.
Stall measure (const std::function<void (std::function<void (bool)> done)>& action)
{
    RtMonitor monitor ([] { return 0.0f; });
    monitor.start (monitorIntervalMs);
    bench::pumpMessages (settleMs);
    bool finished = false;
    Stall stall;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::MessageManager::callAsync (
        [&]
        {
            action (
                [&] (bool ok)
                {
                    stall.ok = ok;
                    stall.wholeMs = juce::Time::getMillisecondCounterHiRes() - start;
                    finished = true;
                });
        });
    while (! finished && juce::Time::getMillisecondCounterHiRes() - start < longestWaitMs)
        bench::pumpMessages (5);
    bench::pumpMessages (settleMs);
    stall.longestMs = (double) monitor.report()["maxStallMs"];
    return stall;
}

bool succeeded (const juce::var& reply)
{
    return ! reply.hasProperty ("error") && ! (reply.hasProperty ("ok") && ! (bool) reply["ok"]);
}

Stall runCommand (BridgeHost& host, bool async, const juce::String& name, const juce::var& args)
{
    return measure (
        [&host, async, name, args] (std::function<void (bool)> done)
        {
            if (async)
                host.runCommandAsync (name, args, [done] (const juce::var& reply) { done (succeeded (reply)); });
            else
                done (succeeded (host.runCommand (name, args)));
        });
}

// The peak rebuild an open does for its sources: on the message thread as before, or on a worker.
Stall rebuildPeaks (BridgeHost& host, bool async)
{
    const auto sources = host.getDocument().sources;
    return measure (
        [&host, async, sources] (std::function<void (bool)> done)
        {
            auto built = std::make_shared<std::map<juce::String, std::unique_ptr<PeakCache>>>();
            if (! async)
            {
                *built = buildSourcePeaks (sources);
                return done (built->size() == sources.size());
            }
            runInBackground (
                host.getWorkers(), host.getAliveFlag(), [built, sources] { *built = buildSourcePeaks (sources); },
                [built, done, count = sources.size()] { done (built->size() == count); });
        });
}

void print (const juce::String& what, const Stall& before, const Stall& after)
{
    std::printf ("  %-10s longest stall %8.1f ms before, %6.1f ms now (whole %7.1f ms)%s\n", what.toRawUTF8(),
                 before.longestMs, after.longestMs, after.wholeMs, before.ok && after.ok ? "" : "  FAILED");
}

void benchFile (const juce::File& file, const juce::File& scratch)
{
    std::printf ("%s (%.1f MB)\n", file.getFileName().toRawUTF8(), (double) file.getSize() / 1.0e6);
    Stall figures[2][5];
    for (int async = 0; async < 2; ++async)
    {
        // A fresh host for each path, so the second finds no peaks built by the first.
        BridgeHost host (BridgeHost::Options{Engine::Devices::nullDevice, false});
        const auto trackId = host.getDocument().tracks[0].id;
        auto& row = figures[async];
        row[0] = runCommand (host, async == 1, "file.import",
                             object ({{"path", file.getFullPathName()}, {"trackId", trackId}}));
        const auto sourceId = host.getDocument().sources.empty() ? juce::String() : host.getDocument().sources[0].id;
        row[1] = runCommand (host, async == 1, "audio.analyse", object ({{"sourceId", sourceId}}));
        row[2] = runCommand (host, async == 1, "audio.sections", object ({{"sourceId", sourceId}}));
        const auto project = scratch.getChildFile (file.getFileNameWithoutExtension() + ".vesk");
        host.runCommand ("file.save", object ({{"path", project.getFullPathName()}}));
        row[3] = rebuildPeaks (host, async == 1);
        row[4] = runCommand (host, async == 1, "file.open", object ({{"path", project.getFullPathName()}}));
    }
    const char* names[] = {"import", "analysis", "sections", "peaks", "open"};
    for (int i = 0; i < 5; ++i)
        print (names[i], figures[0][i], figures[1][i]);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    if (argc < 2)
    {
        std::printf ("usage: vesk_bench_decode_stall FILE...\n");
        return 2;
    }
    bench::ScratchFolder scratch;
    std::printf ("Message thread's longest stall (1 ms monitor), synchronous dispatch (before) and the\n"
                 "asynchronous one (now):\n");
    for (int i = 1; i < argc; ++i)
        benchFile (juce::File (juce::String (argv[i])), scratch.folder);
    return 0;
}
