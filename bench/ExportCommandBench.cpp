// The whole "file.export" command (two renders, compare, stamp) of a 16-track, 3-minute session at
// 16 bits against ecasound mixing the same files with the same gains and pans, side by side in one
// run; then the time per render of a 472 s edit at each bit depth.
// Run: vesk_bench_export_command [rounds] [--no-long]
#include "BenchSupport.h"
#include "bridge/BridgeHost.h"

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace vesk;

namespace
{
constexpr int numTracks = 16;
// At 120 bpm one second is two beats, so a 180 s file spans 360 beats.
constexpr double fileSeconds = 180.0, rate = 44100.0, bpm = 120.0;

// Builds a juce::var that wraps a new DynamicObject holding the given properties, for use as
// command arguments.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// Converts seconds to beats: a 3 s fade becomes 6 beats.
double beats (double seconds)
{
    return seconds * bpm / 60.0;
}

float gainDbOf (int track)
{
    return -12.0f + (float) (track % 5);
}

float panOf (int track)
{
    return -0.8f + 1.6f * (float) track / (numTracks - 1);
}

// One track per file; each track holds regions of its file back to back up to the edit length.
void buildSession (Document& document, const juce::Array<juce::File>& files, double editSeconds)
{
    // Resets the whole document first, so calling this again replaces the earlier session instead
    // of adding to it.
    document = Document();
    document.bpm = bpm;
    for (int i = 0; i < files.size(); ++i)
    {
        auto& track = document.addTrack ("T" + juce::String (i), "audio");
        track.pan = panOf (i);
        auto& source = document.addSourceFromFile (files[i]);
        // For a 472 s edit the clips start at 0, 180 and 360 s. The last one is min(180, 112) =
        // 112 s long, or 224 beats.
        for (double start = 0; start < editSeconds; start += fileSeconds)
        {
            Clip clip;
            clip.id = newId ("clp");
            clip.name = "c";
            clip.sourceId = source.id;
            clip.start = beats (start);
            clip.length = beats (std::min (fileSeconds, editSeconds - start));
            // Gain and fades are set on each clip, while pan is set once on the track.
            clip.gainDb = gainDbOf (i);
            clip.fadeIn = beats (2.0);
            clip.fadeOut = beats (3.0);
            track.clips.push_back (clip);
        }
    }
    ++document.revision;
}

// Builds the same mix as the export for ecasound: one chain per file with its gain percentage and
// its pan on ecasound's 0–100 scale, all summed into one 16-bit file.
juce::StringArray ecasoundArguments (const juce::Array<juce::File>& files, const juce::File& out)
{
    juce::StringArray args{"ecasound", "-q", "-z:mixmode,sum", "-f:16,2,44100"};
    for (int i = 0; i < files.size(); ++i)
    {
        const auto percent = 100.0 * juce::Decibels::decibelsToGain (gainDbOf (i));
        args.addArray ({"-a:" + juce::String (i + 1), "-i:" + files[i].getFullPathName(),
                        "-ea:" + juce::String (percent, 3), "-epp:" + juce::String (50.0 * (panOf (i) + 1.0f), 2)});
    }
    args.addArray ({"-a:all", "-o:" + out.getFullPathName()});
    return args;
}

// Returns −1 when ecasound fails to start, runs past ten minutes or exits with a non-zero code.
// The time includes starting the process.
double runEcasound (const juce::StringArray& args)
{
    juce::ChildProcess process;
    bool ok = false;
    const auto ms = bench::timeMs (
        [&] { ok = process.start (args, 0) && process.waitForProcessToFinish (600000) && process.getExitCode() == 0; });
    return ok ? ms : -1.0;
}

// Returns 0 for an empty list. With 5 rounds it returns index 2.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Combines the command's wall time, the two render times from its reply, and the difference in
// process resource usage measured around it.
struct ExportFigures
{
    double wholeMs = 0, firstMs = 0, secondMs = 0;
    long pageFaults = 0;
    double userMs = 0, systemMs = 0;
    bool ok = false;
};

// Usage is for the whole process, so CPU spent by worker threads during the export is counted.
rusage usageNow()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return usage;
}

// For example, 1 s plus 500000 µs gives 1500 ms.
double msOf (const timeval& t)
{
    return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0;
}

