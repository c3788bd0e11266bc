/*
 * Holds the edit's tracks and runs its playback context. Track edits call markChanged, which
 * queues an async rebuild only while a player exists. restartPlayback handles that rebuild: it
 * builds a PlaybackGraph at the device's rate, registers the graph's stream spans with the
 * engine's DiskReader to get a generation number, and publishes the graph to the player.
 * allocatePlaybackContext creates the player, and until it has, restartPlayback does nothing.
 * freePlaybackContext detaches the player from the device and the disk reader before dropping it.
 */
#include "audio/Edit.h"

#include "audio/DiskReader.h"
#include "audio/Engine.h"
#include "audio/GraphPlayer.h"

namespace vesk
{
Edit::Edit (Engine& e) : engine (e), tempo (*this), transport (*this)
{
    engine.addOpenEdit (*this);
}

Edit::~Edit()
{
    // Unregistered first, so the engine's item-in-use check stops scanning this edit's tracks
    // before they are torn down.
    engine.removeOpenEdit (*this);
    // Drops a queued rebuild so none runs while the player and tracks are going.
    cancelPendingUpdate();
    transport.stop();
    freePlaybackContext();
    tracks.clear();
}

juce::Array<AudioTrack*> Edit::getAudioTracks() const
{
    juce::Array<AudioTrack*> result;
    for (auto& t : tracks)
        result.add (t.get());
    return result;
}

AudioTrack* Edit::insertNewAudioTrack (int index)
{
    // An index out of range, such as the default -1, appends: with 3 tracks, both -1 and 7 give at
    // = 3.
    const auto at = juce::isPositiveAndBelow (index, getNumAudioTracks()) ? index : getNumAudioTracks();
    auto* track = tracks.insert (tracks.begin() + at, std::make_unique<AudioTrack> (*this))->get();
    // The name counts tracks after the insertion, not the position: inserting at 0 into 2 tracks
    // names it "Track 3".
    track->setName ("Track " + juce::String (getNumAudioTracks()));
    markChanged();
    return track;
}

void Edit::ensureNumberOfAudioTracks (int count)
{
    while (getNumAudioTracks() < count)
        insertNewAudioTrack();
}

bool Edit::deleteTrack (AudioTrack* track)
{
    const auto it = std::find_if (tracks.begin(), tracks.end(), [track] (auto& t) { return t.get() == track; });
    if (it == tracks.end())
        return false;
    tracks.erase (it);
    markChanged();
    return true;
}

void Edit::deleteTracksFrom (int firstToRemove)
{
    // A start outside the track list removes nothing and marks no change.
    if (firstToRemove < 0 || firstToRemove >= getNumAudioTracks())
        return;
    tracks.erase (tracks.begin() + firstToRemove, tracks.end());
    markChanged();
}

AudioTrack* Edit::findTrackByItemId (juce::int64 id) const
{
    for (auto& t : tracks)
        if (t->getItemId() == id)
            return t.get();
    return nullptr;
}

bool Edit::usesItemId (juce::int64 id) const
{
    for (auto& track : tracks)
    {
        if (track->getItemId() == id)
            return true;
        for (auto& region : track->getRegions())
            if (region->getItemId() == id)
                return true;
        for (auto& plugin : track->getPluginList().getPlugins())
            if (plugin->getItemId() == id)
                return true;
    }
    return false;
}

double Edit::getLength() const
{
    double end = 0;
    for (auto& t : tracks)
        end = juce::jmax (end, t->getLength());
    return end;
}

void Edit::markChanged()
{
    // Without a player there is no graph to rebuild; changes made then are picked up by the
    // restartPlayback that allocatePlaybackContext runs.
    if (player != nullptr)
        triggerAsyncUpdate();
}

void Edit::handleAsyncUpdate()
{
    restartPlayback();
}

void Edit::restartPlayback()
{
    // A queued rebuild is cleared because this rebuild already covers it.
    cancelPendingUpdate();
    if (player == nullptr)
        return;
    PlaybackGraph::Options options;
    options.sampleRate = player->getDeviceSampleRate();
    // The block size is never below 1024, so a device reporting 256 still gets graphs built for
    // 1024.
    options.maxBlockSize = juce::jmax (player->getDeviceBlockSize(), 1024);
    options.liveInputs = true;
    auto graph = PlaybackGraph::build (*this, options);
    // Tags the graph with the generation the disk reader returns for its spans, the number its
    // isReadyToPlay and takenForPlayback check.
    graph->setStreamGeneration (
        engine.getDiskReader().setLivePlayback (graph->getStreamSpanLists(), transport.getState(), options.sampleRate));
    player->publish (std::move (graph));
    ++rebuilds;
}

void Edit::allocatePlaybackContext (bool alwaysReallocate)
{
    // An existing player is kept unless a reallocation is forced.
    if (player != nullptr && ! alwaysReallocate)
        return;
    freePlaybackContext();
    player = std::make_unique<GraphPlayer> (transport, engine.getDiskReader(), [this] { restartPlayback(); });
    auto& devices = engine.getDeviceManager().getAudioDeviceManager();
    // The player is prepared with the current device before the first graph is built, so
    // restartPlayback reads a real rate and block size; only then is it added as a device
    // callback.
    if (auto* device = devices.getCurrentAudioDevice())
        player->audioDeviceAboutToStart (device);
    restartPlayback();
    devices.addAudioCallback (player.get());
}

void Edit::freePlaybackContext()
{
    if (player == nullptr)
        return;
    transport.stopRecording (false);
    inputs.releaseInstances();
    player->prepareToDetach();
    // The callback leaves the device before the disk reader forgets the spans and before the
    // player is destroyed.
    engine.getDeviceManager().getAudioDeviceManager().removeAudioCallback (player.get());
    engine.getDiskReader().stopLivePlayback (transport.getState());
    player.reset();
    trackParts.clear(); // lets the streams go
}
} // namespace vesk
