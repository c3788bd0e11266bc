#pragma once

#include "analysis/PeakCache.h"
#include "bridge/BackgroundWork.h"
#include "bridge/ProgressEvents.h"
#include "bridge/ProjectJobs.h"
#include "bridge/SourceReading.h"
#include "bridge/WorkerResult.h"
#include "diagnostics/PlayTest.h"
#include "diagnostics/RtMonitor.h"
#include "diagnostics/ScriptHost.h"
#include "document/Document.h"
#include "document/DocumentPageText.h"
#include "document/History.h"
#include "document/RecordCounts.h"
#include "engine/EngineHost.h"
#include "platform/page/PageBridge.h"

#include <deque>
#include <functional>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vesk
{
class PageView;
class PageViewProcess;
class ProgressEvents;

// The main window's content and the hub of the running system: owns the session document, its
// history, the engine host, the command registry, the page bridge with its view and the peak
// caches. Message thread only.
class BridgeHost : public juce::Component,
                   public juce::FileDragAndDropTarget,
                   public juce::MidiInputCallback,
                   public juce::Timer,
                   public ScriptHost
{
public:
    // One registry entry.
    struct Command
    {
        juce::String name;
        juce::String label;
        juce::String shortcut; // display text only
        bool undoable = false;
        std::function<juce::var (const juce::var& args)> handler;
        // The reply of long work, given exactly once, on the message thread.
        using Done = std::function<void (const juce::var& reply)>;
        // Long work: called on the message thread; hands its heavy part to a worker and calls done
        // when it ends. A command with start keeps its handler too (runCommand uses it: command
        // line, quit path, unit tests); runCommandAsync uses start.
        std::function<void (const juce::var& args, Done done)> start = {};
    };

    struct Options
    {
        Engine::Devices devices = Engine::Devices::systemDefault;
        // The embedded view needs a display; headless hosts serve the page to outside browsers only.
        bool withView = true;
    };

    BridgeHost();
    explicit BridgeHost (Options options);
    ~BridgeHost() override;

    void parentHierarchyChanged() override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    void timerCallback() override;

    // Dispatch: looks the name up, runs the handler, commits an undo point after a successful
    // undoable command. Never pushes.
    juce::var runCommand (const juce::String& name, const juce::var& args);
    // runCommand, then pushes the document at once, even after a failure (script runner, command
    // line). Callers that need no reply ignore it.
    juce::var runCommandAndNotify (const juce::String& name, const juce::var& args) override;
    // Runs one command; done gets its reply when it ends (at once for a command without start).
    // Commands run one at a time in arrival order: one that arrives while another works waits.
    // An undoable command's history point is committed when it ends, as runCommand does.
    void runCommandAsync (const juce::String& name, const juce::var& args, Command::Done done);
    // The same, then pushes the document (the script runner and the menu use this).
    void runCommandAndNotifyAsync (const juce::String& name, const juce::var& args,
                                   std::function<void (const juce::var& reply)> done) override;
    // Whether a command's long work is running (later commands wait for it).
    bool isCommandWorking() const { return commandWorking; }

    // A pool for long work. Jobs never touch the document or any member: they work on copies and
    // post their result back with juce::MessageManager::callAsync, checking getAliveFlag() there.
    juce::ThreadPool& getWorkers() { return workers; }
    std::shared_ptr<std::atomic<bool>> getAliveFlag() const { return alive; }

    // Runs a command script; the runner owns itself and quits the application when done.
    void runScript (const juce::File& scriptFile);
    // Presses Play 3 s from now, watches the transport, traces one verdict and quits.
    void runPlayTest();
    // Exercises the main machinery on the live session and traces a verdict per check; the
    // application keeps running.
    void runSelfTest();

    // Appends one entry to the registry.
    void addCommand (Command command);
    const std::vector<Command>& getCommands() const { return commands; }
    // [{"id", "label", "shortcut"}, ...] in registration order.
    juce::var commandListJson() const;

    static juce::var okReply (const juce::String& message);
    static juce::var errorReply (const juce::String& error);

    // Page protocol.
    void pushEvent (const juce::String& name, const juce::var& payload);
    void pushMenu (const juce::String& action, const juce::String& argument);
    void pushDocumentChanged();
    juce::var documentJson();
    juce::var transportJson();

    // The page's resources: the web folder, "/__peaks" and "/__report/".
    std::optional<PageBridge::Resource> serveResource (const juce::String& path);

    void updateWindowTitle();

    // Devices: the audio settings dialog, following the system's default output, MIDI inputs.
    void showAudioSettings();
    void pollDefaultOutput();
    void openMidiInputs();
    void refreshMidiInputs();
    // The system's MIDI inputs as openMidiInputs() sees them; tests plug in inputs of their own.
    std::function<juce::Array<juce::MidiDeviceInfo>()> listMidiInputs = []
    { return juce::MidiInput::getAvailableDevices(); };

    // Export dialog (the menu's Export item): the save dialog, then the "Export format" box.
    void exportAudioDialog();
    juce::File exportDialogInitialFile() const;
    // What the save dialog calls when it closes: opens the format box for a chosen file; false
    // for none.
    bool exportFileChosen (const juce::File& file);
    // What the format box calls when answered: result 1 exports with the selected items.
    void exportFormatChosen (int result, const juce::File& file, int rateIndex, int depthIndex, int channelIndex);

    // Session files, for the menu bar, the command line and the test modes. The operations that
    // would throw away unsaved changes ask first; the commands never do.
    void newSession();
    void openRecent (const juce::String& path);
    void openProjectDialog();
    void saveProjectDialog (bool saveAs);
    // Runs the continuation at once when the session is unmodified, else after OK in a warning box;
    // `cancelled` runs after Cancel.
    void confirmDiscardChanges (const juce::String& actionText, std::function<void()> continuation,
                                std::function<void()> cancelled = {});
    // No changes, no file, no sources, and no track with a region, plug-in or pad.
    bool isPristine() const;
    void clearTracks();
    void markSaved();
    // What the open and save dialogs do with the file the user picked.
    void openChosenProject (const juce::File& file);
    void saveToChosenFile (const juce::File& file);
    const juce::String& getCurrentFile() const { return currentFile; }

    // Audio import. importAudioFile adds the file as a source (reused when its path is known), builds
    // its peaks once and appends a region playing the whole file to the track, or to a new track when
    // no track has the identifier, at the start beat or beat 0 when that is earlier. A missing file,
    // or one that cannot be read, adds nothing: false with the error ("file not found: " + path, or
    // "cannot read " + file name). It does not rebuild the edit, commit or mark the session modified.
    bool importAudioFile (const juce::File& file, const juce::String& trackId, double startBeat, juce::String& error);
    bool importAudioFile (const juce::File& file, const juce::String& trackId, double startBeat);
    void importAudioDialog();
    // What the import dialog does with the files the user picked: each on a new track at beat 0.
    // Dropped and chosen files are read on a worker and imported when that ends.
    void importChosenFiles (const juce::Array<juce::File>& files);
    // True while dropped or chosen files are being read.
    bool isImporting() const { return importsRunning > 0; }

    // Autosave and recovery. The tick counts modified timer ticks and writes a safety copy of the
    // session to autosaveFile() when enough have passed; the start-up check offers to take a copy
    // left by the last run back in. A copy declined is deleted; one taken in stays until the next
    // save; one that cannot be taken in is moved aside and the user is told where.
    void autosaveTick();
    void checkAutosaveRecovery();
    // Writes the safety copy now (plug-in states captured first); false when it failed.
    bool writeAutosave();
    // True from the tick that starts a safety copy on a worker until its trace line, which comes
    // on the message thread once the file is written.
    bool isAutosaving() const { return autosavesRunning > 0; }
    // True from the answer to take a safety copy in until it has been taken in or refused.
    bool isRecovering() const { return recovering; }
    // True while the start-up check reads the safety copy on a worker, before it asks.
    bool isReadingAutosave() const { return readingAutosave; }

    // Quitting. A quit the user asks for (the window's close button, the menu's Exit) asks before
    // unsaved changes or a running recording are discarded, and keeps the take once the quit goes
    // ahead; while a script, play test or self test runs it quits at once. A quit nobody can
    // answer (a signal, the end of a script) keeps the take and writes the autosave of a session
    // it modified; with autosaveModified, of any modified session.
    void requestQuit();
    void quitUnattended (bool autosaveModified);
    // The end of a command script.
    void quitApplication (int exitCode) override;
    // What a quit finally runs; quits the running application unless replaced (tests).
    void setQuitAction (std::function<void()> action);

    // Command-line files: the first project file named is opened; without one, the audio files
    // named are imported onto new tracks as one history point. Relative paths are taken from the
    // working folder. The files are read and the project opened on the workers, in the command
    // queue's turn: the call returns at once, and isCommandWorking() holds until the work has ended.
    void openFromCommandLine (const juce::StringArray& arguments,
                              const juce::File& workingFolder = juce::File::getCurrentWorkingDirectory());
    // Pads and MIDI notes.
    // Opens the sample chooser for a pad; returns at once.
    void assignPadDialog (const juce::String& trackId, int pad);
    // What the chooser does with a picked file: "pad.assign" through dispatch, then a push.
    void assignChosenPadSample (const juce::String& trackId, int pad, const juce::File& file);
    // A MIDI note on the message thread: plays the pad of the first kit and tells the page.
    void handlePadNote (int note, bool down, int velocity);
    // Records a pad hit into the track's take region at the playhead; null without the track.
    Clip* recordPadHit (const juce::String& trackId, int pad, int velocity);
    // The track's MIDI region at the beat, or a new take region of four bars there.
    Clip& padTakeRegion (Track& track, double beat);

    Document& getDocument() { return document; }
    const Document& getDocument() const override { return document; }
    HistoryTree& getHistory() { return history; }
    EngineHost& getEngine() { return engine; }
    PageBridge& getPageBridge() { return *pageBridge; }
    std::map<juce::String, std::unique_ptr<PeakCache>>& getPeakCaches() { return peakCaches; }
    bool isDirty() const { return dirty; }
    int getLastPushedRevision() const { return lastPushedRevision; }

private:
    void registerCommands();
    void schedulePlayTestFromEnvironment();
    void scheduleSelfTestFromEnvironment();
    void beginPlayTest();
    void startPageBridge();

    // Replaces the whole document; its revision becomes greater than the old one and than every
    // revision pushed before, so the next tick pushes it. Returns the old one.
    Document replaceDocument (Document replacement);
    void restoreHistoryPoint (Document snapshot);
    // The live plug-in states into the document and into the current history point, which keeps
    // what it saw last; called before the point is left by an edit or a history step.
    void keepLivePluginStates();
    // A history point made outside dispatch (imports, recorded takes), holding the live plug-ins.
    void commitHistoryPoint (const juce::String& label);
    // After a history step: modified unless the step came back to the saved point.
    void noteHistoryStep();
    // After an edit of the document: raises its revision by one and rebuilds the engine's edit.
    void documentEdited();
    // A change that makes no history point (a plug-in parameter): the session no longer matches
    // its file, at any history point.
    void sessionChangedOutsideHistory();

    // Transport commands.
    juce::var transportPlay();
    juce::var transportToStart();
    juce::var transportSeekBeats (const juce::var& args);
    juce::var transportPlayFrom (const juce::var& args);
    juce::var transportSetLoop (const juce::var& args);
    juce::var transportToggleLoop();
    juce::var transportClearLoop();
    juce::var transportSetReturnOnStop (const juce::var& args);
    juce::var transportLoopStatus();
    double seekTarget (const juce::var& args);

    // Track and region commands.
    juce::var trackAdd (const juce::var& args);
    juce::var trackSet (const juce::var& args);
    juce::var clipRename (const juce::var& args);
    juce::var clipMove (const juce::var& args);
    juce::var clipSetTrack (const juce::var& args);
    juce::var clipFade (const juce::var& args);
    juce::var clipGain (const juce::var& args);
    juce::var clipReverse (const juce::var& args);
    juce::var clipNormalize (const juce::var& args);
    juce::var clipTrim (const juce::var& args);
    juce::var clipSplit (const juce::var& args);
    juce::var clipDelete (const juce::var& args);
    // A region and the track that holds it; both null when no region has the identifier.
    struct RegionRef
    {
        Track* track = nullptr;
        Clip* clip = nullptr;
    };
    RegionRef findRegion (const juce::String& id);
    void moveLeftEdge (Clip& clip, double newStart);
    std::optional<float> measureRegionPeak (const Clip& clip, const Source& source, juce::String& error);

    // Instrument and pad commands.
    juce::var trackAddInstrument (const juce::var& args);
    juce::var instrumentList();
    juce::var trackSetInstrument (const juce::var& args);
    juce::var padAssign (const juce::var& args);
    juce::var padLoad (const juce::var& args);
    juce::var padTrigger (const juce::var& args);

    // Automation commands.
    juce::var automationAddPoint (const juce::var& args);
    juce::var automationClear (const juce::var& args);

    // Note commands.
    juce::var clipAddMidi (const juce::var& args);
    juce::var noteAdd (const juce::var& args);
    juce::var noteUpdate (const juce::var& args);
    juce::var noteDelete (const juce::var& args);
    juce::var noteList (const juce::var& args);
    juce::var clipQuantise (const juce::var& args);

    // Import commands.
    juce::var fileImport (const juce::var& args);

    // Project file commands, each in three steps: prepare (message thread), the file work (a worker,
    // on copies only), finish (message thread: effects and reply). The handler runs them in a row.
    juce::var fileSave (const juce::var& args);
    juce::var fileOpen (const juce::var& args);
    struct SaveRequest
    {
        juce::File file;
        Document snapshot;
        int point = -1; // the history point the snapshot is of
        bool quitAfterFileWork = false;
        bool finishingFileWorkNow = false; // file work is being finished in line (quit, a replace)
        int outsideChanges = 0;            // changes outside history counted when it was taken
        bool keepAutosave = false;         // the last run's copy is still being read for its recovery
        std::thread autosave;              // a safety copy still being written, waited for before the write

        ~SaveRequest()
        {
            if (autosave.joinable())
                autosave.join();
        }
    };
    std::shared_ptr<SaveRequest> prepareSave (const juce::var& args, juce::String& error);
    static ProjectWrite writeSave (SaveRequest& request, ProgressShare* progress = nullptr);
    juce::var finishSave (const SaveRequest& request, const ProjectWrite& write);
    std::optional<juce::File> prepareOpen (const juce::var& args, juce::String& error);
    juce::var finishOpen (const juce::File& file, ProjectRead read);
    void startFileSave (const juce::var& args, Command::Done done);
    void startFileOpen (const juce::var& args, Command::Done done);
    // Waits for a save or open still running on a worker and finishes it now, so that nothing
    // replaces or writes the session under it.
    void finishFileWork();
    // The page's progress for the file work running now; updated by the timer.
    void beginFileProgress (const juce::String& taskId, const juce::String& label);
    void endFileProgress();
    // A quit asked for while a file was being written or read, asked again once it has ended.
    void resumeQuit();
    // Builds the sources' peaks and takes them in; the second form takes peaks built beforehand
    // by buildSourcePeaks (bridge/SourceReading.h), so that the reading can run on a worker.
    void healSourcesAfterLoad();
    void healSourcesAfterLoad (std::map<juce::String, std::unique_ptr<PeakCache>> built);
    void startNewSession();
    // Empty when the whole document may be replaced now (undo, redo, goTo, open, new, recovery);
    // "stop recording first" while a take runs.
    juce::String replaceRefusal();
    // The same for the menu's operations: true, after telling the user, when refused.
    bool warnWhileRecording();

    // Analysis and health commands.
    juce::var projectHealth();
    juce::var audioAnalyse (const juce::var& args);
    juce::var audioSections (const juce::var& args);
    juce::var audioApplyTempo (const juce::var& args);

    // Audio device commands.
    juce::var audioSettings();
    juce::var audioStatus();

    // Recording and MIDI routing commands.
    juce::var recordGain (const juce::var& args);
    juce::var recordInputs();
    juce::var recordArm (const juce::var& args);
    juce::var recordStart();
    juce::var recordStop();
    int addRecordedTakes (const std::vector<EngineHost::RecordedTake>& takes);
    void collectEndedRecording();
    juce::var transportRecord (const juce::var& args);
    juce::var midiArm (const juce::var& args);
    juce::var midiDisarm();
    juce::var midiStatus();
    juce::var midiInject (const juce::var& args);

    // Real-time health commands.
    juce::var rtStart (const juce::var& args);
    juce::var rtStop();
    juce::var rtReport();

    // Plug-in commands. A scan runs in line (handler) or with its work on a worker (start).
    juce::StringArray scanPluginsShowingProgress();
    void scanPluginsInBackground (std::function<void (const juce::StringArray& names)> then);
    void addPluginScanStarts();
    // Runs then once the plug-ins of the document's slots can be looked up: at once, or after a
    // scan on the worker when no plug-in is known yet, so that the rebuild that follows does not
    // scan on the message thread.
    void whenPluginsKnown (const Document& incoming, std::function<void()> then);
    static juce::var pluginScanReply (const juce::StringArray& names);
    static juce::var pluginListReply (const juce::StringArray& names);
    juce::var pluginScan();
    void startPluginScan (Command::Done done);
    juce::var pluginList();
    void startPluginList (Command::Done done);
    juce::var pluginAdd (const juce::var& args);
    void startPluginAdd (const juce::var& args, Command::Done done);
    juce::var pluginEditor (const juce::var& args);
    juce::var pluginBypass (const juce::var& args);
    juce::var pluginRemove (const juce::var& args);
    juce::var pluginParams (const juce::var& args);
    juce::var pluginSetParam (const juce::var& args);
    // The first slot with the identifier, tracks and their slots in document order; null when none.
    PluginSlot* findPluginSlot (const juce::String& pluginId);
    // "Missing plug-ins, playing bypassed: ZamComp on Drums, ..." or empty when none is missing.
    juce::String missingPluginsNote() const;
    // Tells the page about missing plug-ins of a session just opened.
    void announceMissingPlugins();

    // History commands.
    juce::var historyUndo();
    juce::var historyRedo();
    juce::var historyGoTo (const juce::var& args);
    juce::var historyTree();

    // Export commands.
    juce::var fileExport (const juce::var& args);
    juce::String exportTargetRefusal (const juce::File& file) const;

    // The unsaved-changes box, asked whatever the modified flag says.
    void askDiscardChanges (const juce::String& actionText, std::function<void()> continuation,
                            std::function<void()> cancelled);
    bool testIsRunning() const;
    // Builds the recovered session's peaks on a worker, in the command queue's turn, then takes it in.
    void recoverAutosave (Document recovered);
    void takeInRecovered (Document recovered, std::map<juce::String, std::unique_ptr<PeakCache>> peaks);
    // The safety copy of a snapshot of the session, written on a worker, so the window never waits
    // for it; one at a time.
    void startAutosave();
    void autosaveEnded (bool saved, const juce::String& error);
    // Waits for a safety copy still being written, before the file is written or deleted here.
    void finishAutosave();
    void keepUnrecoveredAutosave (const juce::String& reason);
    // Asks whether to take in the copy read at start-up, or moves it aside when it did not load.
    void offerRecovery (ProjectRead read, juce::int64 minutes);
    // Stops a running recording, or collects one that ended, into the document; true when it did.
    bool keepRunningTake();
    void finishQuit();

    // A dropped or command-line file onto a new track of its own; the first into an untouched
    // session takes the place of the default tracks, which stay when the file adds nothing.
    bool importOntoNewTrack (const juce::File& file, bool replaceDefaultTracks);
    bool importOntoNewTrack (ImportReading& reading, bool replaceDefaultTracks);
    // An import in three steps, so that the reading can run on a worker: what to read (message
    // thread), readForImport (any thread), and the document change with the peak trace lines.
    ImportReading planImport (const juce::File& file) const;
    bool finishImport (ImportReading& reading, const juce::String& trackId, double startBeat, juce::String& error);
    void finishDrop (std::vector<ImportReading>& readings, bool replaceDefaultTracks);
    // Long work of the import and analysis commands, drops and the import dialog, on the workers.
    void fileImportInBackground (const juce::var& args, Command::Done done);
    void audioAnalyseInBackground (const juce::var& args, Command::Done done);
    void audioSectionsInBackground (const juce::var& args, Command::Done done);
    void readImportsInBackground (std::shared_ptr<std::vector<ImportReading>> readings, std::function<void()> finish);
    // Progress events to the page for a task on the workers, until the returned ticker goes.
    std::unique_ptr<ProgressTicker> makeProgress (const juce::String& label,
                                                  std::shared_ptr<const ProgressShare> share = {});

    // Command-line files.
    void finishCommandLineImport (int count);
    // After imports made outside dispatch: the engine, one history point, the title and the page.
    void takeInImports (int count);
    void importFromCommandLine (const juce::Array<juce::File>& files, std::optional<juce::File> project,
                                std::function<void()> ended);
    void openProjectFromCommandLine (const juce::File& file, int importedBefore, std::function<void()> ended);

    // Makes the embedded view once the window shows, trying a second time when its process does
    // not start; when that fails too, says so in the trace and a box. The process starts first
    // and is watched without waiting on it, so the window draws and answers meanwhile.
    void startView (int attempt);
    void viewProcessStarted (bool started, juce::String error, int attempt);

    // Dispatch steps around a handler: the copy kept near the limits, then the history point.
    struct DispatchState
    {
        RecordCounts before;
        std::optional<Document> unedited;
    };
    const Command* findCommand (const juce::String& name) const;
    DispatchState beforeCommand (const Command& command);
    juce::var afterCommand (const Command& command, const juce::var& reply, DispatchState state);
    struct QueuedCommand
    {
        juce::String name;
        juce::var args;
        bool notify = false;
        Command::Done done;
        // A host step run in its turn instead of a command; it holds the queue until it calls ended.
        std::function<void (std::function<void()> ended)> step = {};
    };
    // Runs the step once the commands queued before it have ended (at once when none is working).
    void runInCommandTurn (std::function<void (std::function<void()> ended)> step);
    void runQueuedCommands();
    void startQueuedCommand (QueuedCommand next, const Command& command);

    // Page functions.
    void pageCommand (const juce::Array<juce::var>& args, PageBridge::Reply reply);
    void push (const juce::String& hook, const std::vector<juce::var>& args);
    // The document's JSON object with the session's own keys ("revision", "device", ...) added.
    juce::var withSessionState (juce::var json);
    bool pushOpenedDocumentFrame();

    juce::StringArray openedMidiInputs;
    juce::String lastDefaultOutput;
    bool followDefaultOutput = true;
    int housekeepingTicks = 0;
    std::unique_ptr<PageBridge> pageBridge; // declared before the view, so it outlives it
    // Before the view too: the view's relay ends before the process it relays to.
    std::unique_ptr<PageViewProcess> viewProcess;
    std::unique_ptr<PageView> browser;
    std::unique_ptr<ProgressEvents> scanProgress; // of the scan whose work runs on a worker
    // Set when the host goes: a scan's worker then ends its child and stops.
    std::shared_ptr<std::atomic<bool>> pluginScanStop = std::make_shared<std::atomic<bool>> (false);
    std::unique_ptr<juce::FileChooser> chooser;
    std::map<juce::String, std::unique_ptr<PeakCache>> peakCaches;
    juce::AudioFormatManager formatManager;
    bool dirty = false;
    int autosaveTicks = 0;
    bool autosavedOnce = false;
    int autosavesRunning = 0; // started, their trace line not yet written
    bool recovering = false;
    bool readingAutosave = false;
    int importsRunning = 0; // drops and dialog imports whose files are being read
    std::thread autosaveWorker;
    WorkerResult<ProjectWrite> saveWrite;
    WorkerResult<ProjectRead> openRead;
    std::unique_ptr<ProgressEvents> fileProgress;
    std::shared_ptr<ProgressShare> fileProgressShare; // what the file work's worker has done
    juce::String fileProgressLabel;
    bool quitAfterFileWork = false;
    bool finishingFileWorkNow = false; // file work is being finished in line (quit, a replace)
    int outsideChanges = 0; // counts sessionChangedOutsideHistory, so a save sees changes made while it wrote
    std::function<void()> quitAction;
    bool quitQuestionOpen = false;
    bool playTestRunning = false; // from its scheduling until the quit that ends it
    bool selfTestRunning = false;
    bool recordArmed = false;
    bool wasRecording = false;
    bool recordStopRequested = false;
    double recordStartMs = 0.0;
    Document document;
    HistoryTree history;
    EngineHost engine;
    std::unique_ptr<RtMonitor> rtMonitor;
    std::unique_ptr<PlayTestWatch> playTestWatch;
    std::vector<Command> commands;
    std::deque<QueuedCommand> commandQueue;
    bool commandWorking = false;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::ThreadPool workers{2};
    juce::String currentFile;
    bool pageLoaded = false;
    bool withView = true;
    DocumentPageText documentPageText;
    std::string openedDocumentFrame; // the first push after an open, written on its worker
    int lastPushedRevision = -1;
    int highestPushedRevision = -1;
    // Cleared when the host goes, so that MIDI notes posted after that are dropped.
    std::shared_ptr<std::atomic<bool>> padNotesAlive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeHost)
};
} // namespace vesk
