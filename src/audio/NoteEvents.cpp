/*
 * Turns MIDI region notes into sorted note-on/note-off events and keeps merged per-track event
 * lists between graph builds. Each chunk caches the events of the placement it was last asked for.
 * NoteEventCache combines chunk results per track and rate, merging only the changed parts into
 * the previous list when that is cheaper than sorting everything. forgetUnused after each build
 * drops tracks no longer asked for.
 */
#include "audio/NoteEvents.h"

#include "audio/SamplePosition.h"

#include <algorithm>

namespace vesk
{
MidiNote MidiNoteChunk::clamped (MidiNote note)
{
    note.pitch = juce::jlimit (0, 127, note.pitch);
    note.velocity = juce::jlimit (1, 127, note.velocity);
    note.lengthBeats = juce::jmax (0.0, note.lengthBeats);
    return note;
}

MidiNoteChunk::MidiNoteChunk (std::vector<MidiNote> notesIn) : notes (std::move (notesIn))
{
    for (auto& note : notes)
        note = clamped (note);
}

void MidiNoteChunk::append (MidiNote note)
{
    const std::lock_guard<std::mutex> guard (lock);
    notes.push_back (clamped (note));
    // Dropping the cached events makes the next eventsAt rebuild them with the new note.
    events.reset();
}

std::shared_ptr<const ChunkEvents> MidiNoteChunk::eventsAt (const NotePlacement& placement,
                                                            const TempoSequence& tempo) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // Only a placement equal in every field reuses the cache; any other placement replaces it.
    if (events != nullptr && placed == placement)
        return events;
    auto made = std::make_shared<ChunkEvents>();
    made->events.reserve (notes.size() * 2);
    made->spans.reserve (notes.size());
    for (const auto& note : notes)
    {
        const double on = tempo.beatsToTime (placement.regionBeat + note.startBeat);
        const double off = tempo.beatsToTime (placement.regionBeat + note.startBeat + note.lengthBeats);
        // Notes are clipped to the region's span: a note starting before startS starts at startS,
        // one ending after endS ends there.
        const auto onS = juce::jmax (placement.startS, secondsToSamplePosition (on, placement.rate));
        const auto offS = juce::jmin (placement.endS, secondsToSamplePosition (off, placement.rate));
        // Notes wholly outside the span, or of zero length after rounding, produce no span and no
        // events.
        if (onS >= offS)
            continue;
        made->spans.push_back ({onS, offS, note.pitch});
        made->events.push_back ({onS, (juce::uint8) note.pitch, (juce::uint8) note.velocity, true});
        made->events.push_back ({offS, (juce::uint8) note.pitch, 0, false});
    }
    // Sorting by MidiEvent's order puts each note-off before a note-on at the same sample, so a
    // repeated pitch is released before it restarts.
    std::sort (made->events.begin(), made->events.end());
    placed = placement;
    events = std::move (made);
    return events;
}

namespace
{
// Concatenates every part's events and sorts the whole list once.
std::vector<MidiEvent> sortedEventsOf (const NoteEventCache::Parts& parts)
{
    size_t count = 0;
    for (const auto& part : parts)
        count += part->events.size();
    std::vector<MidiEvent> all;
    all.reserve (count);
    for (const auto& part : parts)
        all.insert (all.end(), part->events.begin(), part->events.end());
    std::sort (all.begin(), all.end());
    return all;
}

// The earlier events without those removed and with those added, in one pass; removed holds only
// events that are there.
std::vector<MidiEvent> replaced (const std::vector<MidiEvent>& earlier, const std::vector<MidiEvent>& removed,
                                 const std::vector<MidiEvent>& added)
{
    std::vector<MidiEvent> result;
    // The reserve is a size estimate; min keeps the subtraction from wrapping when removed is the
    // longer list.
    result.reserve (earlier.size() - std::min (earlier.size(), removed.size()) + added.size());
    auto gone = removed.begin();
    auto extra = added.begin();
    for (const auto& event : earlier)
    {
        // Both removed and earlier are sorted, so gone only moves forward; each match drops one
        // equal earlier event, so duplicates are removed one copy per removed event.
        while (gone != removed.end() && *gone < event)
            ++gone;
        if (gone != removed.end() && *gone == event)
        {
            ++gone;
            continue;
        }
        // Added events smaller than the current earlier event go in front of it, keeping the
        // result sorted; the rest are appended after the loop.
        while (extra != added.end() && *extra < event)
            result.push_back (*extra++);
        result.push_back (event);
    }
    result.insert (result.end(), extra, added.end());
    return result;
}
} // namespace

NoteEventCache::Events NoteEventCache::merged (juce::int64 trackId, double rate, const Parts& parts)
{
    const std::lock_guard<std::mutex> guard (lock);
    // operator[] creates an empty entry for a new track and rate, which then takes the full-sort
    // path.
    auto& entry = entries[{trackId, rate}];
    entry.used = true;
    // Parts compare by pointer, so an unchanged build returns the same shared list.
    if (entry.events != nullptr && entry.parts == parts)
        return entry.events;

    // The parts that went and those that came, as multisets of shared parts.
    std::unordered_map<const ChunkEvents*, int> earlier;
    for (const auto& part : entry.parts)
        ++earlier[part.get()];
    Parts added;
    // Each new part cancels one earlier occurrence of the same pointer; those left over are added.
    // Earlier {A, A, B} and now {A, C} add C.
    for (const auto& part : parts)
        if (auto found = earlier.find (part.get()); found != earlier.end() && found->second > 0)
            --found->second;
        else
            added.push_back (part);
    Parts removed;
    // The counts left after matching are the parts that went; in the example above removed is {A,
    // B}. find cannot fail, since earlier was built from these parts.
    for (const auto& part : entry.parts)
        if (auto found = earlier.find (part.get()); found->second > 0)
        {
            --found->second;
            removed.push_back (part);
        }

    size_t changedEvents = 0;
    for (const auto* list : {&added, &removed})
        for (const auto& part : *list)
            changedEvents += part->events.size();
    // Changing most of the events costs a sort of all of them either way.
    if (entry.events == nullptr || changedEvents * 2 > entry.events->size())
        entry.events = std::make_shared<const std::vector<MidiEvent>> (sortedEventsOf (parts));
    else
        entry.events = std::make_shared<const std::vector<MidiEvent>> (
            replaced (*entry.events, sortedEventsOf (removed), sortedEventsOf (added)));
    entry.parts = parts;
    return entry.events;
}

void NoteEventCache::forgetUnused (double rate)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A mark-and-sweep per rate: an entry not used since the last call is erased, a used one is
    // unmarked and must be asked for again to survive the next call.
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (it->first.rate != rate)
            ++it;
        else if (! it->second.used)
            it = entries.erase (it);
        else
            (it++)->second.used = false;
    }
}
} // namespace vesk
