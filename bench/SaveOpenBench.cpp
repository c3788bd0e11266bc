// The longest stop of the message thread while a session is saved, autosaved and opened, on
// sessions of 160,000 and 1,000,000 notes, 3,000 tracks, 50,000 and 250,000 regions. The command
// runs as the page's call does (its reply comes later); every message the loop handles meanwhile
// is timed, and the longest one, or the call that starts the command, is the stall. An open's stall
// holds its apply: the peak rebuilds for the sources, the engine's rebuild (timed again after it)
// and the history's reset; the document push that follows is timed on its own. With "inline":
// the same commands run inline, as they ran before their file work left the message thread.
// The push after an open is timed, then the push of the same document again, as a menu save makes.
// Run: vesk_bench_save_open [inline] [only the sizes whose name holds this text, e.g. regions]
#include "BenchSupport.h"
#include "bridge/BridgeHost.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace vesk;

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// Handles queued messages until the condition holds; the longest message in milliseconds.
double longestMessageUntil (const std::function<bool()>& done)
{
    double longest = 0.0;
    while (! done())
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool handled = juce::dispatchNextMessageOnSystemQueue (true);
        longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - start);
        if (! handled)
            juce::Thread::sleep (1);
    }
    return longest;
}

void settle()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

struct Stall
{
    double longestMs = 0.0;
    double wholeMs = 0.0;
    bool ok = false;
};

// The command as the page runs it: the start's own time and every message until the reply.
Stall asyncStall (BridgeHost& host, const juce::String& name, const juce::var& args)
{
    Stall stall;
    bool replied = false;
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    stall.longestMs = bench::timeMs (
        [&]
        {
            host.runCommandAsync (name, args,
                                  [&] (const juce::var& reply)
                                  {
                                      stall.ok = (bool) reply["ok"];
                                      replied = true;
                                  });
        });
    stall.longestMs = std::max (stall.longestMs, longestMessageUntil ([&] { return replied; }));
    stall.wholeMs = juce::Time::getMillisecondCounterHiRes() - begin;
    settle();
    return stall;
}

Stall inlineStall (BridgeHost& host, const juce::String& name, const juce::var& args)
{
    Stall stall;
    stall.longestMs = bench::timeMs ([&] { stall.ok = (bool) host.runCommand (name, args)["ok"]; });
    stall.wholeMs = stall.longestMs;
    settle();
    return stall;
}

// The parts of an open's apply that are the engine's and the page's, timed again on their own.
void printApplyParts (BridgeHost& host)
{
    const auto engineMs = bench::timeMs ([&] { host.getEngine().applyOpenedDocument (host.getDocument()); });
    const auto pushMs = bench::timeMs ([&] { host.pushDocumentChanged(); });
    const auto againMs = bench::timeMs ([&] { host.pushDocumentChanged(); }); // as after a menu save
    std::printf ("  %-22s engine rebuild %.1f ms, document push %.1f ms, the push again %.1f ms\n",
                 "of an open's apply:", engineMs, pushMs, againMs);
}

// The tick that starts the safety copy and every message until its trace line.
Stall autosaveStall (BridgeHost& host)
{
    host.runCommandAndNotify ("track.add", object ({{"name", "Dirty"}})); // a modified session autosaves
    settle();
    Stall stall;
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    for (int tick = 0; tick < 4000 && ! host.isAutosaving(); ++tick) // 900 ticks the first time, 3600 later
        stall.longestMs = std::max (stall.longestMs, bench::timeMs ([&] { host.autosaveTick(); }));
    stall.longestMs = std::max (stall.longestMs, longestMessageUntil ([&] { return ! host.isAutosaving(); }));
    stall.wholeMs = juce::Time::getMillisecondCounterHiRes() - begin;
    stall.ok = true;
    return stall;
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
}

