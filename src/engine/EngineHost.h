#pragma once

#include "audio/Edit.h"
#include "audio/Engine.h"
#include "document/Document.h"
#include "engine/DeterminismReport.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace vesk
{
// The single owner of the audio engine and its one edit. Rebuilds the edit from the session
// document, drives the transport (with play verification and stall recovery), and renders the edit
// to files. Message thread only.
class EngineHost : public juce::ChangeListener
{
public:
    // A plug-in editor window; filled in by plug-in hosting.
    class EditorWindow : public juce::DocumentWindow
    {
    public:
        explicit EditorWindow (const juce::String& title);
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
    // The engine track of a document track as of the last rebuild, or null.
    AudioTrack* findTrack (const juce::String& trackId) const;
    const std::set<juce::String>& getKnownSourcePaths() const { return knownSourcePaths; }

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
    bool startRecording (juce::String& error);
    // Ends the recording; the new take files (not yet document sources), whose regions leave the edit.
    juce::StringArray stopRecording();
    juce::StringArray getAudioInputNames() const;
    // Highest level of the first audio input since the last call, dB (-100 without one).
    float getInputLevelDb();
    void setInputGainDb (float db);
    float getInputGainDb() const { return inputGainDb; }
    void sendVirtualMidiNote (int note, int velocity, bool on);
    const std::set<juce::String>& getArmedTrackIds() const { return armedTrackIds; }
    const juce::String& getMidiTrackId() const { return midiTrackId; }

    // Renders the whole edit to a WAV file (bits 16, 24 or 32 float; rate 0 = the device's). The
    // target is replaced only by a complete render.
    bool renderToFile (const juce::File& file, double sampleRate, int bitDepth, bool mono);
    bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer);
    // Renders twice and compares; the target keeps the first render.
    DeterminismReport checkRenderDeterminism (const juce::File& file, double sampleRate, int bitDepth, bool mono);

private:
    // A one-shot callback on the message thread; pending ones are cancelled when the host goes.
    class DelayedCall;
    void callAfterDelay (int milliseconds, std::function<void()> callback);
    void finishDelayedCall (DelayedCall* call);

    void warmAudioDevice();
    void logShutdownStep (const juce::String& step, juce::uint32& mark);
    void rebuildTrack (AudioTrack& engineTrack, const Track& track, const Document& document, bool anySolo);
    void rebuildRegions (AudioTrack& engineTrack, const Track& track, const Document& document);
    void rebuildVolumeAndPan (AudioTrack& engineTrack, const Track& track);
    void checkPlayback (double notedPosition, juce::int64 notedSamples);
    double transportSampleRate() const;

    std::unique_ptr<Engine> engine;
    std::unique_ptr<Edit> edit;
    juce::AudioFormatManager formatManager;
    std::map<juce::String, int> trackIndexById;
    std::map<juce::String, Plugin::Ptr> pluginById;
    std::map<juce::String, Plugin*> samplerByTrack;
    std::map<juce::String, Plugin*> synthByTrack;
    std::map<juce::String, juce::BigInteger> heldPadNotes;
    std::set<juce::String> armedTrackIds;
    juce::String midiTrackId;
    float inputGainDb = 12.0f;
    LevelMeasurer::Client inputMeter;
    bool inputMeterAttached = false;
    std::set<juce::String> knownSourcePaths;
    juce::OwnedArray<EditorWindow> editorWindows;
    bool warmUpActive = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    int stallAttempts = 0;
    bool returnToStartOnStop = true;
    double playStartPosition = 0.0;
    bool hasPlayStart = false;
    double playStartMs = 0.0;
    bool stopRequestedByApp = false;
    bool wasPlaying = false;
    std::vector<std::unique_ptr<DelayedCall>> delayedCalls;
};
} // namespace vesk
