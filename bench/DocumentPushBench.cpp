// Document push of a 1000-region session: the document's JSON object, then the push frame's text.
#include "BenchSupport.h"
#include "document/DocumentJson.h"
#include "platform/page/PageBridge.h"
#include "platform/text/JsonWriter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace vesk;

namespace
{
constexpr int tracks = 20;
// 20 tracks of 50 regions give the 1000 regions the output line reports.
constexpr int regionsPerTrack = 50;

// Builds the session in memory, with no files on disk. Each track gets its own source, and each
// clip carries two provenance entries, which add to the size of the JSON.
Document sessionOf1000Regions()
{
    Document document;
    document.name = "Bench session";
    for (int t = 0; t < tracks; ++t)
    {
        auto& track = document.addTrack ("Track " + juce::String (t + 1), "audio");
        auto& source = document.sources.emplace_back();
        source.id = newId ("src");
        source.path = "/home/user/Music/take " + juce::String (t) + ".wav";
        source.sampleRate = 48000;
        // 48000 × 180 = 8,640,000 frames.
        source.frames = 48000 * 180;
        source.channels = 2;
        source.hash = "9f86d081884c7d65";
        for (int r = 0; r < regionsPerTrack; ++r)
        {
            auto& clip = track.clips.emplace_back();
            clip.id = newId ("clp");
            clip.name = "take " + juce::String (t) + " part " + juce::String (r);
            clip.sourceId = source.id;
            // Clips start 4.0 apart (0, 4, …, 196) and last 3.5, so they never overlap. Offsets
            // step by 1.875.
            clip.start = r * 4.0;
            clip.length = 3.5;
            clip.offset = r * 1.875;
            clip.fadeIn = 0.05;
            clip.fadeOut = 0.1;
            clip.gainDb = -1.5f;
            clip.provenance.push_back ({"import", source.path, 1700000000000});
            clip.provenance.push_back ({"trim", "left edge", 1700000001000});
        }
    }
    return document;
}

// CPU milliseconds of this thread: on a shared machine the wall clock also counts waiting.
double threadCpuMs()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    // Converts seconds plus nanoseconds to milliseconds.
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

struct Times
{
    double median = 0, worst = 0;
};

// Sorts its copy; with 30 rounds the median is index 15 and the worst is the largest value.
Times timesOf (std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto document = sessionOf1000Regions();
    PageBridge bridge; // not started: a push serialises its frame, then finds no page

    constexpr int rounds = 30;
    std::vector<double> objectMs, textMs, pushMs, pushCpuMs;
    size_t bytes = 0;
    for (int i = 0; i < rounds; ++i)
    {
        juce::var json;
        // The object built here feeds the text step, and bytes keeps the last round's size.
        objectMs.push_back (bench::timeMs ([&] { json = documentToJson (document); }));
        textMs.push_back (bench::timeMs ([&] { bytes = toPageJsonBytes (json).size(); }));
        const auto cpuStart = threadCpuMs();
        // The push figure builds a fresh object each time, so it includes the object step as well
        // as the bridge's serialisation.
        pushMs.push_back (bench::timeMs (
            [&]
            {
                auto copy = documentToJson (document);
                bridge.push ("veskDocumentChanged", {copy});
            }));
        // This thread's CPU difference leaves out time spent waiting for the processor on a shared
        // machine.
        pushCpuMs.push_back (threadCpuMs() - cpuStart);
    }
    const auto object = timesOf (objectMs), text = timesOf (textMs), push = timesOf (pushMs),
               pushCpu = timesOf (pushCpuMs);
    std::printf ("document push, %d regions (%zu bytes of JSON)\n", tracks * regionsPerTrack, bytes);
    std::printf ("object %.2f ms, text %.2f ms; whole push %.2f ms (worst %.2f), of which CPU %.2f ms; aim < 16 ms\n",
                 object.median, text.median, push.median, push.worst, pushCpu.median);
    return 0;
}
