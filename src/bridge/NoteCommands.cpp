/*
 * Holds the bridge commands that create MIDI regions and edit, list and quantise their notes. Each
 * note command finds its region by id through findMidiClip, clamps the given values into range,
 * changes the region, and calls documentEdited. Notes are addressed by their index in the region's
 * note vector, so deleting one shifts the indices of all later notes. Positions and lengths are in
 * beats.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"

#include <cmath>

namespace vesk
{
namespace
{
// Shortest note length, a sixteenth of a beat; shorter, zero or negative lengths are raised to it.
constexpr double shortestNote = 0.0625;
// Quantise grid when none is given, a quarter of a beat.
constexpr double defaultGrid = 0.25;
constexpr int defaultVelocity = 100;
// Bar starts survive the seconds-and-back conversion of the playhead.
constexpr double barTolerance = 1e-9;

// The first MIDI region with this identifier, in document order; audio regions never match.
Clip* findMidiClip (Document& document, const juce::String& id)
{
    // Read first, so that only the region found and its track are copied from shared ones.
    const auto& tracks = std::as_const (document.tracks);
    for (size_t t = 0; t < tracks.size(); ++t)
        for (size_t c = 0; c < tracks[t].clips.size(); ++c)
            if (tracks[t].clips[c].isMidi && tracks[t].clips[c].id == id)
                return &document.tracks[t].clips[c];
    return nullptr;
}

int beatsPerBar (const Document& document)
{
    // A numerator below 1 counts as 1, so bar arithmetic never divides by zero.
    return document.num < 1 ? 1 : document.num;
}

int clampPitch (int pitch)
{
    return juce::jlimit (0, 127, pitch);
}

int clampVelocity (int velocity)
{
    return juce::jlimit (1, 127, velocity);
}

// Negative starts become 0; NaN also becomes 0, because the comparison is false.
double clampStart (double start)
{
    return start > 0.0 ? start : 0.0;
}

double clampLength (double length)
{
    // NaN lengths also become the shortest note, for the same reason.
    return length > shortestNote ? length : shortestNote;
}

ProvenanceEntry provenance (const juce::String& action, const juce::String& detail)
{
    return {action, detail, juce::Time::currentTimeMillis()};
}

// Halves round away from zero. A grid so fine that the division overflows leaves the start alone.
double snapToGrid (double start, double grid)
{
    // With grid 0.25, start 0.37 gives 1.48, which rounds to 1, so 0.25; start 0.375 gives 1.5,
    // which rounds to 2, so 0.5.
    const auto snapped = std::round (start / grid) * grid;
    return std::isfinite (snapped) ? snapped : start;
}

juce::var noteJson (const Note& note, int index)
{
    auto* object = new juce::DynamicObject();
    // The index is the note's position at the time of listing and is what noteUpdate and
    // noteDelete expect.
    object->setProperty ("index", index);
    object->setProperty ("pitch", note.pitch);
    object->setProperty ("start", note.start);
    object->setProperty ("length", note.length);
    object->setProperty ("velocity", note.velocity);
    return juce::var (object);
}
} // namespace

juce::var BridgeHost::clipAddMidi (const juce::var& args)
{
    auto* track = document.findTrack (args::text (args, "trackId"));
    if (track == nullptr)
        return errorReply ("select a track first");

    const auto bar = (double) beatsPerBar (document);
    const auto playhead = engine.secondsToBeats (engine.getPosition());

    Clip clip;
    clip.isMidi = true;
    clip.id = newId ("clp");
    clip.name = track->name + " MIDI";
    // With num 4 and a playhead at 7.9999999999 beats, 1.999999999975 plus the tolerance floors to
    // 2, so the region starts at beat 8 rather than 4.
    clip.start = std::floor (playhead / bar + barTolerance) * bar;
    // New regions are four bars long.
    clip.length = 4.0 * bar;
    clip.provenance.push_back (provenance ("create", "empty MIDI region"));
    track->clips.push_back (std::move (clip));

    documentEdited();
    return okReply ("MIDI region added");
}

juce::var BridgeHost::noteAdd (const juce::var& args)
{
    auto* clip = findMidiClip (document, args::text (args, "clipId"));
    if (clip == nullptr)
        return errorReply ("no MIDI region with that id");

    Note note;
    note.pitch = clampPitch (args::integer (args, "pitch"));
    note.start = clampStart (args::number (args, "start"));
    note.length = clampLength (args::number (args, "length"));
    // A missing velocity means 100; a given one is clamped to 1 to 127, so 0 becomes 1.
    note.velocity = args::has (args, "velocity") ? clampVelocity (args::integer (args, "velocity")) : defaultVelocity;
    clip->notes.push_back (note);

    documentEdited();
    return okReply ("Note added");
}

juce::var BridgeHost::noteUpdate (const juce::var& args)
{
    const auto index = args::integer (args, "index");
    auto* clip = findMidiClip (document, args::text (args, "clipId"));
    if (clip == nullptr)
        return errorReply ("no MIDI region with that id");
    // The negative check comes before the size_t cast, so -1 cannot turn into a huge index.
    if (index < 0 || (size_t) index >= clip->notes.size())
        return errorReply ("no such note");

    auto& note = clip->notes[(size_t) index];
    // Only the fields given are changed; the rest keep their values.
    if (args::has (args, "pitch"))
        note.pitch = clampPitch (args::integer (args, "pitch"));
    if (args::has (args, "start"))
        note.start = clampStart (args::number (args, "start"));
    if (args::has (args, "length"))
        note.length = clampLength (args::number (args, "length"));
    if (args::has (args, "velocity"))
        note.velocity = clampVelocity (args::integer (args, "velocity"));

    documentEdited();
    return okReply ({});
}

juce::var BridgeHost::noteDelete (const juce::var& args)
{
    const auto index = args::integer (args, "index");
    auto* clip = findMidiClip (document, args::text (args, "clipId"));
    if (clip == nullptr)
        return errorReply ("no MIDI region with that id");
    if (index < 0 || (size_t) index >= clip->notes.size())
        return errorReply ("no such note");

    // Every later note moves down one index.
    clip->notes.erase (clip->notes.begin() + index);

    documentEdited();
    return okReply ("Note deleted");
}

juce::var BridgeHost::noteList (const juce::var& args)
{
    const auto* clip = findMidiClip (document, args::text (args, "clipId"));
    if (clip == nullptr)
        return errorReply ("no MIDI region with that id");

    juce::Array<juce::var> notes;
    for (size_t i = 0; i < clip->notes.size(); ++i)
        notes.add (noteJson (clip->notes[i], (int) i));

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("clipId", clip->id);
    reply->setProperty ("name", clip->name);
    reply->setProperty ("lengthBeats", clip->length);
    reply->setProperty ("startBeats", clip->start);
    reply->setProperty ("notes", notes);
    return juce::var (reply);
}

juce::var BridgeHost::clipQuantise (const juce::var& args)
{
    const auto grid = args::has (args, "grid") ? args::number (args, "grid") : defaultGrid;
    auto* clip = findMidiClip (document, args::text (args, "id"));
    if (clip == nullptr)
        return errorReply ("no MIDI region with that id");
    // Zero, null, text that is no number, and negative grids snap to nothing sensible.
    if (! (grid > 0.0))
        return errorReply ("grid must be greater than 0");

    for (auto& note : clip->notes)
        note.start = snapToGrid (note.start, grid);
    // The label counts grid steps per four beats: grid 0.25 gives "1/16", 0.5 gives "1/8", and 0.3
    // rounds 13.33 to "1/13".
    const auto denominator = args::toInteger (std::round (4.0 / grid));
    clip->provenance.push_back (provenance ("quantise", "to 1/" + juce::String (denominator)));

    documentEdited();
    return okReply ("Quantised " + juce::String ((int) clip->notes.size()) + " notes");
}
} // namespace vesk
