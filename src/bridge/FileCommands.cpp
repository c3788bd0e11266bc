/*
 * Opens, saves and replaces sessions, both as bridge commands and from the window's menus and
 * dialogs. Open and save each run in three steps: prepare, a work step, then finish. fileOpen and
 * fileSave run all three in line, while startFileOpen and startFileSave run the work step on a
 * worker and finish in its completion. Each of the four calls finishFileWork before it starts.
 * Dialog paths refuse while recording and ask before dropping unsaved changes, then send a "path"
 * argument through runCommandAndNotifyAsync. After a load, peak caches built from the real audio
 * correct each source's stored rate, length and channel count.
 */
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
    // Only an absolute path is shortened, e.g. "/music/song.vesk" gives "song.vesk", while
    // "song.vesk" stays as given.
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
    // Singular or plural by count: {"Synth"} gives ". Plug-in state left out: Synth", and two or
    // more names are joined with ", ".
    return juce::String (leftOut.size() == 1 ? ". Plug-in state left out: " : ". Plug-in states left out: ")
           + leftOut.joinIntoString (", ");
}

// A large session takes a while to free: a worker frees what nothing on the message thread holds
// any more.
template <typename Held> void freeOnWorker (juce::ThreadPool& workers, Held held)
{
    // The value moves into a shared_ptr the job owns; the reset inside the mutable lambda runs the
    // destructor on the worker.
    auto owned = std::make_shared<Held> (std::move (held));
    workers.addJob ([owned]() mutable { owned.reset(); });
}

juce::File saveDialogFolder()
{
    const auto music = musicFolder();
    // Falls back to the home folder when the music folder does not exist.
    return music.isDirectory() ? music : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
} // namespace

juce::var BridgeHost::fileOpen (const juce::var& args)
{
    // Background save or open work is brought to its end first, through finishFileWork.
    finishFileWork();
    juce::String error;
    const auto file = prepareOpen (args, error);
    if (! file)
        return errorReply (error);
    // Here the read runs on the message thread; startFileOpen runs the same read on a worker.
    return finishOpen (*file, readProjectFile (*file));
}

std::optional<juce::File> BridgeHost::prepareOpen (const juce::var& args, juce::String& error)
{
    // A missing, empty or relative path gives no file, and all three get the same error text.
    const auto file = absolutePathFromOutside (args::text (args, "path"));
    if (! file)
        error = "empty or unreadable .vesk container";
    else
        error = replaceRefusal();
    if (error.isNotEmpty())
        return {};
    return file;
}

juce::var BridgeHost::finishOpen (const juce::File& file, ProjectRead read)
{
    // A failed read leaves the current session as it was.
    if (! read.loaded)
        return errorReply (read.error);
    if (const auto refusal = replaceRefusal(); refusal.isNotEmpty()) // a take that began while it was read
        return errorReply (refusal);

    // replaceDocument hands back the old document, which stays alive until the worker frees it
    // below.
    auto earlier = replaceDocument (std::move (read.document));
    // The same tracks, so the push reuses their text.
    auto earlierText = std::exchange (documentPageText, std::move (read.pageText));
    openedDocumentFrame = std::move (read.documentFrame);
    currentFile = file.getFullPathName();
    // The old session's caches are dropped, so healSourcesAfterLoad takes the peaks read with the
    // file for every source it covers.
    peakCaches.clear();
    healSourcesAfterLoad (std::move (read.peaks));
    engine.applyOpenedDocument (document);
    // The old document, the history that reset hands back, and the old page text go to a worker
    // together, so their destruction does not stall this thread.
    freeOnWorker (getWorkers(),
                  std::make_tuple (std::move (earlier), history.reset (document), std::move (earlierText)));
    addToRecents (file);
    markSaved();
    ++document.revision;
    announceMissingPlugins();
    const auto missing = missingPluginsNote();
    // E.g. "Opened song.vesk. Plug-in state left out: Synth", followed by ". " and the missing
    // plug-ins note when there is one.
    return okReply ("Opened " + file.getFileName() + leftOutText (read.leftOut)
                    + (missing.isNotEmpty() ? ". " + missing : juce::String()));
}

juce::var BridgeHost::fileSave (const juce::var& args)
{
    finishFileWork();
    juce::String error;
    const auto request = prepareSave (args, error);
    if (request == nullptr)
        return errorReply (error);
    return finishSave (*request, writeSave (*request));
}