// trackCount tracks, each playing its own source (links to a few files, so that paths differ as
// they would), regionCount regions in all.
void buildRegionSession (Document& document, const juce::Array<juce::File>& files, const juce::File& folder,
                         int trackCount, int regionCount)
{
    document = Document();
    document.name = "Big session";
    std::vector<Source> bases;
    for (auto& file : files)
        bases.push_back (document.addSourceFromFile (file));
    document.sources.clear();
    const int perTrack = regionCount / trackCount;
    for (int t = 0; t < trackCount; ++t)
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
        for (int r = 0; r < perTrack; ++r)
        {
            auto& clip = track.clips.emplace_back();
            clip.id = newId ("clp");
            clip.name = "take " + juce::String (t) + "." + juce::String (r);
            clip.sourceId = source.id;
            clip.start = r * 4.0;
            clip.length = 3.0;
            clip.offset = 0.5;
            clip.fadeIn = 0.1;
            clip.provenance.push_back ({"import", source.path, 1700000000000});
        }
    }
}

void print (const char* what, const Stall& stall, double aimMs)
{
    std::printf ("  %-22s longest stop %8.1f ms (aim < %.0f ms), reply after %8.1f ms%s\n", what, stall.longestMs,
                 aimMs, stall.wholeMs, stall.ok ? "" : "  FAILED");
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::setvbuf (stdout, nullptr, _IOLBF, 0); // each figure as it comes
    bool inlineToo = false;
    juce::String only;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "inline")
            inlineToo = true;
        else
            only = arg;
    }
    bench::ScratchFolder scratch;
    juce::Array<juce::File> files;
    for (int i = 0; i < 8; ++i)
        files.add (
            bench::writeTestWav (scratch.folder.getChildFile ("f" + juce::String (i) + ".wav"), 48000, 2, 2.0, i));

    struct Size
    {
        const char* what;
        std::function<void (Document&)> build;
        double aimMs; // 50 ms at a big real session's size, 250 ms at the loader's limits
        const char* before;
    };
    const auto& folder = scratch.folder;
    const Size sizes[] = {
        {"160,000 notes", [] (Document& d) { buildNoteSession (d, 160000); }, 50.0, "save 1.48 s"},
        {"1,000,000 notes", [] (Document& d) { buildNoteSession (d, 1000000); }, 250.0, "save 6.7 s"},
        {"3,000 tracks", [&] (Document& d) { buildRegionSession (d, files, folder, 3000, 6000); }, 50.0, ""},
        {"50,000 regions", [&] (Document& d) { buildRegionSession (d, files, folder, 2500, 50000); }, 50.0, ""},
        {"250,000 regions", [&] (Document& d) { buildRegionSession (d, files, folder, 2500, 250000); }, 250.0,
         "save 6.0 s"},
    };

    BridgeHost host (BridgeHost::Options{Engine::Devices::nullDevice, false});
    host.stopTimer(); // the bench ticks the autosave itself
    const auto target = folder.getChildFile ("stall.vesk");
    const auto path = object ({{"path", target.getFullPathName()}});
    for (const auto& size : sizes)
    {
        if (only.isNotEmpty() && ! juce::String (size.what).contains (only))
            continue;
        Document built;
        size.build (built);
        host.getDocument() = std::move (built);
        ++host.getDocument().revision;
        host.getEngine().applyDocument (host.getDocument());
        host.getHistory().reset (host.getDocument());
        host.pushDocumentChanged();
        settle();

        std::printf ("%s%s%s:\n", size.what, *size.before != 0 ? ", at the last audit " : "", size.before);
        print ("save", asyncStall (host, "file.save", path), size.aimMs);
        print ("autosave", autosaveStall (host), size.aimMs);
        print ("open", asyncStall (host, "file.open", path), size.aimMs);
        printApplyParts (host);
        std::printf ("  (%.1f MB file)\n", (double) target.getSize() / (1024.0 * 1024.0));
        if (inlineToo)
        {
            print ("save, inline as before", inlineStall (host, "file.save", path), size.aimMs);
            print ("open, inline as before", inlineStall (host, "file.open", path), size.aimMs);
        }
    }
    return 0;
}
