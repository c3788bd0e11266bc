/*
 * Manages one edit's input routing. The destination lists live in EditInputs' map, keyed by device
 * name. Each InputDeviceInstance edits its device's list in place and marks the edit changed.
 * getAllInputs rebuilds the instances from the engine's devices and reuses an existing instance
 * for the same device object.
 */
#include "audio/InputDeviceInstance.h"

#include "audio/Edit.h"
#include "audio/Engine.h"

namespace vesk
{
InputDeviceInstance::InputDeviceInstance (Edit& e, InputDevice::Ptr d) : edit (e), device (std::move (d)) {}

bool InputDeviceInstance::setTarget (juce::int64 trackItemId, bool moveToTrack, int index)
{
    if (edit.findTrackByItemId (trackItemId) == nullptr)
        return false;
    auto& routes = edit.getInputs().routesFor (device->getName());
    // A new destination starts with recording off. If the track is already a destination, its
    // record flag carries over to the new position.
    InputDestination destination{trackItemId, false};
    for (auto& old : routes)
        if (old.targetTrack == trackItemId)
            destination = old;
    // Without moveToTrack, only this track's entries are removed, so after the insert it appears
    // exactly once.
    if (moveToTrack)
        routes.clear();
    else
        routes.erase (std::remove_if (routes.begin(), routes.end(),
                                      [trackItemId] (auto& d) { return d.targetTrack == trackItemId; }),
                      routes.end());
    // An index of -1 or past the end appends: with three routes left, index 5 becomes 3.
    const auto at = juce::isPositiveAndBelow (index, (int) routes.size()) ? index : (int) routes.size();
    routes.insert (routes.begin() + at, destination);
    edit.markChanged();
    return true;
}

bool InputDeviceInstance::removeTarget (juce::int64 trackItemId)
{
    auto& routes = edit.getInputs().routesFor (device->getName());
    const auto before = routes.size();
    routes.erase (
        std::remove_if (routes.begin(), routes.end(), [trackItemId] (auto& d) { return d.targetTrack == trackItemId; }),
        routes.end());
    // Nothing matched, so the edit is not marked changed.
    if (routes.size() == before)
        return false;
    edit.markChanged();
    return true;
}

std::vector<InputDestination> InputDeviceInstance::getDestinations() const
{
    // This returns a copy, so callers cannot change the routes through it.
    return edit.getInputs().routesFor (device->getName());
}

bool InputDeviceInstance::isRecordEnabled (juce::int64 trackItemId) const
{
    for (auto& d : edit.getInputs().routesFor (device->getName()))
        if (d.targetTrack == trackItemId && d.recordEnabled)
            return true;
    return false;
}

void InputDeviceInstance::setRecordEnabled (juce::int64 trackItemId, bool shouldRecord)
{
    bool changed = false;
    for (auto& d : edit.getInputs().routesFor (device->getName()))
        if (d.targetTrack == trackItemId && d.recordEnabled != shouldRecord)
        {
            d.recordEnabled = shouldRecord;
            changed = true;
        }
    if (changed)
        edit.markChanged();
}

EditInputs::EditInputs (Edit& e) : edit (e) {}

EditInputs::~EditInputs() = default;

juce::Array<InputDeviceInstance*> EditInputs::getAllInputs()
{
    juce::Array<InputDeviceInstance*> result;
    if (! edit.hasPlaybackContext())
        return result;
    const auto devices = edit.getEngine().getDeviceManager().getAllInputDevices();
    std::vector<std::unique_ptr<InputDeviceInstance>> next;
    for (auto& device : devices)
    {
        std::unique_ptr<InputDeviceInstance> instance;
        // Instances are matched by device object identity and moved out, so each one is reused at
        // most once. Instances for devices that no longer exist are destroyed when instances is
        // replaced.
        for (auto& old : instances)
            if (old != nullptr && &old->getInputDevice() == device.get())
                instance = std::move (old);
        if (instance == nullptr)
            instance = std::make_unique<InputDeviceInstance> (edit, device);
        result.add (instance.get());
        next.push_back (std::move (instance));
    }
    instances = std::move (next);
    return result;
}

void EditInputs::releaseInstances()
{
    instances.clear();
}
} // namespace vesk
