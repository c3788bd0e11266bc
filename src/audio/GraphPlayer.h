#pragma once

#include "audio/PlaybackGraph.h"
#include "audio/TransportControl.h"

#include <array>
#include <juce_audio_devices/juce_audio_devices.h>

namespace vesk
{
class RecordingSession;

// Plays the current playback graph from the audio device callback. A new graph is handed over
// through an atomic pointer and picked up at the start of a callback: while playing, once the disk
// reader has what it plays near the playhead in memory (the old graph plays on until then, for
// maxWaitSeconds at most); a seek while playing likewise jumps once the audio at its target is in
// memory, the old spot playing on until then. Replaced graphs come back through a lock-free queue
// and are deleted on the message thread. The callback never allocates, locks or frees.
class GraphPlayer : public juce::AudioIODeviceCallback, private juce::Timer
{
public:
    // onRebuildNeeded runs on the message thread when the device's rate or block size changed.
    GraphPlayer (TransportControl& transport, DiskReader& disk, std::function<void()> onRebuildNeeded);
    ~GraphPlayer() override; // detach from the device first

    // Message thread: the graph is played from the next callback on, or, while playing, from the
    // first one after its audio near the playhead is read.
    void publish (std::unique_ptr<PlaybackGraph> graph);
    // Message thread: deletes graphs the audio thread has let go of.
    void collectGarbage();

    // Values of the device as last started (a reported rate of 0 counts as 48000, a block of 0 as 512).
    double getDeviceSampleRate() const { return deviceRate.load(); }
    int getDeviceBlockSize() const { return deviceBlock.load(); }
    bool isDeviceRunning() const { return deviceRunning.load(); }

    // Message thread: stops and resumes using the graph (for an offline render of the same
    // plug-ins). Waits until the audio thread is out of the graph.
    void setSuspended (bool shouldSuspend);

    // Message thread, before the player is removed from the device: the stop that removal causes
    // is not a device loss.
    void prepareToDetach() { detaching = true; }

    // Message thread: the session gets every played block's inputs from the next callback on;
    // null stops that and returns once the audio thread has let go of the old session.
    void setRecording (RecordingSession* session);
    // Any thread: whether a session is set.
    bool hasRecording() const { return recording.load() != nullptr; }

    // Number of graphs swapped in so far (for tests).
    int getNumSwaps() const { return swaps.load(); }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    void timerCallback() override;
    struct Loop
    {
        bool on = false;
        juce::int64 start = 0, end = 0;
        // Where a position moving forwards by distance lands, wrapping at the loop end.
        juce::int64 advance (juce::int64 position, juce::int64 distance) const;
    };
    void swapInPendingGraph (int numSamples);
    // Whether the next graph waits for the disk reader a while longer.
    bool keepsWaiting (const PlaybackGraph& next) const;
    // Whether a pending seek waits for the disk reader a while longer (counting the samples played meanwhile).
    bool holdsOldSpot (double seek, int numSamples);
    void retire (PlaybackGraph* graph);
    void render (float* left, float* right, int numSamples, int callbackOffset);
    // Feeds the graph the timeline the output plays next, when its compensation is out of step.
    void alignFeed (PlaybackGraph& graph, const Loop& loop);
    void waitUntilOutOfCallback();

    // Long enough for a loaded machine to read the second at the playhead of many converted tracks.
    static constexpr double maxWaitSeconds = 4.0;

    TransportControl& transport;
    TransportState& state;
    DiskReader& disk;
    std::function<void()> onRebuildNeeded;

    std::atomic<PlaybackGraph*> pending{nullptr};
    PlaybackGraph* active = nullptr; // the audio thread's, or the message thread's while the device is detached
    static constexpr int retiredCapacity = 64;
    juce::AbstractFifo retiredFifo{retiredCapacity};
    std::array<PlaybackGraph*, retiredCapacity> retired{};

    std::atomic<double> deviceRate{44100.0};
    std::atomic<int> deviceBlock{512};
    std::atomic<bool> deviceRunning{false}, rebuildNeeded{false};
    std::atomic<bool> suspended{false}, inCallback{false}, detaching{false};
    std::atomic<int> swaps{0};
    std::atomic<RecordingSession*> recording{nullptr};

    // Audio thread only. The output position (what is heard) and the feed position (the timeline
    // the tracks are fed, the graph's latency ahead of it).
    juce::int64 positionSample = 0, feedSample = 0;
    juce::int64 waited = 0;   // samples the next graph has waited for the disk reader
    juce::int64 seekHeld = 0; // samples played at the old spot since a seek was asked for
    bool feedInStep = false;
    double positionRate = 0;
    bool wasPlaying = false;
    juce::AudioBuffer<float> mix;
    LiveInputBlock liveBlock;
    double callbackStartSeconds = 0;
};
} // namespace vesk
