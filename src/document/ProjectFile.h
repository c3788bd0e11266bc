#pragma once

#include "document/Document.h"

namespace vesk
{
// Largest entry, and largest sum of entries, that loading a project reads.
constexpr juce::int64 maxProjectEntryBytes = 256 * 1024 * 1024;
constexpr juce::int64 maxProjectReadBytes = 1024 * 1024 * 1024;

// The caps as one value. Loading keeps to them; saving leaves out what loading would not read.
struct ProjectLimits
{
    juce::int64 entryBytes = maxProjectEntryBytes;
    juce::int64 totalBytes = maxProjectReadBytes;
};

// Deepest nesting of project.json or of a plug-in's engine XML that is read.
constexpr int maxProjectNesting = 256;

// Reads a .vesk container ("project.json" plus "plugin-state/" entries) into a fresh document.
// On false the error says why; the caller then discards the document.
bool loadProject (const juce::File& file, Document& document, juce::String& error);

// Writes the container to a temporary file beside the target, checks it, then puts it in the
// target's place in one step. On false the error says why and the target is unchanged.
bool saveProject (const Document& document, const juce::File& target, juce::String& error);

namespace detail
{
// The same with other caps, so tests can reach them with small files.
bool loadProject (const juce::File& file, Document& document, juce::String& error, const ProjectLimits& limits);
bool saveProject (const Document& document, const juce::File& target, juce::String& error, const ProjectLimits& limits);
} // namespace detail
} // namespace vesk
