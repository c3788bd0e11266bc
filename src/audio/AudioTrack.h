#pragma once

#include "audio/Plugin.h"
#include "audio/Region.h"
#include "audio/VolumeAndPanPlugin.h"

#include <memory>
#include <vector>

namespace vesk
{
class Edit;

// A track: regions and MIDI go into the plug-ins in list order, then volume and pan, then the
// stereo master. A muted track is silent; while any track is soloed only soloed tracks sound.
// Message thread; changes rebuild the playback graph.
class AudioTrack
{
public:
    explicit AudioTrack (Edit& edit);
    ~AudioTrack();

    juce::int64 getItemId() const { return itemId; }
    Edit& getEdit() const { return edit; }

    const juce::String& getName() const { return name; }
    void setName (const juce::String& newName);

    void setMute (bool shouldMute);
    bool isMuted() const { return muted; }
    void setSolo (bool shouldSolo);
    bool isSolo() const { return soloed; }

    // Regions in insertion order.
    const std::vector<std::unique_ptr<Region>>& getRegions() const { return regions; }
    WaveRegion* insertWaveRegion (const juce::String& regionName, const juce::File& source, RegionPosition position);
    MidiRegion* insertMidiRegion (const juce::String& regionName, RegionPosition position);
    bool removeRegion (Region* region);
    void removeAllRegions();
    // End of the last region in seconds (0 without regions).
    double getLength() const;
    // Counts up whenever a region is added, removed or changed, so that what was built from the
    // regions can tell whether it still holds.
    juce::uint64 getRegionsRevision() const { return regionsRevision; }
    void regionsChanged() { ++regionsRevision; }

    PluginList& getPluginList() { return plugins; }
    const PluginList& getPluginList() const { return plugins; }
    VolumeAndPanPlugin& getVolumeAndPan() { return *volumeAndPan; }
    const VolumeAndPanPlugin& getVolumeAndPan() const { return *volumeAndPan; }
    Plugin::Ptr getVolumeAndPanPtr() const { return volumeAndPan; }

private:
    Edit& edit;
    juce::int64 itemId;
    juce::String name;
    bool muted = false, soloed = false;
    std::vector<std::unique_ptr<Region>> regions;
    juce::uint64 regionsRevision = 0;
    PluginList plugins;
    juce::ReferenceCountedObjectPtr<VolumeAndPanPlugin> volumeAndPan;
};
} // namespace vesk
