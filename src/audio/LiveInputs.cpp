/*
 * Collects, per track, the wave and MIDI input devices whose routes target it, then mixes their
 * audio and MIDI into the track on the audio thread. collect walks the edit's routes once and
 * sorts devices into audio and MIDI lists. addAudio and addMidi each check isHeard per route, so a
 * monitor-mode change takes effect without collecting again.
 */
#include "audio/LiveInputs.h"

#include "audio/Edit.h"
#include "audio/Engine.h"

namespace vesk
{
template <typename DevicePtr> bool TrackLiveInputs::Route<DevicePtr>::isHeard() const
{
    // A disabled device is never heard, whatever its monitor mode.
    if (! device->isEnabled())
        return false;
    switch (device->getMonitorMode())
    {
    case InputMonitorMode::on:
        return true;
    case InputMonitorMode::automatic:
        // Automatic mode is heard only while the route to this track is record-enabled.
        return recordEnabled;
    case InputMonitorMode::off:
        break;
    }
    return false;
}

std::unique_ptr<TrackLiveInputs> TrackLiveInputs::collect (Edit& edit, juce::int64 trackItemId)
{
    auto& devices = edit.getEngine().getDeviceManager();
    auto result = std::make_unique<TrackLiveInputs>();
    for (auto& [name, destinations] : edit.getInputs().getRoutes())
    {
        for (auto& destination : destinations)
        {
            if (destination.targetTrack != trackItemId)
                continue;
            auto* device = devices.findInputDevice (name);
            // A name that finds no device or a device of neither type adds no route.
            if (auto* wave = dynamic_cast<WaveInputDevice*> (device))
                result->audio.push_back ({wave, destination.recordEnabled});
            else if (auto* port = dynamic_cast<MidiInputDevice*> (device))
                result->midi.push_back ({port, destination.recordEnabled});
        }
    }
    // Returning null for a track with no routes lets callers skip it.
    if (result->audio.empty() && result->midi.empty())
        return nullptr;
    return result;
}

void TrackLiveInputs::addAudio (float* const* track, int numSamples, const LiveInputBlock& block) const
{
    if (block.channels == nullptr)
        return;
    for (auto& route : audio)
    {
        if (! route.isHeard())
            continue;
        const auto first = route.device->getFirstChannel();
        const auto count = route.device->getNumChannels();
        // A route whose channels run past the callback's inputs is skipped instead of reading out
        // of range.
        if (count < 1 || first + count > block.numChannels)
            continue;
        const auto gain = route.device->getRecordGain();
        for (int c = 0; c < 2; ++c)
        {
            // A mono device feeds both track channels from its one channel: first 2, count 1 reads
            // block.channels[2] for left and right. Devices with more than two channels use only
            // the first two.
            const auto* in = block.channels[first + juce::jmin (c, count - 1)];
            if (in != nullptr)
                juce::FloatVectorOperations::addWithMultiply (track[c], in + block.offset, gain, numSamples);
        }
    }
}

void TrackLiveInputs::addMidi (juce::MidiBuffer& buffer, const LiveInputBlock& block) const
{
    // The callback's MIDI is added with the first stretch only, so a callback split into stretches
    // does not repeat its events.
    if (! block.firstStretch)
        return;
    for (auto& route : midi)
    {
        if (! route.isHeard())
            continue;
        for (int i = 0; i < route.device->getNumBlockEvents(); ++i)
        {
            const auto& event = route.device->getBlockEvent (i);
            // Every event lands at sample 0, the stretch's start, regardless of its timing within
            // the callback.
            buffer.addEvent (event.bytes.data(), event.size, 0);
        }
    }
}
} // namespace vesk
