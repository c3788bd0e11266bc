#include "bridge/BridgeHost.h"
#include "bridge/UserFiles.h"
#include "document/ProjectFile.h"
#include "platform/MessageBoxes.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
// Modified timer ticks before the first autosave of a run and between the later ones.
constexpr int firstAutosaveTicks = 900;
constexpr int laterAutosaveTicks = 3600;

// Whole minutes since the file was last written, cut towards zero.
juce::int64 ageInMinutes (const juce::File& file)
{
    const auto elapsedMs = juce::Time::currentTimeMillis() - file.getLastModificationTime().toMilliseconds();
    return (juce::int64) ((double) elapsedMs * 0.001 / 60.0);
}

juce::String recoveryMessage (juce::int64 minutes)
{
    return "VESK found an autosave from " + juce::String (minutes)
           + " minutes ago, which usually means the last session did not close normally.\n\nRecover it?";
}
} // namespace

void BridgeHost::autosaveTick()
{
    if (! dirty || saveWrite.isPending()) // the save's file replaces the copy
        return;
    if (readingAutosave) // the copy left by the last run is still being read
        return;
    const auto threshold = autosavedOnce ? laterAutosaveTicks : firstAutosaveTicks;
    if (++autosaveTicks < threshold)
        return;
    autosaveTicks = 0;
    autosavedOnce = true;

    startAutosave();
}

void BridgeHost::startAutosave()
{
    finishAutosave();
    const auto target = autosaveFile();
    target.getParentDirectory().createDirectory();
    engine.capturePluginStates (document);
    auto snapshot = std::make_shared<Document> (saveSnapshotOf (document));

    ++autosavesRunning;
    autosaveWorker = std::thread (
        [snapshot, target, host = juce::Component::SafePointer<BridgeHost> (this)]
        {
            juce::String error;
            const bool saved = saveProject (*snapshot, target, error);
            juce::MessageManager::callAsync (
                [host, saved, error]
                {
                    if (host != nullptr)
                        host->autosaveEnded (saved, error);
                });
        });
}

void BridgeHost::autosaveEnded (bool saved, const juce::String& error)
{
    --autosavesRunning;
    trace (saved ? juce::String ("autosaved") : "autosave FAILED: " + traceSafe (error));
}

void BridgeHost::finishAutosave()
{
    if (autosaveWorker.joinable())
        autosaveWorker.join();
}

bool BridgeHost::writeAutosave()
{
    saveWrite.finishNow(); // it may hold the copy being written
    finishAutosave();
    const auto target = autosaveFile();
    target.getParentDirectory().createDirectory();
    engine.capturePluginStates (document);

    juce::String error;
    if (saveProject (document, target, error))
    {
        trace ("autosaved");
        return true;
    }
    trace ("autosave FAILED: " + traceSafe (error));
    return false;
}

void BridgeHost::checkAutosaveRecovery()
{
    const auto file = autosaveFile();
    if (! file.existsAsFile() || file.getSize() <= 0)
    {
        trace ("recovery: no autosave present");
        return;
    }
    trace ("recovery: autosave found, " + juce::String (file.getSize()) + " bytes");

    // Read now, on a worker: while the question is open, an autosave of the running session may
    // replace the file. The question comes when the read ends.
    const auto minutes = ageInMinutes (file);
    auto read = std::make_shared<ProjectRead>();
    auto share = std::make_shared<ProgressShare>();
    readingAutosave = true;
    runInBackground (
        getWorkers(), getAliveFlag(),
        [read, share, file]
        { read->loaded = loadProject (file, read->document, read->error, read->leftOut, share->part()); },
        [this, read, minutes]
        {
            readingAutosave = false;
            offerRecovery (std::move (*read), minutes);
        },
        makeProgress ("Reading the autosaved session", share));
}

void BridgeHost::offerRecovery (ProjectRead read, juce::int64 minutes)
{
    if (! read.loaded)
    {
        trace ("recovery FAILED: " + traceSafe (read.error));
        keepUnrecoveredAutosave ("VESK found an autosave from " + juce::String (minutes)
                                 + " minutes ago but could not recover it: " + read.error + ".");
        return;
    }

    auto recovered = std::make_shared<Document> (std::move (read.document));
    showOkCancelWarning ("Recover session", recoveryMessage (minutes),
                         [safeThis = juce::Component::SafePointer<BridgeHost> (this), recovered] (bool ok)
                         {
                             if (safeThis == nullptr)
                                 return;
                             safeThis->finishAutosave();
                             if (ok)
                                 safeThis->recoverAutosave (std::move (*recovered));
                             else
                                 autosaveFile().deleteFile();
                         });
}

// Takes the autosaved session in as the open path does for a project. It has no file of its own
// and counts as modified, so it is not thrown away without a question. The autosave is written
// again from it at once (from a worker) and stays until the next save: a crash right after recovery
// loses nothing. The peaks are built on a worker while the command queue waits, as for an open.
void BridgeHost::recoverAutosave (Document recovered)
{
    recovering = true;
    auto session = std::make_shared<Document> (std::move (recovered));
    runInCommandTurn (
        [this, session] (std::function<void()> ended)
        {
            if (const auto refusal = replaceRefusal(); refusal.isNotEmpty())
            {
                recovering = false;
                ended();
                keepUnrecoveredAutosave ("The autosave was not recovered: " + refusal + ".");
                return;
            }
            auto peaks = std::make_shared<std::map<juce::String, std::unique_ptr<PeakCache>>>();
            auto share = std::make_shared<ProgressShare>();
            runInBackground (
                getWorkers(), getAliveFlag(),
                [peaks, share, sources = session->sources] { *peaks = buildSourcePeaks (sources, share->part()); },
                [this, session, peaks, ended]
                {
                    whenPluginsKnown (*session,
                                      [this, session, peaks, ended]
                                      {
                                          takeInRecovered (std::move (*session), std::move (*peaks));
                                          ended();
                                      });
                },
                makeProgress ("Recovering the autosaved session", share));
        });
}

void BridgeHost::takeInRecovered (Document recovered, std::map<juce::String, std::unique_ptr<PeakCache>> peaks)
{
    recovering = false;
    if (const auto refusal = replaceRefusal(); refusal.isNotEmpty()) // a take that began meanwhile
    {
        keepUnrecoveredAutosave ("The autosave was not recovered: " + refusal + ".");
        return;
    }
    finishFileWork();
    replaceDocument (std::move (recovered));
    currentFile.clear();
    peakCaches.clear();
    healSourcesAfterLoad (std::move (peaks));
    engine.applyOpenedDocument (document);
    history.reset (document);
    history.forgetSavedPoint();
    dirty = true;
    updateWindowTitle();
    ++document.revision;
    pushDocumentChanged();
    announceMissingPlugins();
    trace ("recovery: autosave restored");
    startAutosave();
}

// Moves the autosave aside, where no later autosave overwrites it, and tells the user where.
void BridgeHost::keepUnrecoveredAutosave (const juce::String& reason)
{
    const auto file = autosaveFile();
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S");
    const auto aside = file.getSiblingFile ("autosave not recovered " + stamp + ".vesk").getNonexistentSibling();
    const bool moved = file.moveFileTo (aside);
    const auto kept = moved ? aside : file;
    trace ("recovery: autosave kept as " + traceSafe (kept.getFullPathName()));
    showOkWarning ("Recover session",
                   reason + "\n\nThe file was kept as " + kept.getFullPathName() + "; File > Open can open it.");
}
} // namespace vesk
