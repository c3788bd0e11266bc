/*
 * Imports audio files as clips, from the "file.import" command, the open dialog, and files dropped
 * on the window. Each import runs in three steps. planImport notes what the session lacks for the
 * file, a source or peaks; readForImport reads those; finishImport adds the source, peaks and a
 * clip on the message thread. The read may run in line or on a worker, and finishImport plans
 * again, so changes made meanwhile are taken into account. Dialog and drop imports add one history
 * point per batch and mark the session unsaved.
 */
#include "bridge/AudioFileTypes.h"
#include "bridge/BackgroundWork.h"
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
constexpr int maxTracedNameChars = 200;

double durationSeconds (double sampleRate, juce::int64 frames)
{
    // A zero, negative or non-number rate gives 0 seconds instead of dividing by it.
    return sampleRate > 0.0 ? (double) frames / sampleRate : 0.0;
}
} // namespace

juce::var BridgeHost::fileImport (const juce::var& args)
{
    const auto path = args::text (args, "path");
    // Only an existing regular file passes; a folder or a missing path gives "file not found".
    if (! isExistingRegularFile (path))
        return errorReply ("file not found: " + path);
    const auto* track = document.findTrack (args::text (args, "trackId"));
    if (track == nullptr)
        return errorReply ("no such track");

    const juce::File file (path);
    juce::String error;
    if (! importAudioFile (file, track->id, args::number (args, "start"), error))
        return errorReply (error);
    engine.applyDocument (document);
    return okReply ("Imported " + file.getFileNameWithoutExtension());
}

// The same as fileImport, with the file read on a worker.
void BridgeHost::fileImportInBackground (const juce::var& args, Command::Done done)
{
    const auto path = args::text (args, "path");
    // The same checks as fileImport; failures answer through done at once.
    if (! isExistingRegularFile (path))
        return done (errorReply ("file not found: " + path));
    const auto trackId = args::text (args, "trackId");
    if (document.findTrack (trackId) == nullptr)
        return done (errorReply ("no such track"));

    const auto startBeat = args::number (args, "start");
    // The plan is made here on the message thread, only the read runs on the worker, and the
    // shared reading carries what was read to the completion.
    auto reading = std::make_shared<ImportReading> (planImport (juce::File (path)));
    auto share = std::make_shared<ProgressShare>();
    runInBackground (
        getWorkers(), getAliveFlag(), [reading, share] { readForImport (*reading, share->part()); },
        [this, reading, trackId, startBeat, done]
        {
            // Only a new session or an open from the menu can take the track away meanwhile.
            if (document.findTrack (trackId) == nullptr)
                return done (errorReply ("no such track"));
            juce::String error;
            if (! finishImport (*reading, trackId, startBeat, error))
                return done (errorReply (error));
            engine.applyDocument (document);
            done (okReply ("Imported " + reading->file.getFileNameWithoutExtension()));
        },
        makeProgress ("Importing " + reading->file.getFileName(), share));
}

bool BridgeHost::importAudioFile (const juce::File& file, const juce::String& trackId, double startBeat)
{
    juce::String error;
    return importAudioFile (file, trackId, startBeat, error);
}

bool BridgeHost::importAudioFile (const juce::File& file, const juce::String& trackId, double startBeat,
                                  juce::String& error)
{
    auto reading = planImport (file);
    readForImport (reading);
    return finishImport (reading, trackId, startBeat, error);
}

ImportReading BridgeHost::planImport (const juce::File& file) const
{
    ImportReading reading;
    reading.file = file;
    // Whether the file is missing is noted at plan time, so finishImport then fails without
    // reading.
    reading.missing = ! isExistingRegularFile (file.getFullPathName());
    const auto path = file.getFullPathName();
    const auto known = std::find_if (document.sources.begin(), document.sources.end(),
                                     [&path] (const Source& source) { return source.path == path; });
    // A source is wanted only when no source has this exact full path. Because || stops once a
    // source is wanted, known is dereferenced only when a source was found.
    reading.wantSource = known == document.sources.end();
    reading.wantPeaks = reading.wantSource || peakCaches.find (known->id) == peakCaches.end();
    return reading;
}

