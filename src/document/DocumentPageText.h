#pragma once

#include "document/Document.h"

#include <string>
#include <vector>

namespace vesk
{
// Writes the document's JSON as the page receives it, keeping each track's text and the sources'
// text from one write to the next, so that only what changed since is written again.
class DocumentPageText
{
public:
    // root: documentToJsonWithoutLists of the document, with whatever keys the caller adds; appends
    // what appendPageJson writes for that root with the tracks listed under "tracks" and the
    // sources under "sources". False, with nothing appended, when the root lacks either empty list.
    bool write (std::string& out, const juce::var& root, const SharedList<Track>& tracks,
                const std::vector<Source>& sources);
    // out holding what the last write appended (where it appended it): puts the text of root in
    // place of the root's text written then. False, with out unchanged, unless the tracks are those
    // written (by identity), the sources are equal and the root's text has the same layout (a time
    // in it may differ).
    bool rewriteRoot (std::string& out, const juce::var& root, const SharedList<Track>& tracks,
                      const std::vector<Source>& sources);

private:
    // The text of one chunk of a region's notes, kept while the chunk is.
    struct ChunkText
    {
        std::shared_ptr<const NoteList::Chunk> chunk;
        std::string text;
    };
    // Where the notes of a MIDI region go into the track's text: its chunks, joined by commas.
    struct NotesCut
    {
        size_t at = 0;
        size_t firstChunk = 0, chunkCount = 0;
    };
    struct Written
    {
        std::shared_ptr<const Track> track; // the document's own, while it keeps it
        std::string text;                   // without the notes, which go in at the cuts
        std::vector<NotesCut> cuts;
        std::vector<ChunkText> chunks; // of its MIDI regions' notes
    };
    void writeTracks (std::string& out, const SharedList<Track>& tracks);
    Written writeTrack (const Track& track, Written* earlier);
    static void append (std::string& out, const Written& entry);
    void writeSources (std::string& out, const std::vector<Source>& sources);

    std::vector<Written> written; // the tracks of the last write, in their order
    std::vector<Written> writing; // kept for its room
    std::vector<Source> sourcesWritten;
    std::string sourcesText; // the elements of the last write's "sources" list
    bool hasSourcesText = false;
    // Where the root's text went at the last write: the parts before, between and after the lists.
    struct RootPart
    {
        size_t at = 0, from = 0, length = 0; // in the output, and in the root's text
    };
    static bool splitRoot (const std::string& text, size_t& firstEnd, size_t& secondEnd, bool& tracksFirst);

    std::string head;                // the root's text at the last write, kept for its room
    std::vector<RootPart> rootParts; // empty when the last write failed
    bool tracksWrittenFirst = true;
};
} // namespace vesk
