/*
 * Arms audio and MIDI inputs onto engine tracks found by document track id, records, and turns the
 * engine's finished takes into records keyed by document track id. armAudioInput adds ids to
 * armedTrackIds and armMidiInput sets the single midiTrackId. startRecording needs at least one
 * audio arm. dropStaleRoutes prunes both arms and clears record flags that no arm covers.
 * collectFinishedTakes removes the regions the engine made for each take, so takes come back as
 * files with a track id and start. Input gain lives in inputGainDb and is pushed to every wave
 * input both when set and when arming.
 */
#include "engine/EngineHost.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
// Limits for setInputGainDb: a request of 60 dB is stored as 48, and -30 dB as -24.
constexpr float minInputGainDb = -24.0f;
constexpr float maxInputGainDb = 48.0f;

// Routes the instance to the track and record-enables it there.
bool routeToTrack (InputDeviceInstance& instance, AudioTrack& track, bool moveToTrack)
{
    // When setTarget fails, the instance is not record-enabled at all. Audio arming passes
    // moveToTrack as false and MIDI arming passes true.
    if (! instance.setTarget (track.getItemId(), moveToTrack, 0))
        return false;
    instance.setRecordEnabled (track.getItemId(), true);
    return true;
}

// Clears this instance's record flag on every engine audio track, not only the one it was armed
// on.
void clearRecordEnabled (InputDeviceInstance& instance, Edit& edit)
{
    for (auto* track : edit.getAudioTracks())
        instance.setRecordEnabled (track->getItemId(), false);
}
} // namespace

// Before routing, every wave device is enabled, set to automatic monitoring and given the current
// gain, including devices that are not routed. The input is then picked by its position among wave
// inputs. On each failure, error holds a message and false is returned.
bool EngineHost::armAudioInput (const juce::String& trackId, int inputNumber, juce::String& error)
{
    auto* track = findTrack (trackId);
    if (track == nullptr)
    {
        error = "no such track";
        return false;
    }
    auto& devices = engine->getDeviceManager();
    if (devices.getNumWaveInDevices() == 0)
    {
        error = "no audio input available. Check File > Audio Settings and enable an input.";
        return false;
    }
    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
    {
        auto* device = devices.getWaveInDevice (i);
        if (device->getMonitorMode() != InputMonitorMode::automatic)
            device->setMonitorMode (InputMonitorMode::automatic);
        device->setEnabled (true);
        if (device->getRecordAdjustmentDb() != inputGainDb)
            device->setRecordAdjustmentDb (inputGainDb);
    }

    auto& transport = edit->getTransport();
    transport.ensureContextAllocated (false);
    // A negative inputNumber picks the first wave input, but the error text still shows the number
    // as given.
    const auto wanted = std::max (inputNumber, 0);
    int count = 0;
    bool routed = false;
    for (auto* instance : edit->getAllInputDevices())
    {
        if (instance->getInputDevice().getDeviceType() != InputDeviceType::waveDevice)
            continue;
        // count advances only on wave instances, so inputNumber 1 skips the first wave instance
        // (count 0) and routes the second (count 1). The loop breaks at the match whether or not
        // routing succeeded.
        if (count++ != wanted)
            continue;
        routed = routeToTrack (*instance, *track, false);
        if (routed)
            armedTrackIds.insert (trackId);
        break;
    }
    if (! routed)
    {
        error = "could not route input " + juce::String (inputNumber) + " to that track";
        return false;
    }
    edit->restartPlayback();
    return true;
}

// Routes every MIDI input instance to the track and succeeds when at least one of them takes the
// route. midiTrackId holds one track, so arming another replaces it. The old track's flags are
// left for dropStaleRoutes, whose check against midiTrackId clears them.
bool EngineHost::armMidiInput (const juce::String& trackId, juce::String& error)
{
    auto* track = findTrack (trackId);
    if (track == nullptr)
    {
        error = "no such track";
        return false;
    }
    auto& devices = engine->getDeviceManager();
    // The list is rescanned first so that a controller plugged in since the last scan is counted.
    devices.rescanMidiDeviceList();
    if (devices.getNumMidiInDevices() == 0)
    {
        error = "no MIDI input available. Plug in a controller (e.g. an MPC) and it will appear.";
        return false;
    }
    int numDevices = 0;
    {
        const juce::ScopedReadLock lock (devices.getMidiInputLock());
        // The count is read under the MIDI input lock, and the lock is taken again for each
        // device. The trace below reports this device count, not how many instances were routed.
        numDevices = devices.getNumMidiInDevices();
    }
    for (int i = 0; i < numDevices; ++i)
    {
        const juce::ScopedReadLock lock (devices.getMidiInputLock());
        if (auto* device = devices.getMidiInDevice (i))
        {
            device->setEnabled (true);
            if (device->getMonitorMode() != InputMonitorMode::on)
                device->setMonitorMode (InputMonitorMode::on);
        }
    }

    edit->getTransport().ensureContextAllocated (false);
    int routed = 0;
    for (auto* instance : edit->getAllInputDevices())
        if (instance->getInputDevice().isMidi() && routeToTrack (*instance, *track, true))
            ++routed;
    if (routed == 0)
    {
        error = "could not route MIDI to that track";
        return false;
    }
    midiTrackId = trackId;
    edit->restartPlayback();
    trace ("midi.arm: routed " + juce::String (numDevices) + " MIDI input(s) to '" + traceSafe (track->getName())
           + "'");
    return true;
}

