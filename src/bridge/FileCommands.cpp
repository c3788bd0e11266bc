#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "bridge/SourceReading.h"
#include "bridge/UserFiles.h"
#include "document/ProjectFile.h"
#include "platform/Folders.h"
#include "platform/MessageBoxes.h"
#include "platform/Trace.h"

namespace vesk
{
namespace
{
constexpr const char* projectPattern = "*.vesk";

// The file name of a path for messages; the text itself when it is not an absolute path.
juce::String fileNameOf (const juce::String& path)
{
    if (auto file = absolutePathFromOutside (path))
        return file->getFileName();
    return path;
}

juce::var pathArgs (const juce::String& path)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", path);
    return juce::var (object);
}

// ". Plug-in state left out: ..." for a reply, or empty when nothing was left out.
juce::String leftOutText (const juce::StringArray& leftOut)
{
    if (leftOut.isEmpty())
        return {};
    return juce::String (leftOut.size() == 1 ? ". Plug-in state left out: " : ". Plug-in states left out: ")
           + leftOut.joinIntoString (", ");
}

juce::File saveDialogFolder()
{
    const auto music = musicFolder();
    return music.isDirectory() ? music : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
} // namespace

juce::var BridgeHost::fileOpen (const juce::var& args)
{
    const auto path = args::text (args, "path");
    Document loaded;
    juce::String error;
    const auto file = absolutePathFromOutside (path);
    if (! file)
        return errorReply ("empty or unreadable .vesk container");
    if (const auto refusal = replaceRefusal(); refusal.isNotEmpty())
        return errorReply (refusal);
    juce::StringArray leftOut;
    if (! loadProject (*file, loaded, error, leftOut))
        return errorReply (error);

    replaceDocument (std::move (loaded));
    currentFile = file->getFullPathName();
    peakCaches.clear();
    healSourcesAfterLoad();
    engine.applyOpenedDocument (document);
    history.reset (document);
    addToRecents (*file);
    markSaved();
    ++document.revision;
    announceMissingPlugins();
    const auto missing = missingPluginsNote();
    return okReply ("Opened " + file->getFileName() + leftOutText (leftOut)
                    + (missing.isNotEmpty() ? ". " + missing : juce::String()));
}

juce::var BridgeHost::fileSave (const juce::var& args)
{
    auto path = args::text (args, "path");
    if (path.isEmpty())
        path = currentFile;
    if (path.isEmpty())
        return errorReply ("no path given");
    const auto file = absolutePathFromOutside (path);
    if (! file)
        return errorReply ("path is not absolute: " + path);

    if (engine.takePluginUserChanges()) // what the save takes in does not count as unsaved after it
        sessionChangedOutsideHistory();
    engine.capturePluginStates (document);
    juce::String error;
    juce::StringArray leftOut;
    if (! saveProject (document, *file, error, leftOut))
        return errorReply (error);

    currentFile = file->getFullPathName();
    addToRecents (*file);
    finishAutosave(); // a copy still being written would come back after the delete
    if (const auto autosave = autosaveFile(); autosave.existsAsFile())
        autosave.deleteFile();
    markSaved();
    return okReply ("Saved " + file->getFileName() + leftOutText (leftOut));
}

void BridgeHost::newSession()
{
    if (! warnWhileRecording())
        confirmDiscardChanges ("Start a new session", [this] { startNewSession(); });
}

void BridgeHost::startNewSession()
{
    if (warnWhileRecording())
        return;
    Document fresh;
    fresh.name = "Untitled";
    fresh.bpm = 128.0;
    for (auto* name : {"Drums", "Bass", "Keys", "Vox"})
        fresh.addTrack (name, "audio");
    replaceDocument (std::move (fresh));
    currentFile.clear();
    peakCaches.clear();
    engine.applyDocument (document);
    history.reset (document);
    markSaved();
    ++document.revision;
    pushDocumentChanged();
}

void BridgeHost::openRecent (const juce::String& path)
{
    if (warnWhileRecording())
        return;
    confirmDiscardChanges ("Open " + fileNameOf (path),
                           [this, path]
                           {
                               if (warnWhileRecording())
                                   return;
                               runCommand ("file.open", pathArgs (path));
                               pushDocumentChanged();
                           });
}

void BridgeHost::openProjectDialog()
{
    if (warnWhileRecording())
        return;
    confirmDiscardChanges (
        "Open another session",
        [this]
        {
            chooser = std::make_unique<juce::FileChooser> ("Open VESK project", juce::File(), projectPattern);
            chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [this] (const juce::FileChooser& dialog)
                                  {
                                      const auto picked = dialog.getResult();
                                      if (picked != juce::File())
                                          openChosenProject (picked);
                                  });
        });
}

