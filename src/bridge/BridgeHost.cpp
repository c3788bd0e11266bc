/*
 * Builds and runs the host: the constructor empties the trace log, makes a four-track default
 * session, registers the commands, starts the page bridge and posts the autosave recovery check
 * before starting the timer. Each 16 ms tick watches the recording, keeps the page focused, runs
 * device housekeeping, pushes the transport and any new document revision, then counts towards an
 * autosave. The destructor clears the alive flags first, then stops the bridge and timer and waits
 * for file, autosave and pool work. replaceDocument keeps revisions rising past everything pushed,
 * so the tick's revision check always notices a new document.
 */
#include "bridge/BridgeHost.h"

#include "bridge/ProgressEvents.h"
#include "bridge/ResourceProvider.h"
#include "diagnostics/ScriptRunner.h"
#include "platform/Folders.h"
#include "platform/MessageBoxes.h"
#include "platform/Trace.h"
#include "platform/audiofile/AudioFileOpener.h"
#include "platform/page/PageView.h"
#include "platform/page/PageViewProcess.h"

namespace vesk
{
namespace
{
// At 16 ms a tick, housekeeping runs about every 1.9 s, and the autosave counts of 900 and 3600
// ticks come to about 14 s and 58 s of modified time.
constexpr int tickMs = 16;
constexpr int housekeepingEvery = 120;
constexpr int contentWidth = 1440;
constexpr int contentHeight = 900;
// Attempts count from 1, so this allows one retry.
constexpr int viewAttempts = 2;
constexpr int viewStartTimeoutMs = 8000;
constexpr const char* viewFailedTitle = "VESK cannot show its page";

// Replaces the trace log with an empty file written beside it; a failure leaves the old log.
void emptyTraceLog()
{
    const auto target = traceFile();
    // The empty file is made beside the log and then swapped in; when it cannot be created, the
    // old log stays.
    juce::TemporaryFile temp (target);
    if (temp.getFile().create())
        temp.overwriteTargetFileWithTemporary();
}
} // namespace

BridgeHost::BridgeHost() : BridgeHost (Options{}) {}

BridgeHost::BridgeHost (Options options) : pageBridge (std::make_unique<PageBridge>()), engine (options.devices)
{
    // Done before anything in the constructor traces, so this run's lines start a fresh log.
    emptyTraceLog();
    registerAudioFormats (formatManager);

    document.name = "Untitled";
    document.bpm = 128.0;
    for (auto* name : {"Drums", "Bass", "Keys", "Vox"})
        document.addTrack (name, "audio");

    registerCommands();
    startPageBridge();

    withView = options.withView;
    setWantsKeyboardFocus (true);

    engine.applyDocument (document);
    history.reset (document);
    // Posted so the check runs from the message loop after construction; the SafePointer drops it
    // when the host is gone by then.
    juce::MessageManager::callAsync (
        [safeThis = juce::Component::SafePointer<BridgeHost> (this)]
        {
            if (safeThis != nullptr)
                safeThis->checkAutosaveRecovery();
        });
    scheduleSelfTestFromEnvironment();
    schedulePlayTestFromEnvironment();
    scheduleScriptFromEnvironment (*this);

    startTimer (tickMs);
    openMidiInputs();
    setSize (contentWidth, contentHeight);
}

void BridgeHost::runScript (const juce::File& scriptFile)
{
    Runner::start (*this, scriptFile);
}

BridgeHost::~BridgeHost()
{
    *alive = false; // replies of long work still running are dropped
    *pluginScanStop = true;
    *padNotesAlive = false;
    fileProgress.reset(); // its last event while the page bridge is there
    pageBridge->stop();
    stopTimer();
    saveWrite.waitForWork(); // a file being written ends whole
    openRead.waitForWork();
    finishAutosave();
    // Interrupts running jobs and waits up to 30 s for them.
    workers.removeAllJobs (true, 30000);
    // No MIDI thread may call into a host that is being taken apart.
    for (const auto& identifier : openedMidiInputs)
        engine.getAudioDeviceManager().removeMidiInputDeviceCallback (identifier, this);
}

// The page's functions and resources, then the server itself.
void BridgeHost::startPageBridge()
{
    pageBridge->setResourceHandler ([this] (const juce::String& path) { return serveResource (path); });
    pageBridge->setAsyncFunction ("veskCommand", [this] (const juce::Array<juce::var>& args, PageBridge::Reply reply)
                                  { pageCommand (args, std::move (reply)); });
    pageBridge->setFunction ("veskGetDocument", [this] (const juce::Array<juce::var>&) { return documentJson(); });
    pageBridge->setFunction ("veskGetCommands", [this] (const juce::Array<juce::var>&) { return commandListJson(); });

    juce::String error;
    if (pageBridge->start (error))
        trace ("page bridge AVAILABLE on 127.0.0.1:" + juce::String (pageBridge->getPort()));
    else
        trace ("*** FATAL: page bridge UNAVAILABLE: " + error);
}

void BridgeHost::parentHierarchyChanged()
{
    // The hierarchy can change many times; the view is started once, only after the component has
    // a peer.
    if (pageLoaded || getPeer() == nullptr)
        return;
    pageLoaded = true;
    if (withView)
        juce::MessageManager::callAsync (
            [safeThis = juce::Component::SafePointer<BridgeHost> (this)]
            {
                if (safeThis != nullptr)
                    safeThis->startView (1);
            });
}

void BridgeHost::startView (int attempt)
{
    // Made once; a second attempt reuses the same process object.
    if (viewProcess == nullptr)
        viewProcess = std::make_unique<PageViewProcess>();
    viewProcess->start (viewStartTimeoutMs, [this, attempt] (bool started, const juce::String& error)
                        { viewProcessStarted (started, error, attempt); });
}

void BridgeHost::viewProcessStarted (bool started, juce::String error, int attempt)
{
    if (started)
    {
        // When this fails, browser stays null and error says why.
        browser = PageView::create (pageBridge->getOrigin(), pageBridge->makeTicketUrl(),
                                    viewProcess->handOverArgument(), viewStartTimeoutMs, error);
        viewProcess->handedOver();
    }
    // A failure on attempt 1, whether the process did not start or the view was not made, retries
    // as attempt 2; a failure on attempt 2 is final.
    if (browser == nullptr && attempt < viewAttempts)
    {
        trace ("bridge: the web view did not start (" + error + "); trying again");
        startView (attempt + 1);
        return;
    }
    if (browser == nullptr)
    {
        trace ("*** FATAL: web view UNAVAILABLE: " + error + ". The window cannot show the page.");
        showOkWarning (viewFailedTitle, "VESK could not start the web view that shows its page (" + error
                                            + "). The window stays empty.\n\nThe trace log VESK-TRACE.txt beside "
                                              "the application has the details.");
        return;
    }
    addAndMakeVisible (*browser);
    browser->setWantsKeyboardFocus (true);
    // Sizes the new view to the whole component.
    resized();
}

void BridgeHost::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

void BridgeHost::timerCallback()
{
    const bool recording = engine.getEdit().getTransport().isRecording();
    // The start and stop edges come from comparing with the previous tick.
    if (recording && ! wasRecording)
        recordStartMs = juce::Time::getMillisecondCounterHiRes();
    if (! recording && wasRecording)
    {
        // A stop with no request traced as the transport stopping by itself, with its length in
        // milliseconds.
        if (! recordStopRequested)
            trace ("TRANSPORT STOPPED ITSELF after "
                   + juce::String ((juce::int64) (juce::Time::getMillisecondCounterHiRes() - recordStartMs))
                   + "ms of recording -- nobody asked it to");
        recordArmed = false;
    }
    wasRecording = recording;
    if (engine.hasFinishedTakes())
        collectEndedRecording();
    // Plug-in parameter changes make no history point but still mark the session changed.
    if (engine.takePluginUserChanges())
        sessionChangedOutsideHistory();

    // The cheap checks first: whether the window has the focus is a round trip to the display
    // server, so it is asked only while the page lacks the focus and the application is in front.
    if (browser != nullptr && ! browser->hasKeyboardFocus (true) && juce::Process::isForegroundProcess())
        if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
            browser->grabKeyboardFocus();

    if (++housekeepingTicks >= housekeepingEvery)
    {
        housekeepingTicks = 0;
        pollDefaultOutput();
        refreshMidiInputs();
    }

    push ("veskTransport", {transportJson()});
    if (fileProgress != nullptr)
        fileProgress->update (fileProgressLabel, fileProgressShare->get());

    // documentEdited only raises the revision; the push itself comes here on the next tick.
    if (lastPushedRevision != document.revision)
        pushDocumentChanged();

    // Last, so it sees the modified flag after this tick's changes.
    autosaveTick();
}

std::optional<PageBridge::Resource> BridgeHost::serveResource (const juce::String& path)
{
    return serveResourceFrom (executableFolder().getChildFile ("web"), peakCaches, path);
}

void BridgeHost::updateWindowTitle()
{
    auto* window = findParentComponentOfClass<juce::DocumentWindow>();
    if (window == nullptr)
        return;
    // For example, "/songs/Demo.vesk" while modified gives "* Demo - VESK".
    const auto name = currentFile.isNotEmpty() ? juce::File (currentFile).getFileNameWithoutExtension() : document.name;
    window->setName ((dirty ? "* " : "") + name + " - VESK");
}

Document BridgeHost::replaceDocument (Document replacement)
{
    // The new revision is one above the replacement's own, the old document's and the highest
    // pushed one, so it never equals a revision the page has already had. For example, with the
    // current revision 7, the highest pushed 9 and a replacement of 3, the result is max(3, 9) + 1
    // = 10.
    const auto floor = std::max (document.revision, highestPushedRevision);
    auto earlier = std::exchange (document, std::move (replacement));
    document.revision = std::max (document.revision, floor) + 1;
    return earlier;
}

void BridgeHost::documentEdited()
{
    ++document.revision;
    // Each edit rebuilds the engine from the whole document.
    engine.applyDocument (document);
}

void BridgeHost::restoreHistoryPoint (Document snapshot)
{
    replaceDocument (std::move (snapshot));
    engine.applyDocument (document);
    // Pushes at once instead of waiting for the tick's revision check.
    pushDocumentChanged();
}
} // namespace vesk
