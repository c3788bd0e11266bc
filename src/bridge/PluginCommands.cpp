/*
 * Serves the page's plug-in commands: scanning, listing, adding, opening editors, bypassing,
 * removing and setting parameters, all against the host's document and engine. A scan runs either
 * on the message thread, with a ProgressEvents pushing "progress" events, or as a PluginScanJob on
 * a worker whose results come back through MessageManager::callAsync. addPluginScanStarts switches
 * the scan, list and add commands to that background form. The worker, its queued callbacks and
 * the host share the alive flag and the scanProgress member. Slot edits go through documentEdited,
 * while parameter changes only mark the session as changed outside the history.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "bridge/ProgressEvents.h"
#include "engine/PluginScanJob.h"

namespace vesk
{
namespace
{
// Copies each name into a var array in the same order, so the reply's JSON lists them as strings;
// no names give an empty array.
juce::Array<juce::var> namesArray (const juce::StringArray& names)
{
    juce::Array<juce::var> array;
    for (auto& name : names)
        array.add (name);
    return array;
}
} // namespace

// The page is told which file the scan is at, so that a slow plug-in shows by name.
juce::StringArray BridgeHost::scanPluginsShowingProgress()
{
    // A local: its destructor runs when this function returns and calls finish, which sends "done"
    // only if a progress event was sent, that is, if the scan took over a second.
    ProgressEvents progress ("plugin-scan", [this] (const juce::var& payload) { pushEvent ("progress", payload); });
    // done is the scan's fraction; update clamps it to 0..1 and drops calls in the first second
    // and those within 100 ms of the last one sent.
    return engine.scanPlugins ([&progress] (const juce::String& file, float done)
                               { progress.update ("Scanning " + file, (double) done); });
}

// The same scan with its work on a worker: the window keeps drawing and the page is served while
// each file loads in its child. then gets the known names on the message thread.
void BridgeHost::scanPluginsInBackground (std::function<void (const juce::StringArray& names)> then)
{
    // Falls back to the blocking scan when the engine cannot scan off the message thread or
    // reports a scan already under way; then is still called, before this returns.
    if (! EngineHost::canScanPluginsOffMessageThread() || engine.isScanningPlugins())
    {
        then (scanPluginsShowingProgress());
        return;
    }
    // Prepared on the message thread and shared by the worker and the final callback, which holds
    // it until finishPluginScan has read it.
    std::shared_ptr<PluginScanJob> job = engine.preparePluginScan();
    // A member rather than a local because updates arrive later from queued callbacks; replacing
    // or resetting it runs the destructor, which sends the page's "done".
    scanProgress = std::make_unique<ProgressEvents> ("plugin-scan", [this] (const juce::var& payload)
                                                     { pushEvent ("progress", payload); });
    // The captured alive flag lets every queued callback see whether the host still exists; stop
    // and then are captured by value so the worker holds its own copies.
    getWorkers().addJob (
        [this, job, living = getAliveFlag(), stop = pluginScanStop, then = std::move (then)]
        {
            // Starting at 0 lets the first report through at once.
            auto lastPosted = 0.0;
            const auto tell = [&] (const juce::String& file, float done)
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();
                // Throttles on the worker with the same interval ProgressEvents uses, so the
                // message queue gets at most about ten posts a second; the first-second quiet
                // period is still applied by ProgressEvents on the message thread.
                if (now - lastPosted < ProgressEvents::intervalMs)
                    return;
                lastPosted = now;
                // file and done are copied into the callback because the worker's arguments do not
                // outlive this call.
                juce::MessageManager::callAsync (
                    [this, living, file, done]
                    {
                        // Skips the update when the host is gone or the scan has already ended and
                        // scanProgress was reset.
                        if (*living && scanProgress != nullptr)
                            scanProgress->update ("Scanning " + file, (double) done);
                    });
            };
            // Runs the scan on this worker, reporting through tell and handing run the stop flag
            // by dereference.
            job->run (tell, *stop);
            juce::MessageManager::callAsync (
                [this, living, job, then]
                {
                    // When the host is gone, neither scanProgress nor engine may be touched, so
                    // then is not called.
                    if (! *living)
                        return;
                    scanProgress.reset(); // tells the page the scan is done
                    then (engine.finishPluginScan (*job));
                });
        });
}

// The commands that may scan get their long form: the scan's work leaves the message thread.
void BridgeHost::addPluginScanStarts()
{
    // Only these three commands get a start; the others are left unchanged. Each start passes its
    // Done to a method that calls it with the reply, at once or after a background scan.
    for (auto& command : commands)
    {
        if (command.name == "plugin.scan")
            command.start = [this] (const juce::var&, Command::Done done) { startPluginScan (std::move (done)); };
        else if (command.name == "plugin.list")
            command.start = [this] (const juce::var&, Command::Done done) { startPluginList (std::move (done)); };
        else if (command.name == "plugin.add")
            command.start = [this] (const juce::var& args, Command::Done done)
            { startPluginAdd (args, std::move (done)); };
    }
}

// Runs then at once when the incoming document has no plug-in slots, when file work is finishing
// now, when the engine cannot scan off the message thread, when it reports a scan under way, or
// when plug-ins are already known; otherwise runs it after a background scan.
void BridgeHost::whenPluginsKnown (const Document& incoming, std::function<void()> then)
{
    const bool hasSlots = std::any_of (incoming.tracks.begin(), incoming.tracks.end(),
                                       [] (const Track& track) { return ! track.plugins.empty(); });
    if (! hasSlots || finishingFileWorkNow || ! EngineHost::canScanPluginsOffMessageThread()
        || engine.isScanningPlugins() || ! engine.listKnownPlugins().isEmpty())
    {
        then();
        return;
    }
    // The scan's names are dropped; then only has to run after the scan.
    scanPluginsInBackground ([then = std::move (then)] (const juce::StringArray&) { then(); });
}

// Reply shared by the blocking and background scans: ok, the count and the names. The
// DynamicObject is handed to a var, which reference-counts it, so it is not deleted here.
juce::var BridgeHost::pluginScanReply (const juce::StringArray& names)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("count", names.size());
    reply->setProperty ("plugins", namesArray (names));
    return juce::var (reply);
}

// Scans every time, even when the engine already knows plug-ins.
juce::var BridgeHost::pluginScan()
{
    return pluginScanReply (scanPluginsShowingProgress());
}

void BridgeHost::startPluginScan (Command::Done done)
{
    scanPluginsInBackground ([this, done] (const juce::StringArray& names) { done (pluginScanReply (names)); });
}

juce::var BridgeHost::pluginListReply (const juce::StringArray& names)
{
    // Collects the names containing a fixed marker, compared ignoring case, into a second list;
    // with no match that list is empty.
    juce::StringArray marked;
    for (auto& name : names)
        if (name.containsIgnoreCase ("Halvicor"))
            marked.add (name);
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("plugins", namesArray (names));
    reply->setProperty ("halvicor", namesArray (marked));
    reply->setProperty ("count", names.size());
    return juce::var (reply);
}

juce::var BridgeHost::pluginList()
{
    // Scans only when the engine knows no plug-ins; if the list is still empty after the scan, the
    // next call scans again.
    auto names = engine.listKnownPlugins();
    if (names.isEmpty())
        names = scanPluginsShowingProgress();
    return pluginListReply (names);
}

void BridgeHost::startPluginList (Command::Done done)
{
    // The same rule as pluginList, but the scan runs on a worker and done is called later on the
    // message thread.
    if (const auto names = engine.listKnownPlugins(); ! names.isEmpty())
    {
        done (pluginListReply (names));
        return;
    }
    scanPluginsInBackground ([this, done] (const juce::StringArray& names) { done (pluginListReply (names)); });
}

// An add while no plug-in is known scans first; the add itself is quick.
void BridgeHost::startPluginAdd (const juce::var& args, Command::Done done)
{
    if (! engine.listKnownPlugins().isEmpty())
    {
        done (pluginAdd (args));
        return;
    }
    // args is held by the callback, since the add runs only after the scan ends.
    scanPluginsInBackground ([this, args, done] (const juce::StringArray&) { done (pluginAdd (args)); });
}

juce::var BridgeHost::pluginAdd (const juce::var& args)
{
    const auto name = args::text (args, "name");
    const auto trackId = args::text (args, "trackId");
    // On failure nothing is applied and the error reply names the plug-in asked for.
    if (! engine.addVst3Plugin (document, trackId, name))
        return errorReply ("could not add " + name);

    // The engine gets the edited document before the reply is built.
    engine.applyDocument (document);
    const auto& slots = document.findTrack (trackId)->plugins;
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("message", "Added " + name);
    // The new slot is taken as the track's last, so its index is size minus one: a third slot
    // gives index 2.
    reply->setProperty ("pluginId", slots.back().id);
    reply->setProperty ("index", (int) slots.size() - 1);
    return juce::var (reply);
}

juce::var BridgeHost::pluginEditor (const juce::var& args)
{
    // Any failure of openPluginEditor gives the same error text.
    if (! engine.openPluginEditor (args::text (args, "pluginId")))
        return errorReply ("this plug-in has no editor");
    return okReply ({});
}

PluginSlot* BridgeHost::findPluginSlot (const juce::String& pluginId)
{
    // Read first, so that only the track found is copied from a shared one.
    const auto& tracks = std::as_const (document.tracks);
    // Searches on the const view and takes a mutable reference only to the match; the first slot
    // with that id wins, and none gives nullptr.
    for (size_t t = 0; t < tracks.size(); ++t)
        for (size_t s = 0; s < tracks[t].plugins.size(); ++s)
            if (tracks[t].plugins[s].id == pluginId)
                return &document.tracks[t].plugins[s];
    return nullptr;
}

// Marks a change that is not a history step: counts it, tells the history to forget its saved
// point, and updates the window title only on the first change from clean.
void BridgeHost::sessionChangedOutsideHistory()
{
    ++outsideChanges;
    history.forgetSavedPoint();
    if (dirty)
        return;
    dirty = true;
    updateWindowTitle();
}

// Lists each slot the engine reports missing as "identifier on track name"; one gives the singular
// wording, two give "Missing plug-ins, playing bypassed: A on Drums, B on Bass", none give empty
// text.
juce::String BridgeHost::missingPluginsNote() const
{
    juce::StringArray missing;
    for (const auto& track : document.tracks)
        for (const auto& slot : track.plugins)
            if (engine.isPluginMissing (slot.id))
                missing.add (slot.identifier + " on " + track.name);
    if (missing.isEmpty())
        return {};
    return (missing.size() == 1 ? "Missing plug-in, playing bypassed: " : "Missing plug-ins, playing bypassed: ")
           + missing.joinIntoString (", ");
}

void BridgeHost::announceMissingPlugins()
{
    // A toast goes out only when some plug-in is missing.
    if (const auto note = missingPluginsNote(); note.isNotEmpty())
        pushEvent ("toast", note);
}

juce::var BridgeHost::pluginBypass (const juce::var& args)
{
    // The slot pointer points into the document, so setting the flag edits it in place before
    // documentEdited is called.
    auto* slot = findPluginSlot (args::text (args, "pluginId"));
    if (slot == nullptr)
        return errorReply ("no such plug-in");
    slot->bypassed = args::truth (args, "bypassed");
    const auto message = slot->identifier + (slot->bypassed ? " bypassed" : " active");
    documentEdited();
    return okReply (message);
}

juce::var BridgeHost::pluginRemove (const juce::var& args)
{
    const auto pluginId = args::text (args, "pluginId");
    for (auto& track : document.tracks)
    {
        auto& slots = track.plugins;
        // remove_if moves the matching slots to the end; when none match, removed equals end and
        // the next track is tried. Every match on the first track that has one is erased, and the
        // search stops there.
        const auto removed = std::remove_if (slots.begin(), slots.end(), [&] (auto& s) { return s.id == pluginId; });
        if (removed == slots.end())
            continue;
        slots.erase (removed, slots.end());
        documentEdited();
        return okReply ("Plug-in removed");
    }
    return errorReply ("no such plug-in");
}

juce::var BridgeHost::pluginParams (const juce::var& args)
{
    // Returns the engine's JSON as it comes.
    return engine.pluginParamsJson (args::text (args, "pluginId"));
}

juce::var BridgeHost::pluginSetParam (const juce::var& args)
{
    const auto value = args::singleNumber (args, "value");
    const auto index = args::integer (args, "index");
    if (! engine.setPluginParam (args::text (args, "pluginId"), index, value))
        return errorReply ("could not set parameter");
    // The change lives in the engine only, so it is marked through sessionChangedOutsideHistory
    // rather than documentEdited.
    sessionChangedOutsideHistory();
    return okReply ({});
}
} // namespace vesk
