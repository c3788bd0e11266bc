#pragma once

#include <atomic>
#include <juce_events/juce_events.h>

namespace vesk
{
class Edit;

// Transport values shared between the message thread and the audio thread.
struct TransportState
{
    std::atomic<bool> playing{false};
    std::atomic<double> position{0.0}; // seconds; the audio thread writes it while playing
    std::atomic<double> seekTo{-1.0};  // a requested position, or < 0 for none
    std::atomic<bool> looping{false};
    std::atomic<double> loopStart{0.0}, loopEnd{0.0};
    std::atomic<juce::int64> samplesPlayed{0}; // monotonic: counts every sample played
};

// Play, stop, position, loop. Every change of the playing state sends an asynchronous change
// message (juce::ChangeBroadcaster). The transport stops by itself when the audio device stops
// while playing and then says so (wasStoppedByEngine). Message thread, except the getters of
// position and samples played, which any thread may call.
class TransportControl : public juce::ChangeBroadcaster, private juce::AsyncUpdater
{
public:
    explicit TransportControl (Edit& edit);
    ~TransportControl() override;

    // Builds the playback graph and attaches it to the audio device; with alwaysReallocate it is
    // rebuilt and reattached even when it exists.
    void ensureContextAllocated (bool alwaysReallocate = false);
    void freePlaybackContext();
    bool isPlaybackContextAllocated() const;

    // Starts from the current position (allocating the context when needed).
    void play (bool justSendMMCIfEnabled = false);
    // Stops; the position stays where playback stopped. Region notes get their note-offs.
    void stop (bool discardRecordings = false, bool clearDevices = false, bool canSendMMCStop = true);
    bool isPlaying() const { return state.playing.load(); }
    bool isRecording() const { return false; }

    // Seconds; negative values become 0.
    void setPosition (double seconds);
    double getPosition() const;

    // Samples played since the edit was created; never goes back, not even at a loop wrap.
    juce::int64 getSamplesPlayed() const { return state.samplesPlayed.load(); }

    // Playback wraps from the end to the start sample-accurately while looping is on and the
    // range is at least one sample long.
    void setLoopRange (juce::Range<double> range);
    juce::Range<double> getLoopRange() const;
    void setLooping (bool shouldLoop);
    bool isLooping() const { return state.looping.load(); }

    // True after the transport stopped by itself (the device went away) until the next play.
    bool wasStoppedByEngine() const { return stoppedByEngine; }
    const juce::String& getStopReason() const { return stopReason; }

    TransportState& getState() { return state; }

    // Any thread: the audio device stopped; the transport stops on the message thread.
    void deviceStopped();

private:
    void handleAsyncUpdate() override;

    Edit& edit;
    TransportState state;
    bool stoppedByEngine = false;
    juce::String stopReason;
};
} // namespace vesk
