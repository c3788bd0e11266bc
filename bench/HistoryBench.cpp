// Big sessions through the dispatcher: the time of one edit on a 3000-track session (command,
// history point, engine rebuild, document push), and the memory 400 edits add to a session that
// holds one 10 MB plug-in state, the time of the history's tree with 400 points and the cost of
// keeping a live plug-in's state in the history; and on sessions of 160,000 and 1,000,000 notes,
// 3000 tracks and 250,000 regions: the time of an edit, of its undo and redo, and the heap each
// history point adds.
// Also the longest stop of the message thread for an autosave and a save of those sessions.
// Run: vesk_bench_history [edits] [big | memory | sizes | notes | regions | saves]
#include "BenchSupport.h"
#include "audio/DiskReader.h"
#include "bridge/BridgeHost.h"
#include "document/DocumentJson.h"
#include "document/History.h"
#include "platform/text/JsonWriter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace vesk;

namespace
{
constexpr int bigTracks = 3000;
constexpr int regionsPerTrack = 2;
constexpr int historyEdits = 400;
constexpr int warmUpEdits = 10;
constexpr size_t stateBytes = 10u << 20;

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// CPU milliseconds of this thread: on a shared machine the wall clock also counts waiting.
double threadCpuMs()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

double cpuMsOf (const std::function<void()>& work)
{
    const auto start = threadCpuMs();
    work();
    return threadCpuMs() - start;
}

// Resident memory of the process in MB.
double residentMb()
{
    long pages = 0, resident = 0;
    if (auto* file = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (file);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// Heap in use in MB: unlike the resident size, it leaves out the pages of the mapped audio files
// that playback touches.
double heapMb()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Every track plays its own source (links to a few files, so that paths differ as they would).
void buildBigSession (Document& document, const juce::Array<juce::File>& files, const juce::File& folder)
{
    document = Document();
    document.name = "Big session";
    std::vector<Source> bases;
    for (auto& file : files)
        bases.push_back (document.addSourceFromFile (file));
    document.sources.clear();
    for (int t = 0; t < bigTracks; ++t)
    {
        auto link = folder.getChildFile ("take" + juce::String (t) + ".wav");
        const auto& base = bases[(size_t) t % bases.size()];
        if (! link.exists())
            juce::File (base.path).createSymbolicLink (link, true);
        auto& source = document.sources.emplace_back (base);
        source.id = newId ("src");
        source.path = link.getFullPathName();

        auto& track = document.addTrack ("Track " + juce::String (t + 1), "audio");
        track.volumeDb = -3.0f;
        track.pan = (float) (t % 5) * 0.2f - 0.4f;
        for (int r = 0; r < regionsPerTrack; ++r)
        {
            auto& clip = track.clips.emplace_back();
            clip.id = newId ("clp");
            clip.name = "take " + juce::String (t) + "." + juce::String (r);
            clip.sourceId = source.id;
            clip.start = r * 4.0;
            clip.length = 3.0;
            clip.offset = r * 0.5;
            clip.fadeIn = 0.1;
            clip.provenance.push_back ({"import", source.path, 1700000000000});
        }
    }
    ++document.revision;
}

// Runs what the message loop has queued, such as the playback graph's rebuild after a change.
void settle()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// One edit as the page makes it: the command through dispatch (the edit, its history point, the
// engine's rebuild), then the push of the document.
bool edit (BridgeHost& host, int i)
{
    const auto& document = host.getDocument();
    const auto& track = document.tracks[(size_t) (i * 7919) % document.tracks.size()];
    const auto reply = (i % 2 == 0) ? host.runCommandAndNotify (
                           "track.set", object ({{"id", track.id}, {"prop", "volumeDb"}, {"value", -(i % 24)}}))
                                    : host.runCommandAndNotify ("clip.move", object ({{"id", track.clips.front().id},
                                                                                      {"start", (double) (i % 16)}}));
    return (bool) reply["ok"];
}

int bigSessionEdits (BridgeHost& host, const juce::Array<juce::File>& files, const juce::File& folder, int edits)
{
    buildBigSession (host.getDocument(), files, folder);
    host.getEngine().applyDocument (host.getDocument());
    host.getHistory().reset (host.getDocument());
    host.pushDocumentChanged();
    settle();

    // The first edits grow the heap and open the files; they are not counted.
    for (int i = 0; i < warmUpEdits; ++i)
        if (! edit (host, i))
            return 1;
    settle();

    std::vector<double> ms, cpuMs, queued;
    const auto before = heapMb();
    for (int i = 0; i < edits; ++i)
    {
        bool ok = false;
        const auto cpuStart = threadCpuMs();
        ms.push_back (bench::timeMs ([&] { ok = edit (host, i); }));
        cpuMs.push_back (threadCpuMs() - cpuStart);
        queued.push_back (bench::timeMs (settle)); // the new playback graph, built after the reply
        if (! ok)
        {
            std::fprintf (stderr, "edit %d failed\n", i);
            return 1;
        }
    }
    const auto growth = heapMb() - before;
    std::vector<double> whole;
    for (size_t i = 0; i < ms.size(); ++i)
        whole.push_back (ms[i] + queued[i]);

    // The parts of an edit one at a time, on the same session, in CPU time.
    std::vector<double> rebuild, point, push, graph, object, text;
    size_t jsonBytes = 0;
    for (int i = 0; i < 10; ++i)
    {
        rebuild.push_back (cpuMsOf ([&] { host.getEngine().applyDocument (host.getDocument()); }));
        point.push_back (cpuMsOf ([&] { host.getHistory().commit (host.getDocument(), "bench"); }));
        push.push_back (cpuMsOf ([&] { host.pushDocumentChanged(); }));
        graph.push_back (cpuMsOf ([&] { host.getEngine().getEdit().restartPlayback(); }));
        juce::var json;
        object.push_back (cpuMsOf ([&] { json = documentToJson (host.getDocument()); }));
        text.push_back (cpuMsOf ([&] { jsonBytes = toPageJsonBytes (json).size(); }));
    }
    std::printf ("edit on a %d-track session (%d regions, a source each): median %.1f ms, of which CPU %.1f ms; worst "
                 "%.1f ms over %d edits (aim < 50 ms); heap +%.2f MB per edit\n",
                 bigTracks, bigTracks * regionsPerTrack, median (ms), median (cpuMs),
                 *std::max_element (ms.begin(), ms.end()), edits, growth / edits);
    std::printf ("  then the playback graph's rebuild on the message loop: median %.1f ms\n", median (queued));
    std::printf ("  end to end (edit and the playback graph's rebuild): median %.1f ms, worst %.1f ms (aim < 50 ms)\n",
                 median (whole), *std::max_element (whole.begin(), whole.end()));
    std::printf ("  parts on their own (CPU): engine rebuild %.1f ms, history point %.1f ms, document push %.1f ms, "
                 "playback graph "
                 "%.1f ms\n",
                 median (rebuild), median (point), median (push), median (graph));
    std::printf ("  the whole document's JSON (CPU, %.1f MB): object %.1f ms, text %.1f ms\n",
                 (double) jsonBytes / (1024.0 * 1024.0), median (object), median (text));
    return 0;
}

int historyTree (BridgeHost& host);

int historyMemory (BridgeHost& host)
{
    auto& document = host.getDocument();
    document = Document();
    for (auto* name : {"Drums", "Bass", "Keys", "Vox"})
    {
        auto& clip = document.addTrack (name, "instrument").clips.emplace_back();
        clip.id = newId ("clp");
        clip.isMidi = true;
        clip.length = 4.0;
        clip.notes.push_back ({60, 0.0, 1.0, 100});
    }
    PluginSlot slot;
    slot.id = newId ("plg");
    slot.identifier = "Bench state holder";
    juce::MemoryBlock bytes (stateBytes);
    juce::Random random (7);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    // As a captured slot holds it: the bytes, and the engine's tree with the same bytes as text.
    slot.engineState = juce::ValueTree ("PLUGIN");
    slot.engineState.setProperty ("state", bytes.toBase64Encoding(), nullptr);
    slot.state = std::move (bytes);
    document.tracks[0].plugins.push_back (std::move (slot));
    ++document.revision;
    host.getEngine().applyDocument (document);
    host.getHistory().reset (document);
    host.pushDocumentChanged();
    settle();

    const auto before = residentMb();
    std::vector<double> ms;
    for (int i = 0; i < historyEdits; ++i)
    {
        bool ok = false;
        ms.push_back (bench::timeMs ([&] { ok = edit (host, i); }));
        settle();
        if (! ok)
        {
            std::fprintf (stderr, "edit %d failed\n", i);
            return 1;
        }
    }
    const auto after = residentMb();
    std::printf ("%d edits with one %zu MB plug-in state: RSS %.0f MB before, %.0f MB after, +%.0f MB "
                 "(aim < +100 MB); %zu history points; median edit %.1f ms\n",
                 historyEdits, stateBytes >> 20, before, after, after - before, host.getHistory().entries().size(),
                 median (ms));
    return historyTree (host);
}

// The tree the page asks for after every push, with a full history.
int historyTree (BridgeHost& host)
{
    std::vector<double> ms;
    int entries = 0;
    for (int i = 0; i < 50; ++i)
        ms.push_back (bench::timeMs ([&] { entries = host.runCommand ("history.tree", {})["entries"].size(); }));
    std::printf ("\"history.tree\" with %d points: median %.2f ms, worst %.2f ms (aim < 2 ms)\n", entries, median (ms),
                 *std::max_element (ms.begin(), ms.end()));
    return 0;
}

// What keeping live plug-in states costs each edit: a real plug-in on a track, its state taken
// into the document and the current point before the edit.
int livePluginEdits (BridgeHost& host)
{
    const auto& document = host.getDocument();
    const auto added =
        host.runCommandAndNotify ("plugin.add", object ({{"trackId", document.tracks[0].id}, {"name", "ZamComp"}}));
    if (! (bool) added["ok"])
    {
        std::printf ("edits with a live plug-in: skipped, ZamComp cannot be added here\n");
        return 0;
    }
    settle();
    std::vector<double> ms, keep;
    for (int i = 0; i < 100; ++i)
    {
        bool ok = false;
        ms.push_back (bench::timeMs ([&] { ok = edit (host, i); }));
        settle();
        if (! ok)
            return 1;
        keep.push_back (bench::timeMs (
            [&]
            {
                host.getEngine().capturePluginStates (host.getDocument());
                host.getHistory().keepPluginStates (host.getDocument());
            }));
    }
    const auto& slot = host.getDocument().tracks[0].plugins.back();
    const bool live = host.getEngine().findLivePlugin (slot.id) != nullptr;
    std::printf ("edits with a live ZamComp (%s, state %zu bytes) next to the %zu MB state: median edit %.1f ms, of "
                 "which keeping the live states %.2f ms; %zu history points\n",
                 live ? "live" : "NOT live", slot.state.getSize(), stateBytes >> 20, median (ms), median (keep),
                 host.getHistory().entries().size());
    return 0;
}

// What an edit, its undo and its redo cost on a session, and the heap each point adds. The edit
// runs as the page's does (dispatch, then the push), followed by what the message loop queued.
struct SessionFigures
{
    double editMs = 0.0, undoMs = 0.0, redoMs = 0.0, bytesPerPoint = 0.0;
    double editCpuMs = 0.0, undoCpuMs = 0.0, pointBytes = 0.0;
    double readAheadBytes = 0.0; // of the heap growth, the audio the disk reader took in meanwhile
};

// The heap that history points alone add: the same edit made on a copy of the document, then
// committed, with no engine or page around.
double historyBytesPerPoint (const Document& start, int edits, const std::function<void (Document&, int)>& change)
{
    Document document = start;
    HistoryTree tree;
    tree.reset (document);
    malloc_trim (0);
    const auto before = heapMb();
    for (int i = 1; i <= edits; ++i)
    {
        change (document, i);
        tree.commit (document, "bench");
        tree.shareTracksWith (document);
    }
    return (heapMb() - before) * 1024.0 * 1024.0 / edits;
}

SessionFigures measureSession (BridgeHost& host, int edits, const std::function<juce::var (int)>& editArgs,
                               const juce::String& command)
{
    host.getEngine().applyDocument (host.getDocument());
    host.getHistory().reset (host.getDocument());
    host.pushDocumentChanged();
    settle();
    std::vector<double> cpu;
    const auto run = [&] (const juce::String& name, const juce::var& args)
    {
        bool ok = false;
        const auto cpuStart = threadCpuMs();
        const auto ms = bench::timeMs (
            [&]
            {
                ok = (bool) host.runCommandAndNotify (name, args)["ok"];
                settle();
            });
        cpu.push_back (threadCpuMs() - cpuStart);
        if (! ok)
            std::fprintf (stderr, "%s failed\n", name.toRawUTF8());
        return ms;
    };
    run (command, editArgs (0)); // warms the heap and the caches
    std::vector<double> edit, undo, redo;
    malloc_trim (0);
    auto& disk = host.getEngine().getEdit().getEngine().getDiskReader();
    const auto before = heapMb();
    const auto loadedBefore = disk.getBytesLoaded();
    for (int i = 1; i <= edits; ++i)
        edit.push_back (run (command, editArgs (i)));
    const auto growth = heapMb() - before;
    const auto readAhead = (double) (disk.getBytesLoaded() - loadedBefore);
    const auto editCpu = median (std::vector<double> (cpu.end() - edits, cpu.end()));
    cpu.clear();
    for (int i = 0; i < edits; ++i)
        undo.push_back (run ("history.undo", {}));
    const auto undoCpu = median (cpu);
    for (int i = 0; i < edits; ++i)
        redo.push_back (run ("history.redo", {}));
    return {median (edit), median (undo), median (redo), growth * 1024.0 * 1024.0 / edits,
            editCpu,       undoCpu,       0.0,           readAhead / edits};
}

// Each part of an edit on its own, in CPU time: the change made to the document directly, then the
// engine's rebuild, the history point, the push and the playback graph's build.
void printEditParts (BridgeHost& host, const std::function<void (Document&, int)>& change)
{
    std::vector<double> rebuild, point, push, graph;
    for (int i = 1; i <= 5; ++i)
    {
        change (host.getDocument(), 1000 + i);
        ++host.getDocument().revision;
        rebuild.push_back (cpuMsOf ([&] { host.getEngine().applyDocument (host.getDocument()); }));
        point.push_back (cpuMsOf (
            [&]
            {
                host.getHistory().commit (host.getDocument(), "bench");
                host.getHistory().shareTracksWith (host.getDocument());
            }));
        push.push_back (cpuMsOf ([&] { host.pushDocumentChanged(); }));
        graph.push_back (cpuMsOf ([&] { host.getEngine().getEdit().restartPlayback(); }));
        settle();
    }
    std::printf ("  parts of an edit (CPU): engine rebuild %.1f ms, history point %.1f ms, document push %.1f ms, "
                 "playback graph %.1f ms\n",
                 median (rebuild), median (point), median (push), median (graph));
}

void printFigures (const char* what, const SessionFigures& figures, const char* before)
{
    std::printf ("%s: edit median %.1f ms (CPU %.1f ms), undo %.1f ms (CPU %.1f ms), redo %.1f ms; heap +%.0f KB per "
                 "edit, of which the history point %.1f KB and audio read ahead %.0f KB\n",
                 what, figures.editMs, figures.editCpuMs, figures.undoMs, figures.undoCpuMs, figures.redoMs,
                 figures.bytesPerPoint / 1024.0, figures.pointBytes / 1024.0, figures.readAheadBytes / 1024.0);
    std::printf ("  before: %s\n", before);
}

// One MIDI region of noteCount notes on a piano track, as a long played-in take.
void buildNoteSession (Document& document, int noteCount)
{
    document = Document();
    auto& clip = document.addTrack ("Piano", "instrument").clips.emplace_back();
    clip.id = "clp_big";
    clip.isMidi = true;
    clip.length = noteCount * 0.025;
    clip.notes.reserve ((size_t) noteCount);
    for (int i = 0; i < noteCount; ++i)
        clip.notes.push_back ({36 + i % 48, i * 0.025, 0.02, 1 + i % 127});
    ++document.revision;
}

int noteSessions (BridgeHost& host, int edits)
{
    const std::pair<int, const char*> sizes[] = {
        {160000, "edit 172 ms, undo 65 ms, redo 94 ms, heap +36 KB per edit (note events sorted at every build, "
                 "whole push text copied twice); before the sharing: edit 605 ms, undo 381 ms, redo 336 ms, heap "
                 "+5001 KB"},
        {1000000, "edit 849 ms, undo 429 ms, redo 400 ms, heap +0 KB per edit (note events sorted at every build, "
                  "whole push text copied twice); before the sharing: edit 7069 ms, undo 7333 ms, redo 18095 ms, "
                  "heap +31251 KB"},
    };
    for (const auto& [count, before] : sizes)
    {
        buildNoteSession (host.getDocument(), count);
        const auto pointBytes =
            historyBytesPerPoint (host.getDocument(), edits,
                                  [] (Document& d, int i) {
                                      d.tracks[0].clips[0].notes.push_back ({60, i * 0.5, 0.25, 100});
                                  });
        auto figures = measureSession (
            host, edits,
            [] (int i) {
                return object ({{"clipId", "clp_big"}, {"pitch", 60 + i % 12}, {"start", i * 0.5}, {"length", 0.25}});
            },
            "note.add");
        figures.pointBytes = pointBytes;
        const auto what = juce::String ("\"note.add\" on ") + juce::String (count) + " notes in one region";
        printFigures (what.toRawUTF8(), figures, before);
        printEditParts (host,
                        [] (Document& d, int i) {
                            d.tracks[0].clips[0].notes.push_back ({60, i * 0.5, 0.25, 100});
                        });
    }
    return 0;
}

// tracks tracks of audio regions, regionCount in all, each track its own source.
void buildRegionSession (Document& document, const juce::Array<juce::File>& files, const juce::File& folder,
                         int trackCount, int regionCount)
{
    buildBigSession (document, files, folder);
    document.tracks.resize ((size_t) trackCount);
    const int perTrack = regionCount / trackCount;
    for (auto& track : document.tracks)
    {
        const auto first = track.clips.front();
        track.clips.clear();
        for (int r = 0; r < perTrack; ++r)
        {
            auto& clip = track.clips.emplace_back (first);
            clip.id = newId ("clp");
            clip.start = r * 4.0;
        }
    }
    ++document.revision;
}

int regionSessions (BridgeHost& host, const juce::Array<juce::File>& files, const juce::File& folder, int edits)
{
    struct Size
    {
        int tracks, regions;
        const char* before;
    };
    const Size sizes[] = {
        {3000, 6000,
         "edit 28 ms (CPU 22 ms), undo 26 ms, redo 27 ms, heap +6293 KB per edit, playback graph 8.5 ms (every region "
         "walked at each rebuild; on a machine loaded 20 deep: edit 91 ms, undo 50 ms, redo 88 ms); before the "
         "sharing: edit 135 ms, undo 172 ms, redo 161 ms, heap +1890 KB"},
        {2500, 250000,
         "edit 132 ms (CPU 114 ms), undo 142 ms, redo 126 ms, heap +13130 KB per edit, playback graph 51 ms (every "
         "region walked at each rebuild; loaded 20 deep: edit 1064 ms, undo 600 ms, redo 1008 ms); before the "
         "sharing: edit 1853 ms, undo 3275 ms, redo 3168 ms, heap +22523 KB"}};
    for (const auto& size : sizes)
    {
        buildRegionSession (host.getDocument(), files, folder, size.tracks, size.regions);
        const auto pointBytes = historyBytesPerPoint (host.getDocument(), edits,
                                                      [] (Document& d, int i)
                                                      {
                                                          auto& track = d.tracks[(size_t) (i * 7919) % d.tracks.size()];
                                                          track.clips.front().start = (double) (i % 16);
                                                      });
        auto figures = measureSession (
            host, edits,
            [&host] (int i)
            {
                const auto& document = host.getDocument();
                const auto& track = document.tracks[(size_t) (i * 7919) % document.tracks.size()];
                return object ({{"id", track.clips.front().id}, {"start", (double) (i % 16)}});
            },
            "clip.move");
        figures.pointBytes = pointBytes;
        const auto what = juce::String ("\"clip.move\" on ") + juce::String (size.tracks) + " tracks, "
                          + juce::String (size.regions) + " regions";
        printFigures (what.toRawUTF8(), figures, size.before);
        printEditParts (host,
                        [] (Document& d, int i)
                        {
                            auto& track = d.tracks[(size_t) (i * 7919) % d.tracks.size()];
                            track.clips.front().start = (double) (i % 16);
                        });
    }
    return 0;
}
// How long the message thread stops for the autosave (the tick that writes the safety copy) and
// for "file.save", on the big sessions. Both run on the message thread, so the call's time is the
// stall.
int saveStalls (BridgeHost& host, const juce::Array<juce::File>& files, const juce::File& folder)
{
    struct Size
    {
        const char* what;
        std::function<void()> build;
        const char* before;
    };
    const Size sizes[] = {
        {"160,000 notes", [&] { buildNoteSession (host.getDocument(), 160000); }, "save 1.48 s, autosave the same"},
        {"1,000,000 notes", [&] { buildNoteSession (host.getDocument(), 1000000); }, "save 6.7 s, autosave the same"},
        {"250,000 regions", [&] { buildRegionSession (host.getDocument(), files, folder, 2500, 250000); },
         "save 6.0 s, autosave the same"},
    };
    const auto target = folder.getChildFile ("stall.vesk");
    for (const auto& size : sizes)
    {
        size.build();
        host.getEngine().applyDocument (host.getDocument());
        host.getHistory().reset (host.getDocument());
        host.runCommandAndNotify ("track.add", object ({{"name", "Dirty"}})); // a modified session autosaves
        settle();
        double worstTick = 0.0;
        for (int tick = 0; tick < 4000 && ! host.isAutosaving(); ++tick) // 900 ticks the first time, 3600 later
            worstTick = std::max (worstTick, bench::timeMs ([&] { host.autosaveTick(); }));
        const auto written = bench::timeMs (
            [&]
            {
                while (host.isAutosaving())
                    settle();
            });
        const auto save = bench::timeMs (
            [&] {
                host.runCommand ("file.save", object ({{"path", target.getFullPathName()}}));
            });
        std::printf ("%s: autosave stops the message thread %.1f ms at most (written %.0f ms later on a worker); "
                     "\"file.save\" %.0f ms on the message thread, %.1f MB\n",
                     size.what, worstTick, written, save, (double) target.getSize() / (1024.0 * 1024.0));
        std::printf ("  before: %s\n", size.before);
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int edits = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 30;
    bench::ScratchFolder scratch;
    juce::Array<juce::File> files;
    for (int i = 0; i < 8; ++i)
        files.add (
            bench::writeTestWav (scratch.folder.getChildFile ("f" + juce::String (i) + ".wav"), 48000, 2, 2.0, i));

    const juce::String only = argc > 2 ? argv[2] : "";
    BridgeHost host (BridgeHost::Options{Engine::Devices::nullDevice, false});
    if (only == "saves")
        return saveStalls (host, files, scratch.folder);
    if (only == "sizes")
        return noteSessions (host, edits) != 0 || regionSessions (host, files, scratch.folder, edits) != 0;
    if (only == "notes")
        return noteSessions (host, edits);
    if (only == "regions")
        return regionSessions (host, files, scratch.folder, edits);
    if (only != "big" && (historyMemory (host) != 0 || livePluginEdits (host) != 0))
        return 1;
    if (only != "memory" && bigSessionEdits (host, files, scratch.folder, edits) != 0)
        return 1;
    return only.isEmpty() ? noteSessions (host, edits) != 0 || regionSessions (host, files, scratch.folder, edits) != 0
                          : 0;
}