std::shared_ptr<BridgeHost::SaveRequest> BridgeHost::prepareSave (const juce::var& args, juce::String& error)
{
    // An empty path saves to the current project file; a session that was never saved and is given
    // no path gets "no path given".
    auto path = args::text (args, "path");
    if (path.isEmpty())
        path = currentFile;
    if (path.isEmpty())
    {
        error = "no path given";
        return {};
    }
    const auto file = absolutePathFromOutside (path);
    if (! file)
    {
        error = "path is not absolute: " + path;
        return {};
    }

    if (engine.takePluginUserChanges()) // what the save takes in does not count as unsaved after it
        sessionChangedOutsideHistory();
    // Live plug-in states are copied into the document before the snapshot, so the file holds
    // them.
    engine.capturePluginStates (document);
    auto request = std::make_shared<SaveRequest>();
    request->file = *file;
    // The snapshot is what gets written, so edits made after this line never reach the file.
    request->snapshot = saveSnapshotOf (document);
    // The history point and the count of outside changes are kept so finishSave can tell whether
    // the session moved during the write.
    request->point = history.currentId();
    request->outsideChanges = outsideChanges;
    request->keepAutosave = readingAutosave;
    request->autosave = std::move (autosaveWorker); // a copy still being written would come back after the delete
    return request;
}

ProjectWrite BridgeHost::writeSave (SaveRequest& request, ProgressShare* progress)
{
    // The autosave thread moved into the request is joined before writing, so it has stopped
    // before the delete below.
    if (request.autosave.joinable())
        request.autosave.join();
    auto write = writeProjectFile (request.snapshot, request.file, progress);
    // The autosave is deleted only after a successful write, and only when the session was not
    // being read from the autosave.
    if (write.saved && ! request.keepAutosave)
        if (const auto autosave = autosaveFile(); autosave.existsAsFile())
            autosave.deleteFile();
    return write;
}

juce::var BridgeHost::finishSave (const SaveRequest& request, const ProjectWrite& write)
{
    if (! write.saved)
        return errorReply (write.error);

    // A successful save makes the written file current, also for a save-as.
    currentFile = request.file.getFullPathName();
    addToRecents (request.file);
    // What changed while the file was written is not in it: the file then matches no point.
    if (history.currentId() == request.point && outsideChanges == request.outsideChanges)
        markSaved();
    else
    {
        // The saved point is given up and the title shows unsaved changes, because the file
        // matches no point in history.
        history.forgetSavedPoint();
        dirty = true;
        updateWindowTitle();
    }
    return okReply ("Saved " + request.file.getFileName() + leftOutText (write.leftOut));
}

void BridgeHost::startFileSave (const juce::var& args, Command::Done done)
{
    finishFileWork();
    juce::String error;
    auto request = prepareSave (args, error);
    if (request == nullptr)
    {
        done (errorReply (error));
        return;
    }
    // The worker captures its own reference to the share, so the share lives until the write ends
    // even if the member is replaced.
    beginFileProgress ("file-save", "Saving " + request->file.getFileName());
    // writeSave runs on a worker with only the request and the share; the reply, endFileProgress
    // and resumeQuit all run in the completion.
    saveWrite.start (
        getWorkers(), [request, share = fileProgressShare] { return writeSave (*request, share.get()); },
        [this, request, done = std::move (done)] (ProjectWrite write)
        {
            endFileProgress();
            done (finishSave (*request, write));
            // Runs after the reply, so a quit held back for the save goes ahead only once the save
            // has finished.
            resumeQuit();
        },
        getAliveFlag());
}

void BridgeHost::startFileOpen (const juce::var& args, Command::Done done)
{
    finishFileWork();
    juce::String error;
    const auto file = prepareOpen (args, error);
    if (! file)
    {
        done (errorReply (error));
        return;
    }
    beginFileProgress ("file-open", "Opening " + file->getFileName());
    // The read runs on a worker with its own copy of the file and the progress share.
    openRead.start (
        getWorkers(), [file = *file, share = fileProgressShare] { return readProjectFile (file, share.get()); },
        [this, file = *file, done = std::move (done)] (ProjectRead read)
        {
            endFileProgress();
            // The read is move-only, since its peaks are unique_ptrs; a shared_ptr keeps it alive
            // and copyable for the next callback.
            auto opened = std::make_shared<ProjectRead> (std::move (read));
            // finishOpen waits until the plug-ins of the read document are known, then resumes any
            // held quit.
            whenPluginsKnown (opened->document,
                              [this, file, done, opened]
                              {
                                  done (finishOpen (file, std::move (*opened)));
                                  resumeQuit();
                              });
        },
        getAliveFlag());
}

void BridgeHost::finishFileWork()
{
    // finishingFileWorkNow stays true only while the two finishNow calls run; on return, including
    // by exception, it goes back to its earlier value.
    const juce::ScopedValueSetter<bool> inLine (finishingFileWorkNow, true);
    // Pending save work is finished before pending open work.
    saveWrite.finishNow();
    openRead.finishNow();
}

void BridgeHost::beginFileProgress (const juce::String& taskId, const juce::String& label)
{
    fileProgressLabel = label;
    fileProgressShare = std::make_shared<ProgressShare>();
    fileProgress = std::make_unique<ProgressEvents> (taskId, [this] (const juce::var& payload)
                                                     { pushEvent ("progress", payload); });
}

