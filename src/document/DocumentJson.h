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
juce::var documentSourceToJson (const Source& source);

// Appends what the root holds to the document (pass a fresh one), after migrating a private copy
// when the root is of an older format; the root itself is never changed. Values are made safe on
// the way in: see DocumentJson.cpp. On false the error says why and the document is unchanged.
bool documentFromJson (const juce::var& root, Document& document, juce::String& error);

// JSON text as files hold it: multi-line layout, at most 15 decimal places.
juce::String jsonFileText (const juce::var& value);
} // namespace vesk
