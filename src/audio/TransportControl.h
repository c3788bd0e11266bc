#pragma once

#include "audio/RecordingSession.h"

#include <atomic>
#include <juce_events/juce_events.h>
#include <memory>
#include <utility>
#include <vector>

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
    // Stops; the position stays where playback stopped. Region notes get their note-offs. A
    // recording ends first (see stopRecording).
    void stop (bool discardRecordings = false, bool clearDevices = false, bool canSendMMCStop = true);
    bool isPlaying() const { return state.playing.load(); }

    // Starts playing and recording every enabled wave input into its record-enabled tracks. Nothing
    // armed: no recording (and no play) unless allowRecordingIfNoInputsArmed, which then only plays.
    void record (bool justSendMMCIfEnabled = false, bool allowRecordingIfNoInputsArmed = false);
    bool isRecording() const { return recording != nullptr; }
    // Ends the recording and keeps playing. Unless discarded, the take files are complete when this
    // returns and each sits as a wave region on its track, where the recording started; takes
    // without audio are deleted.
    void stopRecording (bool discardRecordings);
    // The kept takes of every recording that ended since the last call, however it ended (a stop, a
    // stop of recording, the device going away, the playback context being freed), oldest first.
    std::vector<RecordingSession::Take> takeFinishedTakes() { return std::exchange (finishedTakes, {}); }
    bool hasFinishedTakes() const { return ! finishedTakes.empty(); }
    // Why the last record did not start (empty when it did).
    const juce::String& getRecordingError() const { return recordingError; }
    // Where take files go; the user's Music folder joined with "VESK Recordings" unless set.
    void setRecordingFolder (const juce::File& folder) { recordingFolder = folder; }
    juce::File getRecordingFolder() const;

    // Seconds; negative values become 0. While playing, the old spot plays on until the audio at
    // the new one is read from disk, so that the jump plays no silence; the call waits for that
    // a little, so that it usually comes with the next block.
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
    std::unique_ptr<RecordingSession> recording;
    std::vector<RecordingSession::Take> finishedTakes;
    juce::String recordingError;
    juce::File recordingFolder;
};
} // namespace vesk
