#pragma once

#include "audio/InputDevices.h"

#include <vector>

namespace vesk
{
class Edit;

// The device inputs of the audio callback that a stretch of the graph's processing belongs to.
struct LiveInputBlock
{
    const float* const* channels = nullptr;
    int numChannels = 0;
    int offset = 0;            // the stretch's first sample within the callback
    bool firstStretch = false; // MIDI of the callback is added with the first stretch only
};

// The inputs that reach one track of a playback graph: audio heard through the track (by the
// device's monitor mode) and live MIDI into its instruments. Built on the message thread; used
// on the audio thread without allocating or locking.
class TrackLiveInputs
{
public:
    // The routes of the edit that target the track, or null when there are none.
    static std::unique_ptr<TrackLiveInputs> collect (Edit& edit, juce::int64 trackItemId);

    // Adds the monitored inputs (times their record gain) into the track's stereo buffer.
    void addAudio (float* const* track, int numSamples, const LiveInputBlock& block) const;
    // Adds the callback's live MIDI at offset 0 (first stretch only).
    void addMidi (juce::MidiBuffer& midi, const LiveInputBlock& block) const;

private:
    template <typename DevicePtr> struct Route
    {
        DevicePtr device;
        bool recordEnabled;
        bool isHeard() const;
    };
    std::vector<Route<WaveInputDevice::Ptr>> audio;
    std::vector<Route<MidiInputDevice::Ptr>> midi;
};
} // namespace vesk