// The document may have changed since the plan (another import, a new session): what was read is
// used only where it is still missing, and what is missing but was not asked for is read now.
bool BridgeHost::finishImport (ImportReading& reading, const juce::String& trackId, double startBeat,
                               juce::String& error)
{
    const auto& file = reading.file;
    if (reading.missing)
    {
        error = "file not found: " + file.getFullPathName();
        return false;
    }
    try
    {
        // A second plan against the current document decides what is still needed.
        const auto now = planImport (file);
        const bool needPeaks = now.wantPeaks && reading.peaks == nullptr;
        const bool needSource = now.wantSource && ! reading.source;
        // A read happens here only for something the first plan did not ask for. E.g. the first
        // plan found cached peaks, a new session then cleared them, so only the peaks are read
        // now. Anything asked for that failed is not read again.
        if ((needPeaks && ! reading.wantPeaks) || (needSource && ! reading.wantSource))
        {
            reading.wantPeaks = needPeaks;
            reading.wantSource = needSource;
            readForImport (reading);
        }
        const auto tracedName = traceSafe (file.getFileName(), maxTracedNameChars);
        // Missing peaks fail the import with a short message; the reason goes only to the trace.
        if (needPeaks && reading.peaks == nullptr)
        {
            trace ("peak build FAILED for " + tracedName + ": " + traceSafe (reading.peakError, maxTracedNameChars));
            error = "cannot read " + file.getFileName();
            return false;
        }
        std::unique_ptr<PeakCache> peaks;
        // Peaks are taken only when still wanted; peaks read but no longer needed go away with the
        // reading.
        if (now.wantPeaks)
        {
            peaks = std::move (reading.peaks);
            trace ("peaks built for " + tracedName + ": "
                   + juce::String (durationSeconds (peaks->sampleRate, peaks->frames), 2) + "s, "
                   + juce::String ((juce::int64) peaks->maxs.size()) + " buckets");
        }

        auto targetTrackId = trackId;
        // When trackId finds no track, a new audio track named after the file takes the clip.
        if (document.findTrack (trackId) == nullptr)
            targetTrackId = document.addTrack (file.getFileNameWithoutExtension(), "audio").id;
        const auto& source =
            now.wantSource ? document.addReadSource (std::move (*reading.source)) : document.addSourceFromFile (file);
        const auto sourceId = source.id;
        const auto seconds = durationSeconds (source.sampleRate, source.frames);
        if (peaks != nullptr)
            peakCaches[sourceId] = std::move (peaks);
        // The edit's rebuild then finds the file open: an MP3 file's open scans all of it.
        engine.getEngine().getAudioFileManager().adoptReader (file, reading.seen, std::move (reading.reader));

        Clip clip;
        clip.id = newId ("clp");
        clip.name = file.getFileNameWithoutExtension();
        clip.sourceId = sourceId;
        clip.provenance.push_back ({"import", file.getFileName(), juce::Time::currentTimeMillis()});
        clip.start = std::max (startBeat, 0.0); // not a number reads as 0 too
        // The clip spans the source's duration, converted to beats by the engine.
        clip.length = engine.secondsToBeats (seconds);
        document.findTrack (targetTrackId)->clips.push_back (std::move (clip));
        ++document.revision;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        // A file too large to hold fails this one import instead of ending the program.
        error = "not enough memory to import " + file.getFileName();
        return false;
    }
}

bool BridgeHost::importOntoNewTrack (const juce::File& file, bool replaceDefaultTracks)
{
    auto reading = planImport (file);
    readForImport (reading);
    return importOntoNewTrack (reading, replaceDefaultTracks);
}

bool BridgeHost::importOntoNewTrack (ImportReading& reading, bool replaceDefaultTracks)
{
    juce::String error;
    // Without replacing, the file lands on a new track and the existing tracks stay.
    if (! replaceDefaultTracks)
        return finishImport (reading, {}, 0.0, error);
    // The tracks and revision are copied before clearing, so a failed import puts both back as
    // they were.
    auto defaultTracks = document.tracks;
    const auto revision = document.revision;
    clearTracks();
    if (finishImport (reading, {}, 0.0, error))
        return true;
    document.tracks = std::move (defaultTracks);
    document.revision = revision;
    return false;
}

void BridgeHost::importAudioDialog()
{
    chooser = makeImportAudioChooser (juce::File());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [this] (const juce::FileChooser& dialog) { importChosenFiles (dialog.getResults()); });
}

