#pragma once

#include "audio/AudioTrack.h"
#include "audio/InputDeviceInstance.h"
#include "audio/NoteEvents.h"
#include "audio/PluginCache.h"
#include "audio/TempoSequence.h"
#include "audio/TrackParts.h"
#include "audio/TransportControl.h"

#include <juce_events/juce_events.h>
#include <memory>
#include <vector>

namespace vesk
{
class Engine;
class GraphPlayer;

// An empty edit bound to no file: audio tracks in order, one tempo, a transport. Model changes
// rebuild the playback graph asynchronously (coalesced); restartPlayback rebuilds at once. The
// rebuilt graph is swapped into the audio thread without a gap. Message thread only.
// Destroy every Edit before its Engine.
class Edit : private juce::AsyncUpdater
{
public:
    explicit Edit (Engine& engine);
    ~Edit() override;

    Engine& getEngine() const { return engine; }
    TempoSequence& getTempoSequence() { return tempo; }
    const TempoSequence& getTempoSequence() const { return tempo; }
    TransportControl& getTransport() { return transport; }
    PluginCache& getPluginCache() { return pluginCache; }
    // The sorted note events of each track, kept between graph builds.
    NoteEventCache& getNoteEventCache() { return noteEvents; }
    // What each track's regions play, kept between playback graph builds.
    TrackPartsCache& getTrackPartsCache() { return trackParts; }

    // Audio tracks in edit order.
    juce::Array<AudioTrack*> getAudioTracks() const;
    int getNumAudioTracks() const { return (int) tracks.size(); }
    AudioTrack* insertNewAudioTrack (int index = -1);
    void ensureNumberOfAudioTracks (int count);
    bool deleteTrack (AudioTrack* track);
    // Removes every track from index firstToRemove on (surplus tracks).
    void deleteTracksFrom (int firstToRemove);
    AudioTrack* findTrackByItemId (juce::int64 id) const;
    // A track, region or plug-in of this edit has the id.
    bool usesItemId (juce::int64 id) const;

    // End of the last region in seconds; 0 when there is none.
    double getLength() const;

    // Rebuilds the playback graph now (when a playback context exists).
    void restartPlayback();
    // Schedules a rebuild; called by the model's setters.
    void markChanged();

    juce::int64 createNewItemId() { return ++lastItemId; }

    // The playback context: the player attached to the audio device.
    void allocatePlaybackContext (bool alwaysReallocate);
    void freePlaybackContext();
    bool hasPlaybackContext() const { return player != nullptr; }
    GraphPlayer* getPlayer() const { return player.get(); }
    // Input routes, and the input device instances of the playback context.
    EditInputs& getInputs() { return inputs; }
    juce::Array<InputDeviceInstance*> getAllInputDevices() { return inputs.getAllInputs(); }
    // Graphs built for playback so far (for tests).
    int getNumPlaybackRebuilds() const { return rebuilds; }

private:
    void handleAsyncUpdate() override;

    Engine& engine;
    juce::int64 lastItemId = 0;
    TempoSequence tempo;
    TransportControl transport;
    PluginCache pluginCache;
    NoteEventCache noteEvents;
    TrackPartsCache trackParts;
    std::vector<std::unique_ptr<AudioTrack>> tracks;
    std::unique_ptr<GraphPlayer> player;
    EditInputs inputs{*this};
    int rebuilds = 0;
};
} // namespace vesk
