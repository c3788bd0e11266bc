#include "bridge/AudioFileTypes.h"
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "bridge/TraceText.h"
#include "platform/Folders.h"
#include "platform/Trace.h"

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
    importAudioFile (file, track->id, args::number (args, "start"));
    engine.applyDocument (document);
    return okReply ("Imported " + file.getFileNameWithoutExtension());
}

void BridgeHost::importAudioFile (const juce::File& file, const juce::String& trackId, double startBeat)
{
    if (! isExistingRegularFile (file.getFullPathName()))
        return;

    auto targetTrackId = trackId;
    if (document.findTrack (trackId) == nullptr)
        targetTrackId = document.addTrack (file.getFileNameWithoutExtension(), "audio").id;

    const auto& source = document.addSourceFromFile (file);
    const auto sourceId = source.id;
    const auto seconds = durationSeconds (source.sampleRate, source.frames);

    if (peakCaches.find (sourceId) == peakCaches.end())
    {
        const auto tracedName = traceSafe (file.getFileName(), maxTracedNameChars);
        auto cache = std::make_unique<PeakCache>();
        juce::String error;
        if (rebuildPeaks (*cache, file.getFullPathName(), formatManager, error))
        {
            trace ("peaks built for " + tracedName + ": "
                   + juce::String (durationSeconds (cache->sampleRate, cache->frames), 2) + "s, "
                   + juce::String ((juce::int64) cache->maxs.size()) + " buckets");
            peakCaches[sourceId] = std::move (cache);
        }
        else
        {
            trace ("peak build FAILED for " + tracedName + ": " + traceSafe (error, maxTracedNameChars));
        }
    }

    Clip clip;
    clip.id = newId ("clp");
    clip.name = file.getFileNameWithoutExtension();
    clip.sourceId = sourceId;
    clip.provenance.push_back ({"import", file.getFileName(), juce::Time::currentTimeMillis()});
    clip.start = startBeat;
    clip.length = engine.secondsToBeats (seconds);
    document.findTrack (targetTrackId)->clips.push_back (std::move (clip));
    ++document.revision;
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
    if (files.isEmpty())
        return;
    for (const auto& file : files)
        importAudioFile (file, {}, 0.0);
    engine.applyDocument (document);
    history.commit (document, "Import audio");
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
// its tracks and gains one per file.
void BridgeHost::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragExit (files);
    const bool pristine = isPristine();
    int count = 0;
    for (const auto& path : files)
    {
        if (! hasImportableAudioExtension (path))
            continue;
        if (pristine && count == 0)
            clearTracks();
        if (const auto file = absolutePathFromOutside (path))
            importAudioFile (*file, {}, 0.0);
        ++count;
    }
    if (count == 0)
        return;

    engine.applyDocument (document);
    history.commit (document, "Import " + juce::String (count) + (count == 1 ? " file" : " files"));
    dirty = true;
    updateWindowTitle();
    pushDocumentChanged();
    trace ("dropped " + juce::String (count) + " file(s)");
}
} // namespace vesk