// Runs the command synchronously on this thread. Usage is sampled just before and just after it,
// and page faults add the minor and major counts.
ExportFigures runExport (BridgeHost& host, const juce::File& target, int bitDepth)
{
    ExportFigures figures;
    juce::var reply;
    const auto before = usageNow();
    figures.wholeMs = bench::timeMs (
        [&]
        {
            reply = host.runCommand (
                "file.export",
                object ({{"path", target.getFullPathName()}, {"sampleRate", rate}, {"bitDepth", bitDepth}}));
        });
    const auto after = usageNow();
    figures.pageFaults = after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
    figures.userMs = msOf (after.ru_utime) - msOf (before.ru_utime);
    figures.systemMs = msOf (after.ru_stime) - msOf (before.ru_stime);
    // Success needs both "ok" and "deterministic" in the reply to be true; a missing key reads as
    // false.
    figures.ok = (bool) reply["ok"] && (bool) reply["deterministic"];
    figures.firstMs = (double) reply["firstRenderMs"];
    figures.secondMs = (double) reply["secondRenderMs"];
    // On failure the whole reply is printed as JSON so its error can be seen.
    if (! figures.ok)
        std::fprintf (stderr, "export failed: %s\n", juce::JSON::toString (reply, true).toRawUTF8());
    return figures;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // The round count comes from the first argument, at least 1 and 5 by default. An argument of
    // "0" or one that is not a number gives 1.
    const int rounds = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 5;
    bench::ScratchFolder scratch;

    juce::Array<juce::File> files;
    for (int i = 0; i < numTracks; ++i)
        files.add (bench::writeTestWav (scratch.folder.getChildFile ("track" + juce::String (i) + ".wav"), rate, 2,
                                        fileSeconds, i + 1));

    BridgeHost host (BridgeHost::Options{Engine::Devices::nullDevice, false});
    buildSession (host.getDocument(), files, fileSeconds);
    // Called after the session is built, so the engine has the document that file.export will
    // render.
    host.getEngine().applyDocument (host.getDocument());

    const auto ours = scratch.folder.getChildFile ("export.wav");
    const auto theirs = scratch.folder.getChildFile ("ecasound.wav");
    const auto ecasound = ecasoundArguments (files, theirs);
    std::vector<double> whole, first, second, peer;
    // Each round exports and then runs ecasound, so changes in machine load fall on both.
    for (int round = 0; round < rounds; ++round)
    {
        const auto figures = runExport (host, ours, 16);
        // The first failed export ends the run with exit code 1.
        if (! figures.ok)
            return 1;
        std::printf ("  round %d: whole %.0f ms, renders %.0f and %.0f ms; cpu %.0f ms user, %.0f ms system, %ld page "
                     "faults\n",
                     round + 1, figures.wholeMs, figures.firstMs, figures.secondMs, figures.userMs, figures.systemMs,
                     figures.pageFaults);
        whole.push_back (figures.wholeMs);
        first.push_back (figures.firstMs);
        second.push_back (figures.secondMs);
        const auto ms = runEcasound (ecasound);
        if (ms < 0)
        {
            std::fprintf (stderr, "ecasound failed (is it installed?)\n");
            return 1;
        }
        peer.push_back (ms);
    }
    // The first round's time is printed separately because the median leaves it out.
    std::printf ("file.export, 16 stereo tracks x 180 s at 16 bits (median of %d rounds, first round %.0f ms):\n",
                 rounds, whole.front());
    // The ratio divides the median whole-command time by ecasound's median time.
    std::printf ("  ours %.0f ms (renders %.0f and %.0f ms), ecasound %.0f ms, ratio %.2f (aim < 0.5)\n",
                 median (whole), median (first), median (second), median (peer), median (whole) / median (peer));

    // "--no-long" is only recognised as the second argument, after the round count.
    if (argc > 2 && juce::String (argv[2]) == "--no-long")
        return 0;
    constexpr double longSeconds = 472.0;
    // Rebuilds the session at 472 s, which gives three back-to-back clips per track, and applies
    // it before the long exports.
    buildSession (host.getDocument(), files, longSeconds);
    host.getEngine().applyDocument (host.getDocument());
    std::printf ("export of a %.0f s edit, per render (first / second of each export, best of %d):\n", longSeconds,
                 rounds);
    for (const int bits : {16, 24, 32})
    {
        double bestFirst = 1e12, bestSecond = 1e12, bestWhole = 1e12;
        for (int round = 0; round < rounds; ++round)
        {
            // The best first render, second render and whole time are each kept on their own, so
            // they may come from different rounds.
            const auto figures = runExport (host, ours, bits);
            if (! figures.ok)
                return 1;
            bestFirst = std::min (bestFirst, figures.firstMs);
            bestSecond = std::min (bestSecond, figures.secondMs);
            bestWhole = std::min (bestWhole, figures.wholeMs);
        }
        std::printf ("  %2d-bit: renders %.0f / %.0f ms, whole command %.0f ms\n", bits, bestFirst, bestSecond,
                     bestWhole);
    }
    return 0;
}
