/*
 * Drives the edit's shared TransportState from the message thread. play and stop flip the atomic
 * playing flag and broadcast a change only when the flag really changes. record starts a
 * RecordingSession and gives it to the graph player before playing, and stopRecording detaches it,
 * finishes it and turns its takes into wave regions. A position set while playing goes through
 * seekTo for the audio thread to take up. A device stop reported from any thread is handed over
 * through the AsyncUpdater and handled on the message thread.
 */
#include "audio/TransportControl.h"

#include "audio/DiskReader.h"
#include "audio/Edit.h"
#include "audio/Engine.h"
#include "audio/GraphPlayer.h"
#include "platform/Folders.h"
#include "platform/Product.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
// Short enough not to hold up the window, long enough for a few tracks' audio to be read.
constexpr int seekWaitMs = 40;
} // namespace

TransportControl::TransportControl (Edit& e) : edit (e) {}

TransportControl::~TransportControl()
{
    // No queued device-stop update may run once the object is being destroyed.
    cancelPendingUpdate();
    recording.reset();
}

void TransportControl::ensureContextAllocated (bool alwaysReallocate)
{
    edit.allocatePlaybackContext (alwaysReallocate);
}

void TransportControl::freePlaybackContext()
{
    edit.freePlaybackContext();
}

bool TransportControl::isPlaybackContextAllocated() const
{
    return edit.hasPlaybackContext();
}

void TransportControl::play (bool)
{
    ensureContextAllocated (false);
    // Every play clears the last engine stop, even when already playing.
    stoppedByEngine = false;
    stopReason = {};
    if (state.playing.load())
        return;
    // Playback starts with its audio in memory (the disk reader is at it since the last rebuild).
    edit.getEngine().getDiskReader().waitUntilReadAhead (250, true);
    // The exchange makes sure only one change message is sent when the flag goes from stopped to
    // playing.
    if (state.playing.exchange (true))
        return;
    sendChangeMessage();
}

void TransportControl::stop (bool discardRecordings, bool, bool)
{
    // A recording is ended even when the transport is already stopped.
    stopRecording (discardRecordings);
    if (! state.playing.exchange (false))
        return;
    sendChangeMessage();
}

void TransportControl::record (bool, bool allowRecordingIfNoInputsArmed)
{
    if (isRecording())
        return;
    ensureContextAllocated (false);
    auto* player = edit.getPlayer();
    if (player == nullptr)
        return;
    recordingError = {};
    auto session = RecordingSession::start (edit, getRecordingFolder(), player->getDeviceSampleRate(), recordingError);
    if (session == nullptr)
    {
        // A missing armed input is expected and goes untraced. Any other reason is traced, and in
        // both cases it stays readable through getRecordingError.
        if (recordingError != RecordingSession::nothingArmedError)
            trace ("record: " + traceSafe (recordingError));
        if (allowRecordingIfNoInputsArmed)
            play();
        return;
    }
    // The take is attached before play starts: the player records only played blocks, so the
    // first played block is the take's first and the take starts where play began.
    recording = std::move (session);
    player->setRecording (recording.get());
    play();
    sendChangeMessage();
}

void TransportControl::stopRecording (bool discardRecordings)
{
    if (recording == nullptr)
        return;
    if (auto* player = edit.getPlayer())
        player->setRecording (nullptr);
    // The player is detached first, then the takes and the dropped frame count are read before the
    // session is destroyed.
    const auto takes = recording->finish();
    const auto dropped = recording->getDroppedFrames();
    recording.reset();

    for (const auto& take : takes)
    {
        auto* track = edit.findTrackByItemId (take.trackItemId);
        // A take's file is deleted when recordings are discarded, when it holds no audio, or when
        // its track no longer exists. Only the kept takes reach finishedTakes.
        if (discardRecordings || take.length <= 0 || track == nullptr)
        {
            take.file.deleteFile();
            continue;
        }
        // The region is named after the file without its extension and placed at the take's start
        // for the take's length.
        track->insertWaveRegion (take.file.getFileNameWithoutExtension(), take.file, {take.start, take.length, 0.0});
        finishedTakes.push_back (take);
    }
    if (dropped > 0)
        trace ("record: " + juce::String (dropped) + " input frames were lost because the take writer fell behind");
    sendChangeMessage();
}

juce::File TransportControl::getRecordingFolder() const
{
    // A default File means no folder was set.
    if (recordingFolder != juce::File())
        return recordingFolder;
    return musicFolder().getChildFile (juce::String (productName) + " Recordings");
}

void TransportControl::setPosition (double seconds)
{
    // Infinite, NaN and negative positions all become 0.
    const auto t = std::isfinite (seconds) ? juce::jmax (0.0, seconds) : 0.0;
    if (! state.playing.load())
    {
        // While stopped, both values are set, so getPosition answers with the new position
        // straight away.
        state.position = t;
        state.seekTo = t;
        return;
    }
    // The audio thread plays on at the old spot until the disk reader has the new one in memory.
    auto& disk = edit.getEngine().getDiskReader();
    // Readiness is reset before the request is published, so the wait below ends on readiness for
    // this seek.
    disk.forgetSeekReady();
    state.seekTo = t;
    disk.waitUntilSeekReady (t, seekWaitMs);
}

double TransportControl::getPosition() const
{
    const auto pending = state.seekTo.load();
    // While a request is pending (seekTo not negative), it is reported instead of the played
    // position.
    return pending >= 0 ? pending : state.position.load();
}

void TransportControl::setLoopRange (juce::Range<double> range)
{
    // The start is kept at 0 or more and the end at the start or later: (-2, -1) becomes (0, 0).
    const auto start = juce::jmax (0.0, range.getStart());
    state.loopStart = start;
    state.loopEnd = juce::jmax (start, range.getEnd());
}

juce::Range<double> TransportControl::getLoopRange() const
{
    return {state.loopStart.load(), state.loopEnd.load()};
}

void TransportControl::setLooping (bool shouldLoop)
{
    state.looping = shouldLoop;
}

void TransportControl::deviceStopped()
{
    // triggerAsyncUpdate can be called from any thread; a stopped transport has nothing to stop.
    if (state.playing.load())
        triggerAsyncUpdate();
}

void TransportControl::handleAsyncUpdate()
{
    // A recording is kept and placed even if playing had already been turned off by the time this
    // runs.
    stopRecording (false);
    if (! state.playing.exchange (false))
        return;
    stoppedByEngine = true;
    stopReason = "the audio device stopped";
    sendChangeMessage();
}
} // namespace vesk
