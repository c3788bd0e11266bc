#pragma once

#include "document/Document.h"

namespace vesk
{
// The document's JSON form, keys in writing order (the "project.json" of a project file and the
// core of the page's snapshot). Reads the clock for "meta"/"modified".
juce::var documentToJson (const Document& document);
// The same with empty "tracks" and "sources" lists, and one element of either list: for callers
// that write the lists' parts themselves.
juce::var documentToJsonWithoutLists (const Document& document);
juce::var documentTrackToJson (const Track& track);
// The track with an empty "notes" list in each MIDI region, for callers that write the notes.
juce::var documentTrackToJsonWithoutNotes (const Track& track);
juce::var documentNoteToJson (const Note& note);
juce::var documentSourceToJson (const Source& source);

// Most records of each kind that one project.json may hold, counted over the whole document: far
// above any real session, low enough that a file past them is refused before a record is built.
struct RecordLimits
{
    size_t tracks = 10'000;
    size_t regions = 250'000;
    size_t notes = 1'000'000;
    size_t automationPoints = 1'000'000;
    size_t provenanceEntries = 1'000'000;
    size_t pads = 160'000;
    size_t pluginSlots = 10'000;
    size_t sources = 100'000;
};

// Appends what the root holds to the document (pass a fresh one), after migrating a private copy
// when the root is of an older format; the root itself is never changed. Values are made safe on
// the way in: see DocumentJson.cpp. A record list that is neither missing, null nor an array, or
// more records of a kind than the limits allow, fails the read. On false the error says why and
// the document is unchanged.
bool documentFromJson (const juce::var& root, Document& document, juce::String& error);
bool documentFromJson (const juce::var& root, Document& document, juce::String& error, const RecordLimits& limits);

// The check documentFromJson makes of the record lists, on its own: false, with the same error
// text, when a list is not a list or more records of a kind than the limits allow.
bool recordsWithinLimits (const juce::var& root, const RecordLimits& limits, juce::String& error);

// JSON text as files hold it: multi-line layout, at most 15 decimal places.
juce::String jsonFileText (const juce::var& value);
} // namespace vesk
