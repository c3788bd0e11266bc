/*
 * Plays the current playback graph from the audio callback. The message thread hands a graph over
 * through pending, and the callback moves it into active at its start, sometimes waiting for the
 * disk reader first. Replaced graphs go into the retired queue, which publish and the 20 Hz timer
 * empty on the message thread. Each callback renders the transport's timeline into a stereo mix,
 * in chunks no larger than mix, then folds or copies it to the outputs and passes the inputs to a
 * recording session. render tracks two positions, the output heard and the feed that runs the
 * graph's latency ahead, and both wrap at the loop end.
 */
#include "audio/GraphPlayer.h"

#include "audio/RecordingSession.h"
#include "audio/SamplePosition.h"

namespace vesk
{
GraphPlayer::GraphPlayer (TransportControl& t, DiskReader& d, std::function<void()> rebuild)
    : transport (t), state (t.getState()), disk (d), onRebuildNeeded (std::move (rebuild))
{
    // The mix is sized here, off the audio thread, so the callback never allocates;
    // audioDeviceAboutToStart only enlarges it.
    mix.setSize (2, 4096);
    startTimerHz (20);
}

GraphPlayer::~GraphPlayer()
{
    // The timer stops first so that timerCallback cannot free graphs or start a rebuild while the
    // graphs below are being deleted.
    stopTimer();
    collectGarbage();
    delete pending.exchange (nullptr);
    delete active;
}

void GraphPlayer::publish (std::unique_ptr<PlaybackGraph> graph)
{
    // Freeing retired graphs first matters because swapInPendingGraph takes a pending graph only
    // while the retired queue has a free slot.
    collectGarbage();
    // A graph that was never picked up is still ours to delete.
    delete pending.exchange (graph.release());
}

void GraphPlayer::collectGarbage()
{
    int start1, size1, start2, size2;
    // The ready slots can wrap around the end of the array, so they arrive as two ranges and both
    // are emptied.
    retiredFifo.prepareToRead (retiredFifo.getNumReady(), start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        delete std::exchange (retired[(size_t) (start1 + i)], nullptr);
    for (int i = 0; i < size2; ++i)
        delete std::exchange (retired[(size_t) (start2 + i)], nullptr);
    retiredFifo.finishedRead (size1 + size2);
}

void GraphPlayer::timerCallback()
{
    collectGarbage();
    // exchange clears the flag, so several device restarts between two timer ticks trigger a
    // single rebuild.
    if (rebuildNeeded.exchange (false) && onRebuildNeeded)
        onRebuildNeeded();
}

void GraphPlayer::setSuspended (bool shouldSuspend)
{
    // A callback that starts after this store skips the graph, and the wait covers one that is
    // already running.
    suspended = shouldSuspend;
    if (shouldSuspend)
        waitUntilOutOfCallback();
}

void GraphPlayer::setRecording (RecordingSession* session)
{
    recording = session;
    if (session == nullptr)
        waitUntilOutOfCallback();
}

// A callback that starts after a store above sees it; one still running may use the old value.
void GraphPlayer::waitUntilOutOfCallback()
{
    // The wait is capped at two seconds; after that the method returns even if a callback still
    // reports being inside.
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (inCallback.load() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::yield();
}

void GraphPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto reportedRate = device->getCurrentSampleRate();
    const auto reportedBlock = device->getCurrentBufferSizeSamples();
    const auto rate = reportedRate > 0 ? reportedRate : 48000.0;
    const auto block = reportedBlock > 0 ? reportedBlock : 512;
    // A rebuild is flagged only when the values differ from the last start. With the default 44100
    // Hz and 512, a device that starts at exactly those values causes none.
    if (rate != deviceRate.load() || block != deviceBlock.load())
        rebuildNeeded = true;
    deviceRate = rate;
    deviceBlock = block;
    mix.setSize (2, juce::jmax (4096, block));
    // A zero rate never equals the device rate, so the next render re-reads the position from the
    // transport in seconds.
    positionRate = 0;
    deviceRunning = true;
}

void GraphPlayer::audioDeviceStopped()
{
    deviceRunning = false;
    // A stop that prepareToDetach announced is not reported to the transport.
    if (! detaching.load())
        transport.deviceStopped();
}

void GraphPlayer::swapInPendingGraph (int numSamples)
{
    // One free slot is needed because the active graph is retired in the same step; the load
    // avoids the exchange when nothing is pending.
    if (pending.load() == nullptr || retiredFifo.getFreeSpace() < 1)
        return;
    auto* next = pending.exchange (nullptr);
    if (next == nullptr)
        return;
    if (keepsWaiting (*next))
    {
        waited += numSamples;
        // Back for the next callback, unless a newer graph came meanwhile.
        PlaybackGraph* none = nullptr;
        // The graph goes back only if pending is still empty. If a newer graph was published
        // meanwhile, this one is retired and the newer one is taken next.
        if (! pending.compare_exchange_strong (none, next))
            retire (next);
        return;
    }
    waited = 0;
    if (active != nullptr)
    {
        // The incoming graph takes over the running graph's state at the current feed position
        // before the old graph is queued for deletion.
        next->adoptStateFrom (*active, feedSample);
        retire (active);
    }
    active = next;
    disk.takenForPlayback (active->getStreamGeneration());
    ++swaps;
}

// While playing, the graph before plays on until the audio the next one plays is in memory.
bool GraphPlayer::keepsWaiting (const PlaybackGraph& next) const
{
    const auto rate = deviceRate.load();
    // Waiting happens only while playing, with both graphs at the device rate and the disk not yet
    // ready, and for at most maxWaitSeconds. At 48000 Hz that is 192000 samples.
    return active != nullptr && active->getSampleRate() == rate && next.getSampleRate() == rate && state.playing.load()
           && ! disk.isReadyToPlay (next.getStreamGeneration()) && waited < (juce::int64) (maxWaitSeconds * rate);
}

// While playing, the old spot plays on until the audio at a seek's target is in memory.
bool GraphPlayer::holdsOldSpot (double seek, int numSamples)
{
    const auto rate = deviceRate.load();
    // The old spot is held only while playback continues across callbacks, the seek target is not
    // yet in memory, and the hold is under maxWaitSeconds.
    if (! wasPlaying || ! state.playing.load() || disk.isSeekReady (seek)
        || seekHeld >= (juce::int64) (maxWaitSeconds * rate))
        return false;
    seekHeld += numSamples;
    return true;
}

void GraphPlayer::retire (PlaybackGraph* graph)
{
    // This assumes a free slot, which only the check in swapInPendingGraph guarantees.
    const auto scope = retiredFifo.write (1);
    retired[(size_t) scope.startIndex1] = graph;
}

void GraphPlayer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals; // decaying tails must not slow the thread down
    // waitUntilOutOfCallback polls this flag.
    inCallback = true;
    liveBlock.channels = inputs;
    liveBlock.numChannels = numInputs;
    // The outputs are cleared first, so a suspended player and any outputs beyond the first two
    // stay silent.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    if (! suspended.load())
    {
        swapInPendingGraph (numSamples);
        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin (numSamples - done, mix.getNumSamples());
            mix.clear (0, n);
            // done is passed as the offset, so render knows which chunk starts the callback.
            render (mix.getWritePointer (0), mix.getWritePointer (1), n, done);
            if (numOutputs == 1 && outputs[0] != nullptr)
            {
                // One output hears the fold-down, so centred material keeps its level.
                juce::FloatVectorOperations::add (outputs[0] + done, mix.getReadPointer (0), mix.getReadPointer (1), n);
                // The output is (L + R) / 2: a centred signal of 1 on both channels gives 1.
                juce::FloatVectorOperations::multiply (outputs[0] + done, 0.5f, n);
            }
            else
            {
                for (int c = 0; c < juce::jmin (2, numOutputs); ++c)
                    if (outputs[c] != nullptr)
                        juce::FloatVectorOperations::copy (outputs[c] + done, mix.getReadPointer (c), n);
            }
            done += n;
        }
        // Inputs are recorded only while the last render was playing, stamped with the timeline
        // seconds at which the callback began.
        if (auto* session = recording.load(); session != nullptr && wasPlaying)
            session->pushBlock (inputs, numInputs, numSamples, callbackStartSeconds);
    }
    inCallback = false;
}