// Leaves armedTrackIds untouched. disarmAllInputs is the reverse: it clears every instance's flags
// and armedTrackIds but keeps midiTrackId. The next dropStaleRoutes then finds that track unfed
// and calls this.
void EngineHost::disarmMidiInputs()
{
    for (auto* instance : edit->getAllInputDevices())
        if (instance->getInputDevice().isMidi())
            clearRecordEnabled (*instance, *edit);
    midiTrackId = {};
}

void EngineHost::disarmAllInputs()
{
    for (auto* instance : edit->getAllInputDevices())
        clearRecordEnabled (*instance, *edit);
    armedTrackIds.clear();
}

// An arm holds while its track still exists and the input still feeds that track's engine track;
// a route whose engine track now holds another document track goes too, so no input ever lands on
// a track it was not armed for. Left alone while a recording runs.
void EngineHost::dropStaleRoutes()
{
    if (edit->getTransport().isRecording())
        return;
    // True when some input of the given kind is record-enabled on the engine track that now sits
    // at this document track's index.
    const auto feeds = [this] (const juce::String& trackId, bool midi)
    {
        auto* track = findTrack (trackId);
        if (track == nullptr)
            return false;
        for (auto* instance : edit->getAllInputDevices())
            if (instance->getInputDevice().isMidi() == midi && instance->isRecordEnabled (track->getItemId()))
                return true;
        return false;
    };
    // Example: audio track "a" is armed at index 2, then the track at index 0 is deleted. "a" now
    // maps to engine track 1, which has no flag, so "a" is dropped. The loop below then clears the
    // old flag on engine track 2.
    std::erase_if (armedTrackIds, [&] (const juce::String& id) { return ! feeds (id, false); });
    if (midiTrackId.isNotEmpty() && ! feeds (midiTrackId, true))
        disarmMidiInputs();

    for (auto* instance : edit->getAllInputDevices())
    {
        const bool midi = instance->getInputDevice().isMidi();
        for (const auto& destination : instance->getDestinations())
        {
            if (! destination.recordEnabled)
                continue;
            // documentTrackIdOf gives an empty id for an engine track outside the index, so such a
            // MIDI destination is never kept.
            const auto owner = documentTrackIdOf (edit->findTrackByItemId (destination.targetTrack));
            const bool kept = midi ? owner.isNotEmpty() && owner == midiTrackId : armedTrackIds.count (owner) > 0;
            if (! kept)
                instance->setRecordEnabled (destination.targetTrack, false);
        }
    }
}

// Only audio arms count, so a MIDI-only arm is refused. startedMs is taken before record() is
// called, so playStartMs includes the time record() takes.
bool EngineHost::startRecording (juce::String& error)
{
    if (armedTrackIds.empty())
    {
        error = "no track is armed. Arm a track first.";
        return false;
    }
    auto& transport = edit->getTransport();
    transport.ensureContextAllocated (false);
    const auto startedMs = juce::Time::getMillisecondCounterHiRes();
    transport.record (false, false);
    trace ("record.start: isRecording=" + juce::String (transport.isRecording() ? 1 : 0)
           + " isPlaying=" + juce::String (transport.isPlaying() ? 1 : 0)
           + " armedTracks=" + juce::String ((int) armedTrackIds.size()));
    if (transport.isRecording())
    {
        // A recording is a real play: it ends the start-up warm-up, a pending check of an
        // earlier play must not act on it, and the stop that ends it counts its time from here and
        // is the engine's own unless the system asks for it.
        ++playGeneration;
        warmUpActive = false;
        stopRequestedByApp = false;
        playStartMs = startedMs;
        playIsRecording = true;
        return true;
    }
    error = "the transport refused to start recording. Check that an input is enabled in Audio Settings and that the "
            "track is armed.";
    return false;
}

