#pragma once

#include "audio/DiskReader.h"
#include "audio/NoteEvents.h"

#include <functional>
#include <juce_core/juce_core.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vesk
{
class AudioTrack;

// A span of a source as a playback graph plays it. Positions are timeline samples at the graph's rate.
struct WavePart
{
    std::shared_ptr<SourceStream> stream;
    juce::int64 startS = 0, endS = 0; // timeline samples [startS, endS)
    juce::int64 first = 0;            // the stream frame of the span's first frame
    bool reversed = false;            // plays the span's frames last to first
    float gain = 1;
    juce::int64 fadeBeginS = 0, fadeEndS = 0; // timeline samples the fades span, the region's own or wider
    juce::int64 fadeInS = 0, fadeOutS = 0;
    int channels = 1;
};

// What a track's regions play at one rate: the audio spans in region order and the note events of
// each chunk of notes. Never changes once made, so graphs share it.
struct TrackParts
{
    std::vector<WavePart> waves;
    DiskReader::SpanList spans; // the waves' spans, for the disk reader
    NoteEventCache::Parts noteParts;
    // Each source file the regions name, once, and the stream it was played from (null: unreadable).
    std::vector<std::pair<juce::File, std::shared_ptr<SourceStream>>> sources;
};

// The parts of each track, kept from one playback graph build to the next: a build after an edit
// makes parts again only for tracks whose regions, tempo, rate or source streams changed.
// Any thread.
class TrackPartsCache
{
public:
    using Ptr = std::shared_ptr<const TrackParts>;
    // The stream a file plays from at the build's rate (null when it cannot be read).
    using StreamFor = std::function<std::shared_ptr<SourceStream> (const juce::File&)>;

    // Parts made anew.
    static Ptr make (const AudioTrack& track, double rate, const TempoSequence& tempo, const StreamFor& streamFor);
    // The parts made last for the track when they still hold, else new ones.
    Ptr partsFor (const AudioTrack& track, double rate, const TempoSequence& tempo, const StreamFor& streamFor);
    // Forgets the tracks not asked for since the last call.
    void forgetUnused();
    void clear();

private:
    struct Entry
    {
        Ptr parts;
        juce::uint64 revision = 0;
        double rate = 0, bpm = 0;
        bool used = true;
    };

    std::mutex lock;
    std::unordered_map<juce::int64, Entry> entries; // by track item id
};
} // namespace vesk
