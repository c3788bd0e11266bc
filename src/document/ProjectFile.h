#pragma once

#include "document/Document.h"
#include "document/DocumentJson.h"

#include <functional>

namespace vesk
{
// Largest entry, and largest sum of entries, that loading a project reads.
constexpr juce::int64 maxProjectEntryBytes = 256 * 1024 * 1024;
constexpr juce::int64 maxProjectReadBytes = 1024 * 1024 * 1024;
// Most bytes of plug-in state (".bin" and ".engine.xml" entries together) that one project holds
// in memory; a project stating more fails to open before any of it is inflated.
constexpr juce::int64 maxPluginStateBytes = 512 * 1024 * 1024;
// Most JSON values (objects, arrays, texts, numbers, literals) in project.json: a 160,000-note
// session holds under a million. The parser stops at the first value past it, so a small file
// that inflates to a flood of tiny values never builds its tree.
constexpr size_t maxProjectJsonValues = 10'000'000;

// The caps as one value. Loading keeps to them; saving leaves out what loading would not read.
struct ProjectLimits
{
    juce::int64 entryBytes = maxProjectEntryBytes;
    juce::int64 totalBytes = maxProjectReadBytes;
    juce::int64 pluginStateBytes = maxPluginStateBytes;
    size_t jsonValues = maxProjectJsonValues;
    RecordLimits records;
};

// The share of a project file's bytes handled so far, from 0 to 1, told on the working thread: read
// for a load, written and then read back for a save.
using FileProgress = std::function<void (double fraction)>;

// Deepest nesting of project.json or of a plug-in's engine XML that is read.
constexpr int maxProjectNesting = 256;

// Reads a .vesk container ("project.json" plus "plugin-state/" entries) into a fresh document.
// A file past the limits above, or one that cannot be held in memory, is refused. Repeated
// plug-in slot or source identifiers are replaced by new ones, so each slot reads only its own
// state entries. On false the error says why; the caller then discards the document.
bool loadProject (const juce::File& file, Document& document, juce::String& error);

// Writes the container to a temporary file beside the target, checks it, then puts it in the
// target's place in one step. On false the error says why and the target is unchanged.
bool saveProject (const Document& document, const juce::File& target, juce::String& error);

// The same, adding to leftOut one note for each plug-in slot whose state was left out (past the
// limits or damaged): its identifier, its track's name and why ("Comp on Drums (entry too large)").
bool loadProject (const juce::File& file, Document& document, juce::String& error, juce::StringArray& leftOut,
                  const FileProgress& progress = {});
bool saveProject (const Document& document, const juce::File& target, juce::String& error, juce::StringArray& leftOut,
                  const FileProgress& progress = {});

namespace detail
{
// The same with other caps, so tests can reach them with small files.
bool loadProject (const juce::File& file, Document& document, juce::String& error, const ProjectLimits& limits,
                  juce::StringArray* leftOut = nullptr, const FileProgress& progress = {});
bool saveProject (const Document& document, const juce::File& target, juce::String& error, const ProjectLimits& limits,
                  juce::StringArray* leftOut = nullptr, const FileProgress& progress = {});
} // namespace detail
} // namespace vesk