void BridgeHost::openChosenProject (const juce::File& file)
{
    if (warnWhileRecording())
        return;
    runCommand ("file.open", pathArgs (file.getFullPathName()));
    pushDocumentChanged();
}

// A recording writes its take into the session it began in; replacing that session first would
// lose the take or put it into another one. A take of a recording that has just ended is taken
// in first.
juce::String BridgeHost::replaceRefusal()
{
    if (engine.isRecording())
        return "stop recording first";
    if (engine.hasFinishedTakes())
        collectEndedRecording();
    return {};
}

bool BridgeHost::warnWhileRecording()
{
    const auto refusal = replaceRefusal();
    if (refusal.isEmpty())
        return false;
    showOkWarning ("Recording", juce::String ("The session cannot be replaced while it records: ") + refusal + ".");
    return true;
}

void BridgeHost::saveProjectDialog (bool saveAs)
{
    if (! saveAs && currentFile.isNotEmpty())
    {
        saveToChosenFile (juce::File (currentFile));
        return;
    }

    const auto suggested = saveDialogFolder().getChildFile (juce::File::createLegalFileName (document.name + ".vesk"));
    chooser = std::make_unique<juce::FileChooser> ("Save VESK project", suggested, projectPattern);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& dialog)
                          {
                              const auto picked = dialog.getResult();
                              if (picked != juce::File())
                                  saveToChosenFile (picked);
                          });
}

void BridgeHost::saveToChosenFile (const juce::File& file)
{
    runCommand ("file.save", pathArgs (file.getFullPathName()));
    pushDocumentChanged();
}

void BridgeHost::confirmDiscardChanges (const juce::String& actionText, std::function<void()> continuation,
                                        std::function<void()> cancelled)
{
    if (! dirty)
    {
        continuation();
        return;
    }
    askDiscardChanges (actionText, std::move (continuation), std::move (cancelled));
}

void BridgeHost::askDiscardChanges (const juce::String& actionText, std::function<void()> continuation,
                                    std::function<void()> cancelled)
{
    // The box answers later; by then the host may be gone.
    showOkCancelWarning ("Unsaved changes", "This session has unsaved changes.\n\n" + actionText + " anyway?",
                         [safeThis = juce::Component::SafePointer<BridgeHost> (this),
                          continuation = std::move (continuation), cancelled = std::move (cancelled)] (bool ok)
                         {
                             if (safeThis == nullptr)
                                 return;
                             if (ok)
                                 continuation();
                             else if (cancelled)
                                 cancelled();
                         });
}

bool BridgeHost::isPristine() const
{
    if (dirty || currentFile.isNotEmpty() || ! document.sources.empty())
        return false;
    return std::none_of (document.tracks.begin(), document.tracks.end(),
                         [] (const Track& track)
                         { return ! track.clips.empty() || ! track.plugins.empty() || ! track.pads.empty(); });
}

void BridgeHost::clearTracks()
{
    document.tracks.clear();
    ++document.revision;
}

void BridgeHost::markSaved()
{
    history.markSaved();
    dirty = false;
    updateWindowTitle();
}

// The project file may be wrong about its audio: peaks are built from the real files, and each
// source takes its rate, length and channel count from them.
void BridgeHost::healSourcesAfterLoad()
{
    healSourcesAfterLoad (buildSourcePeaks (document.sources));
}

// The peaks were built from the sources' files beforehand (on a worker for an open that runs in the
// background); taking them in only costs the comparisons.
void BridgeHost::healSourcesAfterLoad (std::map<juce::String, std::unique_ptr<PeakCache>> built)
{
    int rebuilt = 0;
    int healed = 0;
    for (auto& source : document.sources)
    {
        if (peakCaches.find (source.id) == peakCaches.end())
            if (auto cache = built.find (source.id); cache != built.end() && cache->second != nullptr)
            {
                peakCaches[source.id] = std::move (cache->second);
                ++rebuilt;
            }

        const auto found = peakCaches.find (source.id);
        if (found == peakCaches.end() || found->second->maxs.empty())
            continue;
        const auto& cache = *found->second;
        // A rate that is not a number compares unequal to everything.
        if (! (cache.sampleRate == source.sampleRate) || cache.frames != source.frames
            || cache.channels != source.channels)
        {
            source.sampleRate = cache.sampleRate;
            source.frames = cache.frames;
            source.channels = cache.channels;
            ++healed;
        }
    }

    if (rebuilt > 0)
        trace ("rebuilt peaks for " + juce::String (rebuilt) + " source(s) after load");
    if (healed > 0)
        trace ("healed metadata on " + juce::String (healed) + " source(s) from the real audio");
}
} // namespace vesk
