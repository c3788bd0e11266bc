#pragma once

#include "document/Document.h"
#include "support/TestSupport.h"

#include <juce_core/juce_core.h>
#include <vector>

namespace vesk::test
{
// A document with every field away from its default: two tracks (instrument with a MIDI region
// without notes and one with notes, audio with a plug-in holding state bytes and engine XML),
// 64-bit frame counts and times above 2^31.
Document fullDocument();

// The document's JSON text without the write time, for comparing two documents.
juce::String comparableJson (const Document& document);

// Builds zip archives by hand; every entry is stored, and an entry can declare a size of its own.
class ZipBytes
{
public:
    ZipBytes& add (const juce::String& name, const juce::String& content);
    ZipBytes& addWithDeclaredSize (const juce::String& name, const juce::String& content, juce::uint32 declaredSize);
    juce::File writeTo (const juce::File& file) const;

private:
    struct Entry
    {
        juce::String name;
        juce::MemoryBlock content;
        juce::uint32 declaredSize = 0;
    };
    std::vector<Entry> entries;
};

// The little-endian number of width bytes at the offset, as zip records hold them.
juce::uint32 fieldAt (const juce::MemoryBlock& bytes, size_t at, int width);

// The names of an object's properties in order.

// Every file in the folder, by name.
juce::StringArray filesIn (const juce::File& folder);
} // namespace vesk::test
