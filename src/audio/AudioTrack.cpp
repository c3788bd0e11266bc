/*
 * Holds a track's regions, its mute and solo flags and its plug-ins. Each change that affects
 * playback marks the edit changed. Region edits also bump the revision counter, so anything built
 * from the regions can tell whether it is stale.
 */
#include "audio/AudioTrack.h"

#include "audio/Edit.h"

namespace vesk
{
AudioTrack::AudioTrack (Edit& e)
    : edit (e), itemId (e.createNewItemId()), plugins (e), volumeAndPan (new VolumeAndPanPlugin())
{
    volumeAndPan->setItemId (e.createNewItemId());
    volumeAndPan->setOwnerEdit (&edit);
}

AudioTrack::~AudioTrack()
{
    // The volume-and-pan plug-in is reference-counted and can outlive the track through
    // getVolumeAndPanPtr(), so its link back to the edit is cut here.
    volumeAndPan->setOwnerEdit (nullptr);
}

void AudioTrack::setName (const juce::String& newName)
{
    name = newName;
}

void AudioTrack::setMute (bool shouldMute)
{
    // Setting the same state again returns early and does not mark the edit changed.
    if (muted == shouldMute)
        return;
    muted = shouldMute;
    edit.markChanged();
}

void AudioTrack::setSolo (bool shouldSolo)
{
    if (soloed == shouldSolo)
        return;
    soloed = shouldSolo;
    edit.markChanged();
}

WaveRegion* AudioTrack::insertWaveRegion (const juce::String& regionName, const juce::File& source,
                                          RegionPosition position)
{
    regions.push_back (std::make_unique<WaveRegion> (edit, regionName, source, position));
    regions.back()->setTrack (this);
    regionsChanged();
    edit.markChanged();
    // The cast holds because the element just pushed is a WaveRegion.
    return static_cast<WaveRegion*> (regions.back().get());
}

MidiRegion* AudioTrack::insertMidiRegion (const juce::String& regionName, RegionPosition position)
{
    regions.push_back (std::make_unique<MidiRegion> (edit, regionName, position));
    regions.back()->setTrack (this);
    regionsChanged();
    edit.markChanged();
    return static_cast<MidiRegion*> (regions.back().get());
}

bool AudioTrack::removeRegion (Region* region)
{
    const auto it = std::find_if (regions.begin(), regions.end(), [region] (auto& r) { return r.get() == region; });
    if (it == regions.end())
        return false;
    // The unique_ptr deletes the region, so the caller's pointer is invalid after a true return; a
    // region not on this track returns false and changes nothing.
    regions.erase (it);
    regionsChanged();
    edit.markChanged();
    return true;
}

void AudioTrack::removeAllRegions()
{
    if (regions.empty())
        return;
    regions.clear();
    regionsChanged();
    edit.markChanged();
}

double AudioTrack::getLength() const
{
    double end = 0;
    for (auto& r : regions)
        end = juce::jmax (end, r->getEnd());
    return end;
}
} // namespace vesk