void BridgeHost::importChosenFiles (const juce::Array<juce::File>& files)
{
    auto readings = std::make_shared<std::vector<ImportReading>>();
    for (const auto& file : files)
        readings->push_back (planImport (file));
    // No files means no worker and no history point.
    if (readings->empty())
        return;
    readImportsInBackground (readings,
                             [this, readings]
                             {
                                 int count = 0;
                                 juce::String error;
                                 for (auto& reading : *readings)
                                     count += finishImport (reading, {}, 0.0, error) ? 1 : 0;
                                 takeInImports (count);
                             });
}

void BridgeHost::takeInImports (int count)
{
    // A batch where nothing was imported leaves the engine, history and title untouched.
    if (count == 0)
        return;
    engine.applyDocument (document);
    commitHistoryPoint ("Import audio");
    dirty = true;
    updateWindowTitle();
    pushDocumentChanged();
}

void BridgeHost::readImportsInBackground (std::shared_ptr<std::vector<ImportReading>> readings,
                                          std::function<void()> finish)
{
    // importsRunning counts batches in flight; the completion lowers it before finish runs.
    ++importsRunning;
    // E.g. "Importing song.wav" for one file, "Importing 3 files" for three.
    const auto label = readings->size() == 1 ? "Importing " + readings->front().file.getFileName()
                                             : "Importing " + juce::String (readings->size()) + " files";
    auto share = std::make_shared<ProgressShare>();
    runInBackground (
        getWorkers(), getAliveFlag(),
        [readings, share]
        {
            const auto count = (double) readings->size();
            for (size_t i = 0; i < readings->size(); ++i)
                readForImport ((*readings)[i], share->part ((double) i / count, (double) (i + 1) / count));
        },
        [this, finish = std::move (finish)]
        {
            --importsRunning;
            finish();
        },
        makeProgress (label, share));
}

std::unique_ptr<ProgressTicker> BridgeHost::makeProgress (const juce::String& label,
                                                          std::shared_ptr<const ProgressShare> share)
{
    return std::make_unique<ProgressTicker> (
        newId ("task"), label,
        [this, alive = getAliveFlag()] (const juce::var& payload)
        {
            // Progress events stop once the host's alive flag reads false.
            if (alive->load())
                pushEvent ("progress", payload);
        },
        std::move (share));
}

bool BridgeHost::isInterestedInFileDrag (const juce::StringArray& files)
{
    return std::any_of (files.begin(), files.end(), hasImportableAudioExtension);
}

void BridgeHost::fileDragEnter (const juce::StringArray&, int, int)
{
    // Tells the page to show the drop hint; fileDragExit hides it again.
    push ("veskDropHint", {true});
}

void BridgeHost::fileDragExit (const juce::StringArray&)
{
    push ("veskDropHint", {false});
}

// An untouched session gives up its default tracks to the dropped files; any other session keeps
// its tracks and gains one per file. Only files that were imported count. The files are read on a
// worker; a session that gained content meanwhile keeps its tracks.
void BridgeHost::filesDropped (const juce::StringArray& files, int, int)
{
    // The drop hint is cleared as on a drag exit.
    fileDragExit (files);
    // Read now and again when the reads end, so defaults are replaced only if the session stayed
    // untouched throughout.
    const bool pristine = isPristine();
    auto readings = std::make_shared<std::vector<ImportReading>>();
    for (const auto& path : files)
        if (hasImportableAudioExtension (path))
            if (const auto file = absolutePathFromOutside (path))
                readings->push_back (planImport (*file));
    if (readings->empty())
        return;
    readImportsInBackground (readings,
                             [this, readings, pristine] { finishDrop (*readings, pristine && isPristine()); });
}

void BridgeHost::finishDrop (std::vector<ImportReading>& readings, bool replaceDefaultTracks)
{
    int count = 0;
    for (auto& reading : readings)
        if (importOntoNewTrack (reading, replaceDefaultTracks && count == 0))
            ++count;
    if (count == 0)
        return;

    engine.applyDocument (document);
    // E.g. "Import 2 files" as the label of the single history point for the drop.
    commitHistoryPoint ("Import " + juce::String (count) + (count == 1 ? " file" : " files"));
    dirty = true;
    updateWindowTitle();
    pushDocumentChanged();
    trace ("dropped " + juce::String (count) + " file(s)");
}
} // namespace vesk
