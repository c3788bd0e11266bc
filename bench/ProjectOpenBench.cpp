// Opening a small project file whose project.json inflates to about 40 MB, end to end through
// loadProject, for a few shapes of document. The file is made in one process and opened in fresh
// ones, so that the open's time and peak memory are its own.
// Then hostile files, each opened in a fresh process under a 2 GB address-space limit: they must be
// refused, with an error and within their time, never by a crash.
// Usage: vesk_bench_project_open             every shape, then the hostile files
//        vesk_bench_project_open make SHAPE FILE | open FILE | steps FILE
//        vesk_bench_project_open hostile | make-hostile KIND FILE | refuse FILE
#include "BenchSupport.h"
#include "document/DocumentJson.h"
#include "document/ProjectFile.h"
#include "document/ZipWriter.h"
#include "platform/text/JsonReader.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace vesk;

namespace
{
constexpr size_t targetJsonBytes = 40u * 1024u * 1024u;
constexpr double aimMs = 2000.0;
constexpr int rounds = 5;
const char* const shapes[] = {"clips", "notes", "text"};

double msOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// The median, the best and the worst of the rounds: on a shared machine the best is the steadiest.
juce::String summary (std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    return juce::String (ms[ms.size() / 2], 1) + " ms (best " + juce::String (ms.front(), 1) + ", worst "
           + juce::String (ms.back(), 1) + ")";
}

long peakResidentMb()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return (long) status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue() / 1024;
}

size_t jsonBytesOf (const Document& document)
{
    return (size_t) jsonFileText (documentToJson (document)).getNumBytesAsUTF8();
}

// Sizes a list so that the document's JSON text comes to about the target: resize (n) gives the
// list n items, and the size of a thousand items sets the count.
template <typename Resize> void growTo (Document& document, Resize resize)
{
    constexpr size_t sample = 1000;
    const auto empty = jsonBytesOf (document);
    resize (sample);
    const auto perItem = std::max<size_t> (1, (jsonBytesOf (document) - empty) / sample);
    resize ((targetJsonBytes - empty) / perItem);
}

// Gives the list n copies of value at its end, or cuts it to n.
template <typename List, typename Value> void fitTo (List& list, size_t n, const Value& value)
{
    while (list.size() > n)
        list.pop_back();
    while (list.size() < n)
        list.push_back (value);
}

Clip regionTemplate()
{
    Clip clip;
    clip.id = "clp_18c1f2a3b4d_7";
    clip.name = "take";
    clip.sourceId = "src_18c1f2a3b4d_1";
    clip.start = 4.0;
    clip.length = 3.5;
    clip.provenance.push_back ({"import", "take.wav", 1700000000000});
    return clip;
}

// One track with very many regions, one MIDI region with very many notes, or one very long name.
void buildShape (const juce::String& shape, Document& document)
{
    auto& track = document.addTrack ("Big", "audio");
    if (shape == "clips")
        growTo (document, [&] (size_t n) { fitTo (track.clips, n, regionTemplate()); });
    else if (shape == "notes")
    {
        auto& clip = track.clips.emplace_back (regionTemplate());
        clip.isMidi = true;
        growTo (document, [&] (size_t n) { fitTo (clip.notes, n, Note{60, 1.5, 0.25, 100}); });
    }
    else
        track.name = juce::String::repeatedString ("a", (int) targetJsonBytes);
}

int make (const juce::String& shape, const juce::File& file)
{
    Document document;
    buildShape (shape, document);
    juce::String error;
    if (! saveProject (document, file, error))
    {
        std::printf ("save failed: %s\n", error.toRawUTF8());
        return 1;
    }
    std::printf ("%-5s %5.1f MB of JSON in a %3lld KB file\n", shape.toRawUTF8(),
                 (double) jsonBytesOf (document) / 1.0e6, (long long) (file.getSize() / 1024));
    return 0;
}

int open (const juce::File& file)
{
    const auto before = peakResidentMb();
    std::vector<double> ms, cpuMs;
    for (int i = 0; i < rounds; ++i)
    {
        Document document;
        juce::String error;
        bool ok = false;
        const auto cpuStart = bench::processCpuSeconds();
        ms.push_back (msOf ([&] { ok = loadProject (file, document, error); }));
        cpuMs.push_back ((bench::processCpuSeconds() - cpuStart) * 1000.0);
        if (! ok)
        {
            std::printf ("open failed: %s\n", error.toRawUTF8());
            return 1;
        }
    }
    std::printf ("      open %s, aim < %.0f ms; CPU %s; peak memory +%ld MB\n", summary (ms).toRawUTF8(), aimMs,
                 summary (cpuMs).toRawUTF8(), peakResidentMb() - before);
    std::sort (ms.begin(), ms.end());
    return ms[ms.size() / 2] < aimMs ? 0 : 2;
}

// The steps after inflating, on their own: parsing the text, then filling the document.
int steps (const juce::File& file)
{
    juce::ZipFile zip (file);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName ("project.json")));
    if (in == nullptr)
        return 1;
    const auto text = in->readEntireStreamAsString();
    std::vector<double> parseMs, documentMs;
    for (int i = 0; i < rounds; ++i)
    {
        juce::var root;
        parseMs.push_back (msOf ([&] { root = readJson (text).value; }));
        Document document;
        juce::String error;
        documentMs.push_back (msOf ([&] { documentFromJson (root, document, error); }));
    }
    std::printf ("      alone: parse %s, document %s\n", summary (parseMs).toRawUTF8(),
                 summary (documentMs).toRawUTF8());
    return 0;
}

