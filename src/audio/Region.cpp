/*
 * Implements timeline regions. Every setter cleans its input and then calls changed, which tells
 * the owning track and marks the edit changed. WaveRegion clamps gain and fades, measuring the
 * fades against an optional fade span that can reach past the region. MidiRegion keeps its notes
 * in shared chunks and appends only to a last chunk that no one else holds.
 */
#include "audio/Region.h"

#include "audio/AudioTrack.h"
#include "audio/Edit.h"

namespace vesk
{
Region::Region (Edit& e, const juce::String& n, RegionPosition p) : edit (e), itemId (e.createNewItemId()), name (n)
{
    setPosition (p);
}

Region::~Region() = default;

void Region::changed()
{
    if (track != nullptr)
        track->regionsChanged();
    edit.markChanged();
}

void Region::setName (const juce::String& newName)
{
    name = newName;
}

void Region::setPosition (RegionPosition p)
{
    // Non-finite values become 0 and negatives are raised to 0; for example, a start of -2.5 gives
    // 0 and a NaN length gives 0.
    auto valid = [] (double v) { return std::isfinite (v) ? juce::jmax (0.0, v) : 0.0; };
    position.start = valid (p.start);
    position.length = valid (p.length);
    position.offset = valid (p.offset);
    changed();
}

WaveRegion::WaveRegion (Edit& e, const juce::String& n, const juce::File& file, RegionPosition p)
    : Region (e, n, p), source (file)
{
}

void WaveRegion::setGainDb (float db)
{
    gainDb = juce::jlimit (minGainDb, maxGainDb, std::isfinite (db) ? db : 0.0f);
    changed();
}

void WaveRegion::setFadeIn (double seconds)
{
    // The fade-in may take only what the fade-out leaves of the span; for example, a 10 s span
    // with a 4 s fade-out caps it at 6 s.
    fadeIn = juce::jlimit (0.0, juce::jmax (0.0, fadeSpanLength() - fadeOut), std::isfinite (seconds) ? seconds : 0.0);
    changed();
}

void WaveRegion::setFadeOut (double seconds)
{
    fadeOut = juce::jlimit (0.0, juce::jmax (0.0, fadeSpanLength() - fadeIn), std::isfinite (seconds) ? seconds : 0.0);
    changed();
}

double WaveRegion::getFadeIn() const
{
    // Clamped again on read, because the region or its span may have shrunk since the fade was
    // set.
    return juce::jmin (fadeIn, fadeSpanLength());
}

double WaveRegion::getFadeOut() const
{
    // The fade-in keeps its share first, and the fade-out gets only what is left; for example, a 5
    // s span with fades of 4 s and 3 s plays as 4 s and 1 s.
    return juce::jmin (fadeOut, fadeSpanLength() - getFadeIn());
}

void WaveRegion::setFadeSpan (double beginSeconds, double endSeconds)
{
    // The span always covers the region itself, so a span of 3..5 on a region at 4..8 becomes
    // 3..8; a non-finite bound clears it, and the region's own span is used again.
    if (std::isfinite (beginSeconds) && std::isfinite (endSeconds))
        fadeSpan = std::pair (juce::jmin (beginSeconds, getStart()), juce::jmax (endSeconds, getEnd()));
    else
        fadeSpan.reset();
    changed();
}

double WaveRegion::getFadeBegin() const
{
    return fadeSpan ? fadeSpan->first : getStart();
}

double WaveRegion::getFadeEnd() const
{
    return fadeSpan ? fadeSpan->second : getEnd();
}

double WaveRegion::fadeSpanLength() const
{
    // A stored span is measured as it stands, never below 0; without one, the region's length is
    // used.
    return fadeSpan ? juce::jmax (0.0, fadeSpan->second - fadeSpan->first) : getLength();
}

void WaveRegion::setReversed (bool shouldReverse)
{
    reversed = shouldReverse;
    changed();
}

MidiRegion::MidiRegion (Edit& e, const juce::String& n, RegionPosition p) : Region (e, n, p) {}

std::vector<MidiNote> MidiRegion::getNotes() const
{
    std::vector<MidiNote> notes;
    // Chunks are joined in their stored order; the notes are not sorted here.
    for (const auto& chunk : chunks)
        notes.insert (notes.end(), chunk->getNotes().begin(), chunk->getNotes().end());
    return notes;
}

void MidiRegion::addNote (MidiNote note)
{
    // The last chunk grows while nothing else holds it.
    if (chunks.empty() || chunks.back().use_count() > 1
        || chunks.back()->getNotes().size() >= MidiNoteChunk::preferredSize)
        chunks.push_back (std::make_shared<MidiNoteChunk> (std::vector<MidiNote>{}));
    // A new chunk is started when there is none, when the last is full at preferredSize, or when
    // another holder shares it, so an append never alters notes that another region sees.
    chunks.back()->append (note);
    changed();
}

void MidiRegion::addChunk (Chunk chunk)
{
    // The const is cast away only so the chunk can be stored; addNote's use_count check keeps it
    // from growing while a copy is held elsewhere.
    chunks.push_back (std::const_pointer_cast<MidiNoteChunk> (std::move (chunk)));
    changed();
}

void MidiRegion::clearNotes()
{
    chunks.clear();
    changed();
}
} // namespace vesk
