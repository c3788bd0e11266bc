#pragma once

#include "audio/TempoSequence.h"

#include <juce_core/juce_core.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vesk
{
// A note of a MIDI region: start and length in beats from the region's start.
struct MidiNote
{
    int pitch = 60;
    double startBeat = 0;
    double lengthBeats = 1;
    int velocity = 100;
};

// A note-on or note-off as a playback graph plays it. Ordered by sample, note-offs first, then by
// pitch and velocity, so that equal events sort together wherever they came from.
struct MidiEvent
{
    juce::int64 sample;
    juce::uint8 pitch;
    juce::uint8 velocity;
    bool on;

    bool operator== (const MidiEvent&) const = default;
    bool operator<(const MidiEvent& other) const
    {
        if (sample != other.sample)
            return sample < other.sample;
        if (on != other.on)
            return ! on;
        if (pitch != other.pitch)
            return pitch < other.pitch;
        return velocity < other.velocity;
    }
};

// Where a note sounds, in timeline samples.
struct NoteSpan
{
    juce::int64 on, off;
    int pitch;
};

// What the notes of one chunk play at one placement: events sorted, and the spans.
struct ChunkEvents
{
    std::vector<MidiEvent> events;
    std::vector<NoteSpan> spans;
};

// Where a region places its notes: the region's start beat, its span in timeline samples, the
// tempo and the sample rate.
struct NotePlacement
{
    double regionBeat = 0.0;
    double bpm = 0.0;
    double rate = 0.0;
    juce::int64 startS = 0, endS = 0;

    bool operator== (const NotePlacement&) const = default;
};

// A run of a MIDI region's notes that never changes once made; regions built from the same notes
// share it, and it keeps its events for the placement asked last, so a graph built after an edit
// elsewhere reuses them.
class MidiNoteChunk
{
public:
    static constexpr size_t preferredSize = 1024;

    // Pitch clamped to 0..127, velocity to 1..127, negative lengths to 0.
    static MidiNote clamped (MidiNote note);
    explicit MidiNoteChunk (std::vector<MidiNote> notes);

    const std::vector<MidiNote>& getNotes() const { return notes; }
    // Any thread.
    std::shared_ptr<const ChunkEvents> eventsAt (const NotePlacement& placement, const TempoSequence& tempo) const;

private:
    friend class MidiRegion;
    void append (MidiNote note); // only while no one else holds the chunk

    std::vector<MidiNote> notes;
    mutable std::mutex lock;
    mutable NotePlacement placed;
    mutable std::shared_ptr<const ChunkEvents> events;
};

// The sorted events of each track's notes, kept from one graph build to the next: a build after
// an edit merges in the chunks that changed and takes out those that went, instead of sorting
// every event again. Any thread.
class NoteEventCache
{
public:
    using Events = std::shared_ptr<const std::vector<MidiEvent>>;
    using Parts = std::vector<std::shared_ptr<const ChunkEvents>>;

    // The parts' events merged in order.
    Events merged (juce::int64 trackId, double rate, const Parts& parts);
    // Forgets the tracks of that rate not asked for since the last call.
    void forgetUnused (double rate);

private:
    struct Entry
    {
        Parts parts;
        Events events;
        bool used = true;
    };
    struct Key
    {
        juce::int64 trackId;
        double rate;
        bool operator== (const Key&) const = default;
    };
    struct KeyHash
    {
        size_t operator() (const Key& key) const
        {
            return std::hash<juce::int64>() (key.trackId) ^ (std::hash<double>() (key.rate) << 1);
        }
    };

    std::mutex lock;
    std::unordered_map<Key, Entry, KeyHash> entries;
};
} // namespace vesk