juce::int64 GraphPlayer::Loop::advance (juce::int64 position, juce::int64 distance) const
{
    // Example: start 100, end 200, position 190, distance 30 gives next 220, which becomes 100 +
    // 20 % 100 = 120.
    if (! on || position >= end)
        return position + distance;
    const auto next = position + distance;
    return next < end ? next : start + (next - end) % (end - start);
}

void GraphPlayer::alignFeed (PlaybackGraph& graph, const Loop& loop)
{
    const int latency = graph.getLatencySamples();
    const auto expected = loop.advance (positionSample, latency);
    // A seek, a new play or a rate change clears feedInStep, and drift moves feedSample off
    // expected; either case makes the graph re-feed its latency.
    if (! feedInStep || feedSample != expected)
        graph.requestPreroll();
    if (graph.needsPreroll())
    {
        // The output plays [position, position + latency) next: that is what the tracks get now.
        auto feed = positionSample;
        // Example: latency 1000, max block 512, position 0, loop end 700 gives segments 512 and
        // 188, a wrap to the loop start, then 300.
        for (int done = 0; done < latency;)
        {
            int segment = juce::jmin (latency - done, graph.getMaxBlockSize());
            const bool wraps = loop.on && feed < loop.end && feed + segment >= loop.end;
            if (wraps)
                segment = (int) (loop.end - feed);
            graph.prerollSegment (feed, segment);
            done += segment;
            feed += segment;
            if (wraps)
            {
                feed = loop.start;
                graph.releaseHeldNotes();
            }
        }
        graph.finishPreroll();
    }
    feedSample = expected;
    feedInStep = true;
}