// Even when the transport was not recording, finished takes are still collected. Otherwise the
// order is: stop recording, advance the generation and mark the stop as the app's, then stop the
// transport.
std::vector<EngineHost::RecordedTake> EngineHost::stopRecording()
{
    auto& transport = edit->getTransport();
    if (! transport.isRecording())
    {
        trace ("record.stop: transport was NOT recording, so there is nothing to collect");
        return collectFinishedTakes(); // a recording that has just ended by itself still counts
    }
    transport.stopRecording (false);
    ++playGeneration;
    stopRequestedByApp = true;
    transport.stop (false, false);
    return collectFinishedTakes();
}

bool EngineHost::hasFinishedTakes() const
{
    return edit->getTransport().hasFinishedTakes();
}

// Regions whose source is the take file are removed even when the take itself is then skipped. A
// take whose track is gone gets an empty track id, which sorts first. The stable sort keeps the
// engine's order within each track.
std::vector<EngineHost::RecordedTake> EngineHost::collectFinishedTakes()
{
    std::vector<RecordedTake> takes;
    for (const auto& take : edit->getTransport().takeFinishedTakes())
    {
        auto* track = edit->findTrackByItemId (take.trackItemId);
        if (track != nullptr)
        {
            std::vector<Region*> regions;
            for (auto& region : track->getRegions())
                if (auto* wave = dynamic_cast<WaveRegion*> (region.get());
                    wave != nullptr && wave->getSourceFile() == take.file)
                    regions.push_back (wave);
            for (auto* region : regions)
                track->removeRegion (region);
        }
        const auto& file = take.file;
        // knownSourcePaths is rebuilt from the document's source paths, so a take file the
        // document already uses is not returned again.
        if (! file.existsAsFile() || file.getSize() <= 0 || knownSourcePaths.count (file.getFullPathName()) > 0)
            continue;
        takes.push_back ({file, documentTrackIdOf (track), take.start});
    }
    std::stable_sort (takes.begin(), takes.end(),
                      [] (const RecordedTake& a, const RecordedTake& b) { return a.trackId < b.trackId; });
    return takes;
}

// Scans the whole id index for the entry whose index points at this engine track. Returns empty
// for null or for an engine track not in the index.
juce::String EngineHost::documentTrackIdOf (const AudioTrack* track) const
{
    if (track == nullptr)
        return {};
    const auto tracks = edit->getAudioTracks();
    for (const auto& [id, index] : trackIndexById)
        if (juce::isPositiveAndBelow (index, tracks.size()) && tracks[index] == track)
            return id;
    return {};
}

juce::StringArray EngineHost::getAudioInputNames() const
{
    juce::StringArray names;
    auto& devices = engine->getDeviceManager();
    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        names.add (devices.getWaveInDevice (i)->getName());
    return names;
}

// Only the first wave input is metered, and the meter is attached on the first call. Each
// channel's level is read and cleared, so a call reports the loudest level since the previous
// call. Channel 0 is read even when the meter reports no channels.
float EngineHost::getInputLevelDb()
{
    auto* device = engine->getDeviceManager().getWaveInDevice (0);
    if (device == nullptr)
        return LevelMeasurer::silenceDb;
    if (! inputMeterAttached)
    {
        device->getLevelMeasurer().addClient (inputMeter);
        inputMeterAttached = true;
    }
    auto result = LevelMeasurer::silenceDb;
    for (int c = 0; c < std::max (1, inputMeter.getNumChannelsUsed()); ++c)
        result = std::max (result, inputMeter.getAndClearAudioLevel (c));
    return result;
}

void EngineHost::setInputGainDb (float db)
{
    // The clamped value is kept even when no device exists, and armAudioInput applies it again
    // later.
    inputGainDb = juce::jlimit (minInputGainDb, maxInputGainDb, db);
    auto& devices = engine->getDeviceManager();
    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        if (auto* device = devices.getWaveInDevice (i); device->getRecordAdjustmentDb() != inputGainDb)
            device->setRecordAdjustmentDb (inputGainDb);
}

void EngineHost::sendVirtualMidiNote (int note, int velocity, bool on)
{
    auto* device = engine->getDeviceManager().getDefaultMidiInDevice();
    if (device == nullptr)
        return;
    // Uses channel 1. The note is masked rather than clamped, so 130 becomes 2, while velocity is
    // clamped to 0..127. Note-off always uses velocity 0.
    const auto message = on ? juce::MidiMessage::noteOn (1, note & 127, (juce::uint8) std::clamp (velocity, 0, 127))
                            : juce::MidiMessage::noteOff (1, note & 127, (juce::uint8) 0);
    device->handleIncomingMidiMessage (nullptr, message);
}
} // namespace vesk
