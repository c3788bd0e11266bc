#pragma once

#include "audio/InputDevices.h"

#include <map>
#include <memory>
#include <vector>

namespace vesk
{
class Edit;

// A track an input feeds, and whether it records there.
struct InputDestination
{
    juce::int64 targetTrack = 0; // the track's item id
    bool recordEnabled = false;
};

// An input device as one edit's playback context sees it: the tracks it feeds. The destinations
// belong to the edit (by device name), so they survive a rebuild and a new playback context.
// Changes rebuild the playback graph. Message thread.
class InputDeviceInstance
{
public:
    InputDeviceInstance (Edit& edit, InputDevice::Ptr device);

    InputDevice& getInputDevice() const { return *device; }

    // Adds the track as a destination at the index (or at the end; an existing one moves there).
    // With moveToTrack every other destination goes. False when no track has that id.
    bool setTarget (juce::int64 trackItemId, bool moveToTrack, int index = -1);
    bool removeTarget (juce::int64 trackItemId);
    std::vector<InputDestination> getDestinations() const;

    bool isRecordEnabled (juce::int64 trackItemId) const;
    // Sets the flag of every destination that targets the track.
    void setRecordEnabled (juce::int64 trackItemId, bool shouldRecord);

private:
    Edit& edit;
    InputDevice::Ptr device;
};

// The input routes of one edit and the instances of its playback context.
class EditInputs
{
public:
    explicit EditInputs (Edit& edit);
    ~EditInputs();

    // One instance per input device of the engine, wave inputs first; empty while no playback
    // context is allocated.
    juce::Array<InputDeviceInstance*> getAllInputs();
    void releaseInstances();

    // Destinations of the device with this name (created empty).
    std::vector<InputDestination>& routesFor (const juce::String& deviceName) { return routes[deviceName]; }
    const std::map<juce::String, std::vector<InputDestination>>& getRoutes() const { return routes; }

private:
    Edit& edit;
    std::map<juce::String, std::vector<InputDestination>> routes;
    std::vector<std::unique_ptr<InputDeviceInstance>> instances;
};
} // namespace vesk