// Renders n samples of the transport's timeline into left and right, wrapping at the loop end.
void GraphPlayer::render (float* left, float* right, int n, int callbackOffset)
{
    const double rate = deviceRate.load();
    // After a device start or a rate change, the position is rebuilt from the transport's seconds
    // at the new rate.
    if (positionRate != rate)
    {
        positionSample = secondsToSamplePosition (state.position.load(), rate);
        positionRate = rate;
        feedInStep = false;
    }
    if (const auto seek = state.seekTo.load(); seek >= 0 && ! holdsOldSpot (seek, n))
    {
        // A seek made meanwhile stays pending for the next segment.
        auto taken = seek;
        // seekTo is cleared only if it still holds the value taken here, so a newer seek is not
        // lost.
        state.seekTo.compare_exchange_strong (taken, -1.0);
        positionSample = secondsToSamplePosition (seek, rate);
        feedInStep = false;
        seekHeld = 0;
    }

    if (callbackOffset == 0)
        callbackStartSeconds = (double) positionSample / rate;

    const bool playing = state.playing.load();
    // A graph built for another rate is not played; that part renders silence until the rebuild
    // arrives.
    auto* graph = (active != nullptr && active->getSampleRate() == rate) ? active : nullptr;
    if (graph != nullptr && wasPlaying && ! playing)
        graph->releaseHeldNotes();
    wasPlaying = playing;

    Loop loop;
    loop.start = secondsToSamplePosition (state.loopStart.load(), rate);
    loop.end = secondsToSamplePosition (state.loopEnd.load(), rate);
    // The loop applies only while playing, with looping on and an end after its start.
    loop.on = playing && state.looping.load() && loop.end > loop.start;

    // Stopped, nothing is fed: the feed starts over with the next play.
    if (graph == nullptr || ! playing)
    {
        feedSample = positionSample;
        feedInStep = false;
    }
    else
        alignFeed (*graph, loop);

    for (int done = 0; done < n;)
    {
        int segment = n - done;
        // Each segment is capped by the graph's block size and by the distance to the loop end for
        // both positions, so a wrap can happen only at a segment's end.
        if (graph != nullptr)
            segment = juce::jmin (segment, graph->getMaxBlockSize());
        // Segments end where the output or the feed reaches the loop end.
        if (loop.on && positionSample < loop.end)
            segment = (int) juce::jmin<juce::int64> (segment, loop.end - positionSample);
        if (loop.on && feedSample < loop.end)
            segment = (int) juce::jmin<juce::int64> (segment, loop.end - feedSample);
        liveBlock.offset = callbackOffset + done;
        liveBlock.firstStretch = callbackOffset + done == 0;
        if (segment > 0 && graph != nullptr)
        {
            graph->setLiveInputBlock (&liveBlock);
            graph->processSegment (left + done, right + done, positionSample, feedSample, segment, playing);
        }
        done += segment;
        // While stopped, neither position moves.
        if (! playing)
            continue;
        const bool outputWraps = loop.on && positionSample < loop.end && positionSample + segment == loop.end;
        const bool feedWraps = loop.on && feedSample < loop.end && feedSample + segment == loop.end;
        positionSample = outputWraps ? loop.start : positionSample + segment;
        feedSample = feedWraps ? loop.start : feedSample + segment;
        // Notes belong to the feed: they end where it wraps.
        if (feedWraps && graph != nullptr)
            graph->releaseHeldNotes();
    }
    if (playing)
        state.samplesPlayed += n;
    // The position is written back in seconds even while stopped, so a seek taken while stopped
    // still reaches the transport.
    state.position = (double) positionSample / rate;
}
} // namespace vesk
