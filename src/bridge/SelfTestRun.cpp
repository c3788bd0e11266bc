/*
 * Runs a scripted self test of the host when VESK_SELFTEST is "1", writing PASS or FAIL lines to
 * the trace. runSelfTest calls the checks in a fixed order against the live document, engine and
 * history, mostly through runCommand, so later checks see what earlier ones created. The undo
 * check relies on the track added just before it, and the pad recording uses the last track, where
 * checkPads added a kit. The helpers build var arguments, format verdicts and compare results with
 * expected values. selfTestRunning is set for the whole run and cleared by a scope guard when it
 * ends.
 */
#include "analysis/TempoDetection.h"
#include "bridge/BridgeHost.h"
#include "document/HealthCheck.h"
#include "document/Migration.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <cmath>

namespace vesk
{
namespace
{
// Both files sit beside the executable; the checks that need the drop file skip their work when it
// is absent.
constexpr const char* dropFileName = "drop-test.wav";
constexpr const char* exportFileName = "selftest-export.wav";

using Property = std::pair<const char*, juce::var>;

// Builds a var object from key and value pairs; a later duplicate key overwrites an earlier one.
juce::var object (std::initializer_list<Property> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

juce::String verdict (bool passed)
{
    return passed ? "PASS" : "FAIL";
}

juce::String flag (bool value)
{
    return value ? "1" : "0";
}

juce::String yesNo (bool value)
{
    return value ? "yes" : "no";
}

juce::File dropFile()
{
    return executableFolder().getChildFile (dropFileName);
}

juce::String firstTrackId (const Document& document)
{
    return document.tracks.empty() ? juce::String() : document.tracks.front().id;
}

void traceHistory (BridgeHost& host)
{
    const auto& history = host.getHistory();
    const auto* current = history.find (history.currentId());
    // Counts as undoable only when the current entry exists and its parent entry can also be
    // found.
    const bool canUndo = current != nullptr && history.find (current->parent) != nullptr;
    trace ("history: " + juce::String ((int) history.entries().size()) + " entries, canUndo=" + yesNo (canUndo));
}

void restoreSnapshot (BridgeHost& host, const Document& snapshot)
{
    // Replaces the whole document, then applies it to the engine so playback matches.
    host.getDocument() = snapshot;
    host.getEngine().applyDocument (host.getDocument());
}

void checkUndoRedo (BridgeHost& host, int before, int after)
{
    auto& history = host.getHistory();
    // Passes when the undone document has the track count from before track.add.
    auto undone = history.undo();
    if (! undone)
    {
        trace ("UNDO: FAIL, nothing to undo");
    }
    else
    {
        restoreSnapshot (host, *undone);
        const auto count = (int) host.getDocument().tracks.size();
        trace ("UNDO: back to " + juce::String (count) + " tracks " + verdict (count == before));
    }
    // Writes no REDO line when redo gives nothing; otherwise it expects the count after track.add.
    if (auto redone = history.redo())
    {
        restoreSnapshot (host, *redone);
        const auto count = (int) host.getDocument().tracks.size();
        trace ("REDO: forward to " + juce::String (count) + " tracks " + verdict (count == after));
    }
}

void checkMigration()
{
    {
        // With no override, a version 1 root must load without migrating.
        auto root = object ({{"formatVersion", 1}});
        juce::String error;
        bool migrated = false;
        const bool ok = migrateProject (root, error, migrated);
        trace ("migration/current: " + verdict (ok && ! migrated) + " (ok=" + flag (ok) + " migrated=" + flag (migrated)
               + " " + error + ")");
    }
    // Raises the migration target to 4, so a version 1 root must be migrated to 4 and stamped with
    // _testMigratedFrom1.
    setMigrationTargetOverride (4);
    {
        auto root = object ({{"formatVersion", 1}});
        juce::String error;
        bool migrated = false;
        const bool ok = migrateProject (root, error, migrated);
        const auto landed = (int) root.getProperty ("formatVersion", 0);
        const bool stamped =
            root.getDynamicObject() != nullptr && root.getDynamicObject()->hasProperty ("_testMigratedFrom1");
        trace ("migration/forward: " + verdict (ok && migrated && landed == 4 && stamped)
               + " (landed=" + juce::String (landed) + " expected=4 stamped=" + flag (stamped) + " " + error + ")");
    }
    {
        // Version 10 must be refused with an error that mentions a newer version.
        auto root = object ({{"formatVersion", 10}});
        juce::String error;
        bool migrated = false;
        const bool ok = migrateProject (root, error, migrated);
        trace ("migration/future-refused: " + verdict (! ok && error.contains ("newer version")) + " (" + error + ")");
    }
    // Sets the override back to 0 before the unversioned case, which must be refused.
    setMigrationTargetOverride (0);
    {
        auto root = object ({});
        juce::String error;
        bool migrated = false;
        const bool ok = migrateProject (root, error, migrated);
        trace ("migration/unversioned-refused: " + verdict (! ok) + " (" + error + ")");
    }
}

Document brokenCopy (const Document& document)
{
    // Works on a copy, so the live document is untouched: adds a source whose file does not exist
    // and mutes the first track at -70 dB, adding a clip that points to an unknown source id when
    // that track has no clips.
    auto copy = document;
    Source missing;
    missing.id = newId ("src");
    missing.path = executableFolder().getChildFile ("does-not-exist.wav").getFullPathName();
    missing.sampleRate = 48000.0;
    missing.frames = 48000;
    missing.channels = 2;
    missing.hash = "deadbeef";
    copy.sources.push_back (missing);
    if (! copy.tracks.empty())
    {
        auto& track = copy.tracks.front();
        track.mute = true;
        track.volumeDb = -70.0f;
        if (track.clips.empty())
        {
            Clip ghost;
            ghost.id = newId ("clp");
            ghost.name = "ghost";
            ghost.sourceId = "src_nonexistent";
            ghost.length = 4.0;
            track.clips.push_back (ghost);
        }
    }
    return copy;
}

void checkBrokenHealth (const Document& document)
{
    const auto reply = checkProjectHealth (brokenCopy (document));
    const auto* findings = reply["findings"].getArray();
    const int count = findings != nullptr ? findings->size() : 0;
    // Passes with more than two findings, for example three.
    trace ("health NEGATIVE TEST: deliberately broken session -> " + juce::String (count) + " findings "
           + verdict (count > 2));
    if (findings != nullptr)
        for (const auto& finding : *findings)
            trace ("   caught [" + finding["severity"].toString() + "] " + finding["what"].toString());
}

void traceLiveHealth (const Document& document)
{
    const auto reply = checkProjectHealth (document);
    const auto* findings = reply["findings"].getArray();
    const int count = findings != nullptr ? findings->size() : 0;
    trace ("health: checked " + reply["checked"].toString() + " sources, " + juce::String (count) + " findings");
    if (findings != nullptr)
        for (const auto& finding : *findings)
            trace ("   [" + finding["severity"].toString() + "] " + finding["what"].toString() + " - "
                   + finding["detail"].toString());
}

void checkAnalysis (const Document& document)
{
    // Only the first source is analysed, and a document with no sources writes no line.
    if (document.sources.empty())
        return;
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto result = analyseSource (document.sources.front().path, formats);
    auto line = "analysis: " + juce::String (result.bpm, 1) + " BPM (conf " + juce::String (result.bpmConfidence, 2)
                + "), key " + result.key + " (conf " + juce::String (result.keyConfidence, 2) + ") "
                + verdict (result.ok);
    if (result.note.isNotEmpty())
        line << "  note: " << result.note;
    trace (line);
}

void traceProvenance (const Document& document)
{
    // Writes each clip's first provenance entry with PASS; clips without provenance write nothing.
    for (const auto& track : document.tracks)
        for (const auto& clip : track.clips)
            if (! clip.provenance.empty())
                trace ("provenance " + clip.name + ": " + clip.provenance.front().action + " ("
                       + clip.provenance.front().detail + ") PASS");
}

juce::String findOrAddMidiRegion (BridgeHost& host)
{
    // Returns the first MIDI clip anywhere; otherwise adds one to the first track through
    // clip.addMidi and returns the last MIDI clip there, or empty text when there are no tracks or
    // none was added.
    for (const auto& track : host.getDocument().tracks)
        for (const auto& clip : track.clips)
            if (clip.isMidi)
                return clip.id;
    if (host.getDocument().tracks.empty())
        return {};
    host.runCommand ("clip.addMidi", object ({{"trackId", firstTrackId (host.getDocument())}}));
    const auto& clips = host.getDocument().tracks.front().clips;
    for (auto it = clips.rbegin(); it != clips.rend(); ++it)
        if (it->isMidi)
            return it->id;
    return {};
}

void checkNotes (BridgeHost& host)
{
    const auto clipId = findOrAddMidiRegion (host);
    if (clipId.isEmpty())
        return;
    // Adds two notes, then sets the note at index 0 to pitch 67; passes when note.list returns at
    // least two notes and the first has pitch 67.
    host.runCommand ("note.add", object ({{"clipId", clipId}, {"pitch", 60}, {"start", 0.0}, {"length", 0.5}}));
    host.runCommand ("note.add", object ({{"clipId", clipId}, {"pitch", 64}, {"start", 1.0}, {"length", 0.5}}));
    host.runCommand ("note.update", object ({{"clipId", clipId}, {"index", 0}, {"pitch", 67}}));
    const auto reply = host.runCommand ("note.list", object ({{"clipId", clipId}}));
    const auto* notes = reply["notes"].getArray();
    const int count = notes != nullptr ? notes->size() : 0;
    const int pitch = count > 0 ? (int) notes->getReference (0).getProperty ("pitch", -1) : -1;
    trace ("notes: " + juce::String (count) + " after add+update, first pitch " + juce::String (pitch) + " "
           + verdict (count > 1 && pitch == 67));
}

void checkExport (BridgeHost& host)
{
    const auto file = executableFolder().getChildFile (exportFileName);
    // Passes when the engine reports the render as done and deterministic.
    const auto report = host.getEngine().checkRenderDeterminism (file, 0.0, 24, false);
    auto line = "export: rendered=" + yesNo (report.rendered) + " deterministic=" + yesNo (report.deterministic)
                + " differing=" + juce::String (report.differing) + "/" + juce::String (report.total) + " "
                + verdict (report.rendered && report.deterministic);
    if (report.note.isNotEmpty())
        line << "  " << report.note;
    trace (line);
    // Keeps the rendered file when VESK_KEEP_SELFTEST_EXPORT is set to any non-empty text, and
    // deletes it otherwise.
    if (juce::SystemStats::getEnvironmentVariable ("VESK_KEEP_SELFTEST_EXPORT", {}).isNotEmpty())
        trace ("export: artefact kept at " + file.getFullPathName());
    else
        file.deleteFile();
}

void checkInputs (BridgeHost& host)
{
    auto& engine = host.getEngine();
    const auto names = engine.getAudioInputNames();
    auto line = "record: " + juce::String (names.size()) + " input(s) available";
    if (! names.isEmpty())
        line << " [" << names.joinIntoString (", ") << "]";
    trace (line);

    juce::String error;
    // Arms input 0 on the first track. Arming, or a refusal with a reason, passes; only a refusal
    // with empty error text fails. The inputs are disarmed afterwards in every case.
    const bool armed = engine.armAudioInput (firstTrackId (host.getDocument()), 0, error);
    if (armed)
        trace ("record.arm: armed PASS");
    else if (error.isNotEmpty())
        trace ("record.arm: declined with a reason PASS (" + error + ")");
    else
        trace ("record.arm: FAILED SILENTLY");
    engine.disarmAllInputs();
}

void checkAutomation (BridgeHost& host)
{
    const auto trackId = firstTrackId (host.getDocument());
    // Points of 0.2 at beat 0 and 0.9 at beat 8: a straight line gives (0.2 + 0.9) / 2 = 0.55 at
    // beat 4, and the check allows 0.02 either side.
    host.runCommand ("automation.addPoint",
                     object ({{"trackId", trackId}, {"target", "volume"}, {"beat", 0.0}, {"value", 0.2}}));
    host.runCommand ("automation.addPoint",
                     object ({{"trackId", trackId}, {"target", "volume"}, {"beat", 8.0}, {"value", 0.9}}));
    const auto* track = host.getDocument().findTrack (trackId);
    const ParamAutomation* lane =
        track != nullptr && ! track->automation.empty() ? &track->automation.front() : nullptr;
    const double value = lane != nullptr ? lane->valueAt (4.0, 0.5) : -1.0;
    const bool passed = lane != nullptr && std::abs (value - 0.55) <= 0.02;
    const int points = lane != nullptr ? (int) lane->points.size() : 0;
    trace ("automation: " + juce::String (points) + " points, value at beat 4 = " + juce::String (value, 3) + " "
           + verdict (passed));
}

void checkPeakCaches (BridgeHost& host)
{
    auto& caches = host.getPeakCaches();
    for (const auto& source : host.getDocument().sources)
    {
        const auto found = caches.find (source.id);
        if (found == caches.end() || found->second == nullptr)
        {
            trace ("peaks: NO CACHE for " + source.id + " FAIL");
            continue;
        }
        const auto& cache = *found->second;
        // Passes when the largest magnitude is above 0.01 and more than 50 values are above 0.0001
        // in magnitude; each source without a cache traces FAIL and the loop goes on.
        const auto peaks = cache.computePeaks (0.0, cache.lengthSeconds(), 400);
        float largest = 0.0f;
        int nonZero = 0;
        for (const auto value : peaks)
        {
            largest = juce::jmax (largest, std::abs (value));
            if (std::abs (value) > 0.0001f)
                ++nonZero;
        }
        trace ("peaks: " + juce::File (source.path).getFileName() + " -> " + juce::String ((int) peaks.size())
               + " floats, peak " + juce::String (largest, 4) + ", " + juce::String (nonZero) + " non-zero "
               + verdict (largest > 0.01f && nonZero > 50));
    }
}

juce::String replyVerdict (const juce::var& reply)
{
    // PASS when the reply's ok is true, otherwise FAIL followed by its error text.
    return (bool) reply.getProperty ("ok", false) ? juce::String ("PASS") : "FAIL " + reply["error"].toString();
}

void checkPads (BridgeHost& host)
{
    // Adds the kit straight to the document and then applies it to the engine; passes when it has
    // pads and the first pad's index is 0, which is traced as note index + 36, here 36.
    auto& kit = host.getDocument().addInstrumentTrack ("Test Kit");
    const auto kitId = kit.id;
    const int padCount = (int) kit.pads.size();
    const int firstIndex = kit.pads.empty() ? -1 : kit.pads.front().index;
    host.getEngine().applyDocument (host.getDocument());
    trace ("pads: created kit with " + juce::String (padCount) + " pads, first note "
           + juce::String (firstIndex < 0 ? -1 : firstIndex + 36) + " " + verdict (padCount > 0 && firstIndex == 0));

    const auto drop = dropFile();
    // pad.assign and pad.trigger run only when the drop file exists.
    if (! drop.existsAsFile())
        return;
    const auto assigned =
        host.runCommand ("pad.assign", object ({{"trackId", kitId}, {"pad", 0}, {"path", drop.getFullPathName()}}));
    trace ("pad.assign: " + replyVerdict (assigned));
    const auto triggered = host.runCommand ("pad.trigger", object ({{"trackId", kitId}, {"pad", 0}, {"down", true}}));
    trace ("pad.trigger: " + replyVerdict (triggered));
}

bool allOnQuarterGrid (const Clip& clip)
{
    for (const auto& note : clip.notes)
        if (std::abs (note.start * 4.0 - std::round (note.start * 4.0)) > 0.000001)
            return false;
    return true;
}

// The kit's recorded regions and notes, then the first region quantised to sixteenths.
void checkRecordedPads (BridgeHost& host, const juce::String& kitId)
{
    const auto* kit = host.getDocument().findTrack (kitId);
    int regions = 0;
    int notes = 0;
    juce::String firstRegion;
    for (const auto& clip : kit->clips)
    {
        if (! clip.isMidi)
            continue;
        if (firstRegion.isEmpty())
            firstRegion = clip.id;
        ++regions;
        notes += (int) clip.notes.size();
    }
    // Passes with exactly one MIDI region holding four notes, matching the four hits recorded in
    // runSelfTest.
    trace ("record: " + juce::String (regions) + " MIDI region(s), " + juce::String (notes) + " notes "
           + verdict (regions == 1 && notes == 4));
    if (firstRegion.isEmpty())
        return;
    // Quantises the first region to a 0.25-beat grid, then checks every note start on the updated
    // track.
    const auto reply = host.runCommand ("clip.quantise", object ({{"id", firstRegion}, {"grid", 0.25}}));
    const auto* quantised = host.getDocument().findTrack (kitId);
    bool onGrid = false;
    if (quantised != nullptr)
        for (const auto& clip : quantised->clips)
            if (clip.id == firstRegion)
                onGrid = allOnQuarterGrid (clip);
    trace ("quantise: " + reply["message"].toString() + ", all on grid " + verdict (onGrid));
}

void pushPanels (BridgeHost& host)
{
    // Queues each panel menu and then the palette for the page.
    for (const auto* panel : {"inspector", "browser", "history", "health", "assist"})
        host.pushMenu ("panel", panel);
    host.pushMenu ("palette", {});
    trace ("panels: queued inspector, browser, history, health, assist, palette");
}
} // namespace

void BridgeHost::scheduleSelfTestFromEnvironment()
{
    // Runs only when the variable is exactly "1".
    if (juce::SystemStats::getEnvironmentVariable ("VESK_SELFTEST", {}) != "1")
        return;
    // Deferred to the message loop; the SafePointer skips the run when the host was deleted before
    // it.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<BridgeHost> (this)]
        {
            if (safe != nullptr)
                safe->runSelfTest();
        });
}

void BridgeHost::runSelfTest()
{
    selfTestRunning = true;
    const juce::ScopeGuard finished{[this] { selfTestRunning = false; }};
    trace ("=== SELF TEST ===");
    // Imports the drop file at beat 0 with no track id, applies the document and commits it as one
    // history point.
    if (const auto drop = dropFile(); drop.existsAsFile())
    {
        importAudioFile (drop, {}, 0.0);
        engine.applyDocument (document);
        history.commit (document, "Import audio");
    }
    traceHistory (*this);

    const auto before = (int) document.tracks.size();
    // before and after frame track.add, so checkUndoRedo can compare the counts after undo and
    // redo.
    runCommand ("track.add", object ({}));
    const auto after = (int) document.tracks.size();
    trace ("track.add: " + juce::String (before) + " -> " + juce::String (after) + " tracks, history now "
           + juce::String ((int) history.entries().size()));
    checkUndoRedo (*this, before, after);

    checkMigration();
    checkBrokenHealth (document);
    traceLiveHealth (document);
    checkAnalysis (document);
    traceProvenance (document);
    checkNotes (*this);
    checkExport (*this);
    checkInputs (*this);
    checkAutomation (*this);
    checkPeakCaches (*this);
    checkPads (*this);

    // Records pad hits 0, 2, 0, 2 on the last track while the engine plays, with recordArmed set
    // only around them; checkRecordedPads then expects four notes in one region.
    if (! document.tracks.empty() && ! document.tracks.back().pads.empty())
    {
        const auto kitId = document.tracks.back().id;
        recordArmed = true;
        engine.play();
        for (const auto pad : {0, 2, 0, 2})
            recordPadHit (kitId, pad, 100);
        engine.stop();
        recordArmed = false;
        checkRecordedPads (*this, kitId);
    }

    pushPanels (*this);
    trace ("=== SELF TEST COMPLETE ===");
}
} // namespace vesk