// ---- hostile files

constexpr rlim_t dataLimitBytes = (rlim_t) 2 << 30;

struct Hostile
{
    const char* kind;
    const char* what;
    double aimMs;
};
const Hostile hostileKinds[] = {
    {"bomb", "60 million empty objects in \"tracks\"", 15000.0},
    {"tracks", "100,000 tracks", 5000.0},
    {"states", "five plug-in states of 250 MB of zeros", 5000.0},
};

bool writeEntries (const juce::File& file, const std::vector<std::pair<juce::String, const std::string*>>& entries)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ZipWriter zip (out);
    for (const auto& [name, bytes] : entries)
        if (! zip.add (name, bytes->data(), bytes->size(), ZipWriter::Method::deflated, juce::Time::getCurrentTime()))
            return false;
    return zip.finish();
}

int makeHostile (const juce::String& kind, const juce::File& file)
{
    std::string json = R"({"formatVersion": 1, "meta": {"name": "hostile"}, "tracks": [)";
    std::string state;
    std::vector<std::pair<juce::String, const std::string*>> entries{{"project.json", &json}};
    if (kind == "bomb")
    {
        constexpr size_t objects = 60'000'000;
        json.reserve (json.size() + objects * 3 + 8);
        for (size_t i = 0; i < objects; ++i)
            json += i == 0 ? "{}" : ",{}";
    }
    else if (kind == "tracks")
    {
        Document document;
        for (int i = 0; i < 100'000; ++i)
            document.addTrack ("Track " + juce::String (i), "audio");
        json = jsonFileText (documentToJson (document)).toStdString();
    }
    else
    {
        state.assign ((size_t) 250 << 20, '\0');
        for (int i = 0; i < 5; ++i)
        {
            json += (i == 0 ? "" : ",") + (R"({"plugins": [{"id": "plg_)" + juce::String (i) + "\"}]}").toStdString();
            entries.push_back ({"plugin-state/plg_" + juce::String (i) + ".bin", &state});
        }
    }
    if (kind != "tracks")
        json += "]}";
    if (! writeEntries (file, entries))
        return 1;
    std::printf ("%-6s %6.1f MB of JSON, %6.1f MB of state in a %lld KB file\n", kind.toRawUTF8(),
                 (double) json.size() / 1.0e6, 5.0 * (double) state.size() / 1.0e6,
                 (long long) (file.getSize() / 1024));
    return 0;
}

// Opens the file under the address-space limit; exit 0 when it is refused with an error.
int refuse (const juce::File& file, double aimForMs)
{
    const rlimit limit{dataLimitBytes, dataLimitBytes};
    if (::setrlimit (RLIMIT_AS, &limit) != 0)
        return 1;
    Document document;
    juce::String error;
    bool opened = false;
    const auto ms = msOf ([&] { opened = loadProject (file, document, error); });
    std::printf ("       %s in %.0f ms (aim < %.0f ms) under a 2 GB limit: %s; peak memory %ld MB\n",
                 opened ? "OPENED" : "refused", ms, aimForMs, opened ? "" : error.toRawUTF8(), peakResidentMb());
    return ! opened && ms < aimForMs ? 0 : 2;
}

int runChild (const juce::StringArray& arguments);

int hostile (const juce::String& self, const juce::File& folder)
{
    int worst = 0;
    for (const auto& kind : hostileKinds)
    {
        const auto file = folder.getChildFile (juce::String (kind.kind) + ".vesk").getFullPathName();
        std::printf ("%s\n", kind.what);
        worst = std::max (worst, runChild ({self, "make-hostile", kind.kind, file}));
        const auto code = runChild ({self, "refuse", file, juce::String (kind.aimMs)});
        if (code != 0 && code != 2)
            std::printf ("       the open ended with exit code %d\n", code);
        worst = std::max (worst, code);
        juce::File (file).deleteFile();
    }
    return worst;
}

int runChild (const juce::StringArray& arguments)
{
    juce::ChildProcess child;
    if (! child.start (arguments))
        return 1;
    std::fputs (child.readAllProcessOutput().toRawUTF8(), stdout);
    std::fflush (stdout);
    return (int) child.getExitCode();
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray arguments (argv + 1, argc - 1);
    if (arguments[0] == "make")
        return make (arguments[1], juce::File (arguments[2]));
    if (arguments[0] == "open")
        return open (juce::File (arguments[1]));
    if (arguments[0] == "steps")
        return steps (juce::File (arguments[1]));
    if (arguments[0] == "make-hostile")
        return makeHostile (arguments[1], juce::File (arguments[2]));
    if (arguments[0] == "refuse")
        return refuse (juce::File (arguments[1]), arguments[2].getDoubleValue());

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-bench", {});
    folder.createDirectory();
    const auto file = folder.getChildFile ("big.vesk").getFullPathName();
    int worst = 0;
    if (arguments[0] != "hostile")
        for (const auto* shape : shapes)
        {
            worst = std::max (worst, runChild ({self, "make", shape, file}));
            worst = std::max (worst, runChild ({self, "open", file}));
            worst = std::max (worst, runChild ({self, "steps", file}));
        }
    worst = std::max (worst, hostile (self, folder));
    folder.deleteRecursively();
    return worst;
}
