#include "bridge/AudioFileTypes.h"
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
    return sampleRate > 0.0 ? (double) frames / sampleRate : 0.0;
}
} // namespace

juce::var BridgeHost::fileImport (const juce::var& args)
{
    const auto path = args::text (args, "path");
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

bool BridgeHost::importAudioFile (const juce::File& file, const juce::String& trackId, double startBeat)
{
    juce::String error;
    return importAudioFile (file, trackId, startBeat, error);
}

bool BridgeHost::importAudioFile (const juce::File& file, const juce::String& trackId, double startBeat,
                                  juce::String& error)
{
    if (! isExistingRegularFile (file.getFullPathName()))
    {
        error = "file not found: " + file.getFullPathName();
        return false;
    }
    try
    {
        // Everything that reads the file comes first, so that a file that cannot be read adds nothing.
        const auto path = file.getFullPathName();
        const auto known = std::find_if (document.sources.begin(), document.sources.end(),
                                         [&path] (const Source& source) { return source.path == path; });
        std::unique_ptr<PeakCache> peaks;
        if (known == document.sources.end() || peakCaches.find (known->id) == peakCaches.end())
        {
            peaks = buildPeaksForImport (file, error);
            if (peaks == nullptr)
                return false;
        }

        auto targetTrackId = trackId;
        if (document.findTrack (trackId) == nullptr)
            targetTrackId = document.addTrack (file.getFileNameWithoutExtension(), "audio").id;
        const auto& source = document.addSourceFromFile (file);
        const auto sourceId = source.id;
        const auto seconds = durationSeconds (source.sampleRate, source.frames);
        if (peaks != nullptr)
            peakCaches[sourceId] = std::move (peaks);

        Clip clip;
        clip.id = newId ("clp");
        clip.name = file.getFileNameWithoutExtension();
        clip.sourceId = sourceId;
        clip.provenance.push_back ({"import", file.getFileName(), juce::Time::currentTimeMillis()});
        clip.start = std::max (startBeat, 0.0); // not a number reads as 0 too
        clip.length = engine.secondsToBeats (seconds);
        document.findTrack (targetTrackId)->clips.push_back (std::move (clip));
        ++document.revision;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        error = "not enough memory to import " + file.getFileName();
        return false;
    }
}

// The peaks of a file about to be imported, traced either way; null with "cannot read " + the file
// name when the file cannot be read.
std::unique_ptr<PeakCache> BridgeHost::buildPeaksForImport (const juce::File& file, juce::String& error)
{
    const auto tracedName = traceSafe (file.getFileName(), maxTracedNameChars);
    auto cache = std::make_unique<PeakCache>();
    juce::String reason;
    if (! rebuildPeaks (*cache, file.getFullPathName(), formatManager, reason))
    {
        trace ("peak build FAILED for " + tracedName + ": " + traceSafe (reason, maxTracedNameChars));
        error = "cannot read " + file.getFileName();
        return nullptr;
    }
    trace ("peaks built for " + tracedName + ": " + juce::String (durationSeconds (cache->sampleRate, cache->frames), 2)
           + "s, " + juce::String ((juce::int64) cache->maxs.size()) + " buckets");
    return cache;
}

bool BridgeHost::importOntoNewTrack (const juce::File& file, bool replaceDefaultTracks)
{
    if (! replaceDefaultTracks)
        return importAudioFile (file, {}, 0.0);
    auto defaultTracks = document.tracks;
    const auto revision = document.revision;
    clearTracks();
    if (importAudioFile (file, {}, 0.0))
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
    int count = 0;
    for (const auto& file : files)
        count += importAudioFile (file, {}, 0.0) ? 1 : 0;
    if (count == 0)
        return;
    engine.applyDocument (document);
    commitHistoryPoint ("Import audio");
    dirty = true;
    updateWindowTitle();
    pushDocumentChanged();
}

bool BridgeHost::isInterestedInFileDrag (const juce::StringArray& files)
{
    return std::any_of (files.begin(), files.end(), hasImportableAudioExtension);
}

void BridgeHost::fileDragEnter (const juce::StringArray&, int, int)
{
    push ("veskDropHint", {true});
}

void BridgeHost::fileDragExit (const juce::StringArray&)
{
    push ("veskDropHint", {false});
}

// An untouched session gives up its default tracks to the dropped files; any other session keeps
// its tracks and gains one per file. Only files that were imported count.
void BridgeHost::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragExit (files);
    const bool replaceDefaultTracks = isPristine();
    int count = 0;
    for (const auto& path : files)
    {
        if (! hasImportableAudioExtension (path))
            continue;
        const auto file = absolutePathFromOutside (path);
        if (! file || ! importOntoNewTrack (*file, replaceDefaultTracks && count == 0))
            continue;
        ++count;
    }
    if (count == 0)
        return;

    engine.applyDocument (document);
    commitHistoryPoint ("Import " + juce::String (count) + (count == 1 ? " file" : " files"));
    dirty = true;
    updateWindowTitle();
    pushDocumentChanged();
    trace ("dropped " + juce::String (count) + " file(s)");
}
} // namespace vesk