void BridgeHost::endFileProgress()
{
    fileProgress.reset(); // says "done" when progress was shown
}

void BridgeHost::resumeQuit()
{
    // Clears the flag and quits only if it was set, so a second call does nothing.
    if (std::exchange (quitAfterFileWork, false))
        requestQuit();
}

void BridgeHost::newSession()
{
    // A recording stops the new session at once, before the unsaved-changes box is shown.
    if (! warnWhileRecording())
        // A save or open still working ends first, in its turn: the window does not wait for it.
        confirmDiscardChanges ("Start a new session",
                               [this]
                               {
                                   // The new session starts inside runInCommandTurn, and ended()
                                   // is called once it is in place.
                                   runInCommandTurn (
                                       [this] (std::function<void()> ended)
                                       {
                                           startNewSession();
                                           ended();
                                       });
                               });
}

void BridgeHost::startNewSession()
{
    // Checked again, since a recording may have started while the box was open.
    if (warnWhileRecording())
        return;
    finishFileWork();
    // "Untitled" at 128 BPM with four empty audio tracks; with no clips, plug-ins or pads,
    // isPristine still counts it as untouched.
    Document fresh;
    fresh.name = "Untitled";
    fresh.bpm = 128.0;
    for (auto* name : {"Drums", "Bass", "Keys", "Vox"})
        fresh.addTrack (name, "audio");
    replaceDocument (std::move (fresh));
    currentFile.clear();
    peakCaches.clear();
    engine.applyDocument (document);
    // History restarts from the fresh document, so nothing before it can be undone.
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
                               // Checked again after the box, since a recording may have begun
                               // while it was open.
                               if (warnWhileRecording())
                                   return;
                               runCommandAndNotifyAsync ("file.open", pathArgs (path), {});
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
                                      // A default File means the dialog was cancelled, so nothing
                                      // is opened.
                                      if (picked != juce::File())
                                          openChosenProject (picked);
                                  });
        });
}

void BridgeHost::openChosenProject (const juce::File& file)
{
    if (warnWhileRecording())
        return;
    runCommandAndNotifyAsync ("file.open", pathArgs (file.getFullPathName()), {});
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
    // E.g. "The session cannot be replaced while it records: stop recording first."
    showOkWarning ("Recording", juce::String ("The session cannot be replaced while it records: ") + refusal + ".");
    return true;
}

void BridgeHost::saveProjectDialog (bool saveAs)
{
    // A plain save with a known file skips the dialog; save-as, and a session that was never
    // saved, always ask.
    if (! saveAs && currentFile.isNotEmpty())
    {
        saveToChosenFile (juce::File (currentFile));
        return;
    }

    // createLegalFileName removes characters a file name cannot hold from the suggested name.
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
    // Both the plain save and the dialog end in the "file.save" command.
    runCommandAndNotifyAsync ("file.save", pathArgs (file.getFullPathName()), {});
}

void BridgeHost::confirmDiscardChanges (const juce::String& actionText, std::function<void()> continuation,
                                        std::function<void()> cancelled)
{
    // A clean session goes on at once; cancelled is never called then.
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
                             // When the host has gone, neither continuation nor cancelled runs.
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
    // Unsaved changes, a project file or any source rule the session out; after that, each track
    // must have no clips, plug-ins or pads.
    if (dirty || currentFile.isNotEmpty() || ! document.sources.empty())
        return false;
    return std::none_of (document.tracks.begin(), document.tracks.end(),
                         [] (const Track& track)
                         { return ! track.clips.empty() || ! track.plugins.empty() || ! track.pads.empty(); });
}

void BridgeHost::clearTracks()
{
    // Bumps the revision so the missing tracks count as a change of the document.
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
    // Builds peaks from the files on this thread, then heals the sources from them.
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
        // A cache already present wins; a built cache moves in only for a source that has none,
        // and null entries are skipped.
        if (peakCaches.find (source.id) == peakCaches.end())
            if (auto cache = built.find (source.id); cache != built.end() && cache->second != nullptr)
            {
                peakCaches[source.id] = std::move (cache->second);
                ++rebuilt;
            }

        const auto found = peakCaches.find (source.id);
        // A source without a cache, or with an empty one, keeps its stored metadata.
        if (found == peakCaches.end() || found->second->maxs.empty())
            continue;
        const auto& cache = *found->second;
        // A rate that is not a number compares unequal to everything.
        if (! (cache.sampleRate == source.sampleRate) || cache.frames != source.frames
            || cache.channels != source.channels)
        {
            // E.g. a project giving 44100 Hz for a file the cache reads at 48000 Hz takes 48000,
            // plus the cache's frames and channels, and counts once.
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
