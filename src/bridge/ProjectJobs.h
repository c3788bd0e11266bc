#pragma once

#include "analysis/PeakCache.h"
#include "bridge/BackgroundWork.h"
#include "document/Document.h"
#include "document/DocumentPageText.h"

#include <juce_core/juce_core.h>
#include <map>
#include <memory>

// The heavy parts of saving and opening a project, for a worker thread: they touch nothing but
// their arguments.
namespace vesk
{
// A copy of the document for a save on another thread, taken on the message thread. It shares the
// document's tracks, regions and notes, which change only by being copied; plug-in engine trees
// are copied, since copies of a tree share its content.
Document saveSnapshotOf (const Document& document);

struct ProjectWrite
{
    bool saved = false;
    juce::String error;
    juce::StringArray leftOut; // plug-in states left out, as saveProject notes them
};

// Serialises, compresses and writes the snapshot in the file's place. Any thread. progress gets the
// share of the file written and read back; the serialising before has no measure.
ProjectWrite writeProjectFile (const Document& snapshot, const juce::File& file, ProgressShare* progress = nullptr);

struct ProjectRead
{
    bool loaded = false;
    Document document;
    juce::String error;
    juce::StringArray leftOut;
    DocumentPageText pageText; // holds the text of the document's tracks, so the first push only joins it
    // The first document push's frame up to the host's own keys: the document's page JSON after
    // the frame's start. Empty when the page text could not be written.
    std::string documentFrame;
    std::map<juce::String, std::unique_ptr<PeakCache>> peaks; // of the sources whose files can be read
};

// Reads, inflates and parses the file into a fresh document, writes its page text and the first
// push's frame and builds the peaks of its sources. Any thread. progress gets the share of the file
// read (the first half), nothing while it is parsed, then the share of the sources decoded (the
// second half).
ProjectRead readProjectFile (const juce::File& file, ProgressShare* progress = nullptr);
} // namespace vesk
