#pragma once

#include "audio/Edit.h"
#include "audio/Engine.h"
#include "audio/PluginFolderScan.h"
#include "document/Document.h"
#include "engine/DeterminismReport.h"
#include "platform/text/StringKeys.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk
{
struct RenderSettings;
class PluginScanJob;

// The single owner of the audio engine and its one edit. Rebuilds the edit from the session
// document, drives the transport (with play verification and stall recovery), and renders the edit
// to files. Message thread only.
class EngineHost : public juce::ChangeListener
{
public:
    // Shows one plug-in's editor, which it owns; keeps that plug-in alive while it exists. Closing
    // it only hides it: editor windows are deleted when their plug-in leaves the edit, or with the
    // engine host.
    class EditorWindow : public juce::DocumentWindow
    {
    public:
        EditorWindow (const juce::String& title, Plugin::Ptr plugin);
        ~EditorWindow() override;

        void closeButtonPressed() override;
        // Lets go of the editor without deleting it (another window takes it over).
        void releaseEditor();
        const Plugin* getPlugin() const { return plugin.get(); }

    private:
        Plugin::Ptr plugin;
    };

    // devices: which audio device the engine opens (tests and offline use pick the Null device or none).
    explicit EngineHost (Engine::Devices devices = Engine::Devices::systemDefault);
    ~EngineHost() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // The current audio device; 44100 Hz, 256 samples and "<none>" without one.
    double getSampleRate() const;
    int getBlockSize() const;
    juce::String getOutputDeviceName() const;
    double getCpuUsage() const;
    // "jobs=?", "jobs=0" or "jobs=N [name, name]".
    juce::String describePendingJobs() const;
    juce::AudioDeviceManager& getAudioDeviceManager();
    void refreshDeviceList();

    Engine& getEngine() { return *engine; }
    Edit& getEdit() { return *edit; }

    // Rebuilds every track of the edit from the document.
    void applyDocument (const Document& document);
    // The same for a document read from a file (a project, an autosave): every plug-in is made anew
    // from its slot's saved state, whatever live plug-in held that slot before.
    void applyOpenedDocument (const Document& document);
    // The engine track of a document track as of the last rebuild, or null.
    AudioTrack* findTrack (const juce::String& trackId) const;
    const StringSet& getKnownSourcePaths() const { return knownSourcePaths; }

    // Built-in instruments, called by the rebuild: the pad kit (pad i answers to MIDI note 36 + i)
    // and the four-oscillator synthesiser with the track's preset. Problems are trace lines.
    void buildSamplerPads (const Document& document, const Track& track);
    void buildFourOscSynth (const Track& track);
    // Holds or releases a pad of the track's kit; false when the track has no kit.
    bool setPadHeld (const juce::String& trackId, int pad, bool down);
    // The track MIDI input is routed to; empty when none.
    const juce::String& getMidiTrackId() const { return midiTrackId; }
    // The instruments and synthesiser presets the page offers.
    static juce::var instrumentCatalogue();

    // Transport. Positions are seconds of edit time.
    void play();
    void stop();
    void playFrom (double seconds);
    void setPosition (double seconds);
    double getPosition() const;
    bool isPlaying() const;
    bool isRecording() const;
    void setLoop (double a, double b);
    void setLoopEnabled (bool on);
    void clearLoop();
    std::pair<double, double> getLoopRange() const;
    double secondsToBeats (double seconds) const;
    double beatsToSeconds (double beats) const;
    void verifyPlaybackStarted();
    bool getReturnToStartOnStop() const { return returnToStartOnStop; }
    void setReturnToStartOnStop (bool on) { returnToStartOnStop = on; }

    // Recording and live inputs. Failures fill the error text (replaced, only on failure).
    // Routes audio input n (negative: 0) to the track and record-enables it there.
    bool armAudioInput (const juce::String& trackId, int inputNumber, juce::String& error);
    // Routes every MIDI input to the track (and away from any other), so a controller plays it.
    bool armMidiInput (const juce::String& trackId, juce::String& error);
    void disarmMidiInputs();
    void disarmAllInputs();
    // Drops the arms and MIDI routing whose track is gone or moved; run after every rebuild.
    void dropStaleRoutes();
    bool startRecording (juce::String& error);
    // A take of a recording that ended: its file, the document track it was recorded on (empty when
    // that track is gone) and the edit time at which recording began.
    struct RecordedTake
    {
        juce::File file;
        juce::String trackId;
        double startSeconds = 0.0;
    };
    // Ends the recording and collects its takes.
    std::vector<RecordedTake> stopRecording();
    // The new takes (files that exist, hold audio and are not document sources yet) of every
    // recording that ended since the last collection, however it ended; ordered by track id. Their
    // regions leave the edit: the document is to hold them.
    std::vector<RecordedTake> collectFinishedTakes();
    bool hasFinishedTakes() const;
    juce::StringArray getAudioInputNames() const;
    // Highest level of the first audio input since the last call, dB (-100 without one).
    float getInputLevelDb();
    void setInputGainDb (float db);
    float getInputGainDb() const { return inputGainDb; }
    void sendVirtualMidiNote (int note, int velocity, bool on);
    const std::set<juce::String>& getArmedTrackIds() const { return armedTrackIds; }

    // Renders the whole edit to a WAV file (bits 16, 24 or 32 float; rate 0 = the device's). The
    // target is replaced only by a complete render.
    bool renderToFile (const juce::File& file, double sampleRate, int bitDepth, bool mono);
    bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer);
    // Renders twice and compares; the target keeps the first render, the comparison render goes
    // to comparisonFolder() and is deleted afterwards.
    DeterminismReport checkRenderDeterminism (const juce::File& file, double sampleRate, int bitDepth, bool mono);
    static juce::File comparisonFolder();

    // Lines of "plugin-paths.txt", trimmed, without empty ones.
    juce::StringArray readExtraPluginFolders() const;
    // The known plug-in list: restored from its cache at construction, rewritten after each scan.
    void restorePluginCache();
    void savePluginCache();
    // Scans the VST3 folders (default, VESK_VST3_PATH, "plugin-paths.txt"); returns the known names.
    // visiting is told of each file before it is loaded. While a scan is under way, returns the
    // known names without scanning.
    juce::StringArray scanPlugins (const PluginFolderScan::Visiting& visiting = {});
    // The same in three steps, so that the job can run on a worker: prepare (traces the folders
    // from outside and a crashed scan), the job's run, finish (adopts the job's list, traces, saves
    // the cache; returns the known names). Prepare and finish on the message thread.
    std::unique_ptr<PluginScanJob> preparePluginScan();
    juce::StringArray finishPluginScan (PluginScanJob& job);
    bool isScanningPlugins() const { return scanningPlugins; }
    // A scan may leave the message thread only when each file is loaded in a child process.
    static bool canScanPluginsOffMessageThread();
    // How long one file's child may take before it is ended.
    void setPluginScanTimeout (int milliseconds);
    juce::StringArray listKnownPlugins() const;
    // The known plug-in named the identifier (ignoring case), else the first whose name contains it,
    // in the order of name then identifier; scans first when none is known. Null with
    // "plugin not found: " + identifier when none matches.
    Plugin::Ptr createPluginByIdentifier (const juce::String& identifier, juce::String& error);
    // The same, by the exact name alone when partial is false.
    Plugin::Ptr createPluginByName (const juce::String& identifier, bool partial, juce::String& error);

    // Plug-in hosting. Slots are addressed by their document id; the live plug-ins come from the
    // last rebuild.
    bool addVst3Plugin (Document& document, const juce::String& trackId, const juce::String& identifier);
    juce::var pluginParamsJson (const juce::String& pluginId);
    bool setPluginParam (const juce::String& pluginId, int index, float value);
    // Whether any live plug-in was changed by its editor or a parameter set since the last call.
    bool takePluginUserChanges();
    // Copies every live plug-in's state and bypass into its slot; the revision is not raised.
    void capturePluginStates (Document& document);
    bool openPluginEditor (const juce::String& pluginId);
    Plugin* findLivePlugin (const juce::String& pluginId) const;
    // Slots whose plug-in could not be made at the last rebuild (slot id to identifier): they keep
    // their identifier and saved state and play bypassed. Tried again after a scan or an open.
    const std::map<juce::String, juce::String>& getMissingPlugins() const { return missingPlugins; }
    bool isPluginMissing (const juce::String& pluginId) const { return missingPlugins.count (pluginId) > 0; }
    const juce::OwnedArray<EditorWindow>& getEditorWindows() const { return editorWindows; }

private:
    // A slot's live plug-in and the document state it was last in step with.
    struct LivePlugin
    {
        Plugin::Ptr plugin;
        juce::String identifier;
        SharedBytes documentState;
    };
    void rebuildPlugins (AudioTrack& engineTrack, const Track& track);
    Plugin::Ptr reuseLivePlugin (const PluginSlot& slot);
    Plugin::Ptr createSlotPlugin (const PluginSlot& slot);
    void releaseUnusedPlugins();
    void sortKnownPlugins();

    // A one-shot callback on the message thread; pending ones are cancelled when the host goes.
    class DelayedCall;
    void callAfterDelay (int milliseconds, std::function<void()> callback);
    void finishDelayedCall (DelayedCall* call);

    void warmAudioDevice();
    void logShutdownStep (const juce::String& step, juce::uint32& mark);
    void rebuildTrack (AudioTrack& engineTrack, const Track& track, const Document& document, bool anySolo,
                       size_t index);
    void noteSourcesAndTempo (double bpm);
    void rebuildRegions (AudioTrack& engineTrack, const Track& track, size_t index);
    bool regionsAsBuilt (const AudioTrack& engineTrack, const Track& track, size_t index);
    // A document source and its file as one rebuild sees them.
    struct SourceFile
    {
        const Source* source = nullptr;
        bool checked = false;
        juce::File file;
        bool exists = false;
    };
    void indexDocument (const Document& document);
    void checkSourceFiles (const Document& document);
    const SourceFile* sourceFileOf (const juce::String& sourceId) const;
    void rebuildVolumeAndPan (AudioTrack& engineTrack, const Track& track);
    void rebuildInstrument (AudioTrack& engineTrack, const Track& track, const Document& document);
    void enableBuiltInInstruments (AudioTrack& engineTrack, const juce::String& trackId);
    void checkPlayback (double notedPosition, juce::int64 notedSamples);
    juce::String documentTrackIdOf (const AudioTrack* track) const;
    double transportSampleRate() const;
    // Rendering: the rate and blocks to use, why a render cannot start (empty when it can), and
    // the comparison of two rendered files.
    RenderSettings chooseRenderSettings (double sampleRate) const;
    // withComparison: the export's two renders, each needing its room.
    juce::String refuseRender (const juce::File& file, double sampleRate, int bitDepth, bool mono,
                               bool withComparison = false) const;
    bool canReadAudioFile (const juce::File& file);
    void compareRenderFiles (const juce::File& first, const juce::File& second, DeterminismReport& report);

    std::unique_ptr<Engine> engine;
    std::unique_ptr<Edit> edit;
    juce::AudioFormatManager formatManager;
    StringMap<int> trackIndexById;
    StringMap<size_t> sourceIndexById;   // into the sources of the last rebuild
    std::vector<SourceFile> sourceFiles; // by source, during a rebuild only
    std::vector<juce::String> indexedTrackIds, indexedSourceIds, indexedSourcePaths; // as last indexed
    // What each engine track's regions were built from: the document's regions, shared with it
    // (the same elements are the same regions), the count the track then held, and the engine's
    // chunk of each chunk of notes, so that a region rebuilt after an edit makes only the chunks
    // that changed.
    struct BuiltNoteChunk
    {
        std::shared_ptr<const NoteList::Chunk> notes; // held, so that its address names it
        MidiRegion::Chunk chunk;
    };
    using BuiltNoteChunks = std::unordered_map<const NoteList::Chunk*, BuiltNoteChunk>;
    struct BuiltRegions
    {
        SharedList<Clip> clips;
        size_t regionCount = 0;
        BuiltNoteChunks noteChunks;
    };
    static MidiRegion::Chunk builtChunk (const std::shared_ptr<const NoteList::Chunk>& notes,
                                         const BuiltNoteChunks& earlier, BuiltNoteChunks& now);
    std::vector<BuiltRegions> builtRegions; // by engine track
    double builtBpm = 0.0;
    std::vector<std::pair<juce::File, bool>> builtSourceFiles; // each source's file and whether it is there
    bool sourcesAsBuilt = false;
    std::map<juce::String, Plugin::Ptr> pluginById;
    std::map<juce::String, Plugin*> samplerByTrack;
    std::map<juce::String, Plugin*> synthByTrack;
    std::map<juce::String, juce::BigInteger> heldPadNotes;
    std::set<juce::String> armedTrackIds;
    juce::String midiTrackId;
    float inputGainDb = 12.0f;
    LevelMeasurer::Client inputMeter;
    bool inputMeterAttached = false;
    StringSet knownSourcePaths;
    juce::OwnedArray<EditorWindow> editorWindows;
    std::map<juce::String, LivePlugin> livePlugins;                     // by slot id; plug-ins survive a rebuild
    std::map<juce::String, juce::String> missingPlugins, missingBefore; // slot id to identifier
    bool scanningPlugins = false;
    bool warmUpActive = false; // the start-up stream hold is running; a play ends it
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    int stallAttempts = 0;
    bool returnToStartOnStop = true;
    double playStartPosition = 0.0;
    bool hasPlayStart = false;
    double playStartMs = 0.0;
    bool playIsRecording = false; // the play that runs (or ran last) is a recording's
    bool stopRequestedByApp = false;
    juce::uint32 playGeneration = 0; // raised by every play, stop and record
    bool wasPlaying = false;
    std::vector<std::unique_ptr<DelayedCall>> delayedCalls;
};
} // namespace vesk
