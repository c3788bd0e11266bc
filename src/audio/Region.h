#pragma once

#include "audio/NoteEvents.h"

#include <juce_core/juce_core.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vesk
{
class AudioTrack;
class Edit;

// Where a region sits: start and length on the timeline and the offset into its source, in seconds.
struct RegionPosition
{
    double start = 0;
    double length = 0;
    double offset = 0;
    double getEnd() const { return start + length; }
};

// Something placed on a track's timeline. Setters schedule a rebuild of the playback graph.
class Region
{
public:
    Region (Edit& edit, const juce::String& name, RegionPosition position);
    virtual ~Region();

    juce::int64 getItemId() const { return itemId; }
    const juce::String& getName() const { return name; }
    void setName (const juce::String& newName);

    RegionPosition getPosition() const { return position; }
    // Negative starts become 0, negative lengths 0, negative offsets 0.
    void setPosition (RegionPosition newPosition);
    double getStart() const { return position.start; }
    double getLength() const { return position.length; }
    double getEnd() const { return position.getEnd(); }

    // The track whose regions revision this region's changes count up (set by the track).
    void setTrack (AudioTrack* owner) { track = owner; }

protected:
    void changed();
    Edit& edit;

private:
    AudioTrack* track = nullptr;
    juce::int64 itemId;
    juce::String name;
    RegionPosition position;
};

// Plays a span of an audio file. Gain in dB is clamped to -100..+24; fades are in seconds, each
// clamped to the length and together never more than it (the fade-in wins). Forwards, time u in
// [0, length) of the region plays source time offset + u; reversed, the same span plays mirrored:
// time u plays source time offset + length - u. Any source rate plays at natural speed; mono feeds
// both channels; only the first two channels of a file are used.
class WaveRegion : public Region
{
public:
    static constexpr float minGainDb = -100.0f, maxGainDb = 24.0f;

    WaveRegion (Edit& edit, const juce::String& name, const juce::File& source, RegionPosition position);

    const juce::File& getSourceFile() const { return source; }

    void setGainDb (float db);
    float getGainDb() const { return gainDb; }

    void setFadeIn (double seconds);
    void setFadeOut (double seconds);
    // The fades as playback uses them, after clamping to the current length of their span.
    double getFadeIn() const;
    double getFadeOut() const;
    // The timeline span the fades run over, in seconds: the region's own unless set. A part of a
    // split region keeps the span of the whole, so its fades sound as they did there. Set it
    // before the fades, which are clamped to it.
    void setFadeSpan (double beginSeconds, double endSeconds);
    double getFadeBegin() const;
    double getFadeEnd() const;

    void setReversed (bool shouldReverse);
    bool isReversed() const { return reversed; }

private:
    juce::File source;
    float gainDb = 0.0f;
    double fadeSpanLength() const;

    double fadeIn = 0, fadeOut = 0;
    std::optional<std::pair<double, double>> fadeSpan;
    bool reversed = false;
};

// Notes played into the track's instruments. Notes need not be sorted; each is cut at the region's
// end, and notes outside the region are not played. The notes are kept in chunks that regions
// built from the same notes share.
class MidiRegion : public Region
{
public:
    using Chunk = std::shared_ptr<const MidiNoteChunk>;

    MidiRegion (Edit& edit, const juce::String& name, RegionPosition position);

    // Every note, in order.
    std::vector<MidiNote> getNotes() const;
    size_t getNumChunks() const { return chunks.size(); }
    Chunk getChunk (size_t index) const { return chunks[index]; }
    // Pitch clamped to 0..127, velocity to 1..127, negative lengths to 0.
    void addNote (MidiNote note);
    // Appends the chunk's notes, sharing the chunk.
    void addChunk (Chunk chunk);
    void clearNotes();

private:
    std::vector<std::shared_ptr<MidiNoteChunk>> chunks;
};
} // namespace vesk
