/*
 * Writes a document's page JSON in pieces and keeps the pieces, so the next write copies unchanged
 * text instead of rebuilding it. write renders the root with empty lists, splits it at their
 * brackets and fills in tracks and sources. writeTracks reuses each earlier entry found equal, and
 * writeTrack rebuilds a changed track but keeps the note chunks it still shares. rewriteRoot
 * relies on the offsets recorded by the last write, so out must still hold that write's text.
 */
#include "document/DocumentPageText.h"

#include "document/DocumentJson.h"
#include "document/EarlierTracks.h"
#include "platform/text/JsonWriter.h"

#include <optional>
#include <unordered_map>

namespace vesk
{
namespace
{
// No text inside a string can hold these: quotes there are escaped.
const std::string emptyTracks = "\"tracks\":[]";
const std::string emptySources = "\"sources\":[]";
const std::string emptyNotes = "\"notes\":[]";
} // namespace

// Uses the first occurrence of each empty list and returns the index of its closing bracket.
// Example: "tracks":[] is 11 characters, so starting at 20 its bracket is at 30; "sources":[] (12)
// starting at 40 ends at 51, giving firstEnd 30, secondEnd 51, tracksFirst true.
bool DocumentPageText::splitRoot (const std::string& text, size_t& firstEnd, size_t& secondEnd, bool& tracksFirst)
{
    const auto tracksAt = text.find (emptyTracks);
    const auto sourcesAt = text.find (emptySources);
    if (tracksAt == std::string::npos || sourcesAt == std::string::npos)
        return false;
    // Each list goes in before its closing bracket.
    const auto tracksEnd = tracksAt + emptyTracks.size() - 1;
    const auto sourcesEnd = sourcesAt + emptySources.size() - 1;
    tracksFirst = tracksEnd < sourcesEnd;
    firstEnd = tracksFirst ? tracksEnd : sourcesEnd;
    secondEnd = tracksFirst ? sourcesEnd : tracksEnd;
    return true;
}

bool DocumentPageText::write (std::string& out, const juce::var& root, const SharedList<Track>& tracks,
                              const std::vector<Source>& sources)
{
    head.clear();
    rootParts.clear();
    appendPageJson (head, root);
    size_t firstEnd = 0, secondEnd = 0;
    if (! splitRoot (head, firstEnd, secondEnd, tracksWrittenFirst))
        return false;

    // Offsets are absolute in out, which may already hold text before this write, so rewriteRoot
    // can overwrite each part in place.
    rootParts.push_back ({out.size(), 0, firstEnd});
    out.append (head, 0, firstEnd);
    tracksWrittenFirst ? writeTracks (out, tracks) : writeSources (out, sources);
    rootParts.push_back ({out.size(), firstEnd, secondEnd - firstEnd});
    out.append (head, firstEnd, secondEnd - firstEnd);
    tracksWrittenFirst ? writeSources (out, sources) : writeTracks (out, tracks);
    rootParts.push_back ({out.size(), secondEnd, head.size() - secondEnd});
    out.append (head, secondEnd, std::string::npos);
    return true;
}

bool DocumentPageText::rewriteRoot (std::string& out, const juce::var& root, const SharedList<Track>& tracks,
                                    const std::vector<Source>& sources)
{
    // The stored offsets hold only while out still reaches the last part and the lists are exactly
    // those written: the same track objects and equal sources.
    if (rootParts.size() != 3 || rootParts.back().at + rootParts.back().length > out.size()
        || written.size() != tracks.size() || ! hasSourcesText || sources != sourcesWritten)
        return false;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (written[i].track == nullptr || written[i].track.get() != tracks.identity (i))
            return false;

    const auto text = toPageJsonBytes (root);
    size_t firstEnd = 0, secondEnd = 0;
    bool tracksFirst = true;
    // Equal part lengths mean a replacement never shifts later text, so every stored offset stays
    // valid.
    if (! splitRoot (text, firstEnd, secondEnd, tracksFirst) || tracksFirst != tracksWrittenFirst
        || firstEnd != rootParts[0].length || secondEnd - firstEnd != rootParts[1].length
        || text.size() - secondEnd != rootParts[2].length)
        return false;
    for (const auto& part : rootParts)
        out.replace (part.at, part.length, text, part.from, part.length);
    head = text;
    return true;
}

void DocumentPageText::writeTracks (std::string& out, const SharedList<Track>& tracks)
{
    // Earlier entries move to the new list as they are found; each is found once at most.
    EarlierTracks earlier (written.size(), [this] (size_t i) -> const Track& { return *written[i].track; });
    std::optional<StringMap<size_t>> earlierById; // made at the first changed track
    writing.clear();
    writing.reserve (tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        if (i > 0)
            out += ',';
        if (const auto kept = earlier.find (track, i))
        {
            append (out, written[*kept]);
            writing.push_back (std::move (written[*kept]));
            writing.back().track = tracks.shared (i); // found by identity next time
            continue;
        }
        // Built at the first changed track only; entries already moved out are skipped, and with a
        // repeated id the first entry wins.
        if (! earlierById && ! written.empty())
        {
            earlierById.emplace();
            for (size_t w = 0; w < written.size(); ++w)
                if (written[w].track != nullptr)
                    earlierById->try_emplace (written[w].track->id, w);
        }
        Written* before = nullptr;
        // An entry may have been moved out after the map was built, hence the null check.
        if (earlierById)
            if (const auto found = earlierById->find (track.id);
                found != earlierById->end() && written[found->second].track != nullptr)
                before = &written[found->second];
        auto entry = writeTrack (track, before);
        entry.track = tracks.shared (i);
        append (out, entry);
        writing.push_back (std::move (entry));
    }
    // The old vector is cleared but keeps its capacity for the next write.
    std::swap (written, writing);
    writing.clear();
}

void DocumentPageText::append (std::string& out, const Written& entry)
{
    // Cuts come in text order, so each is reached once: text up to the cut's bracket, then that
    // region's chunks joined by commas.
    size_t from = 0;
    for (const auto& cut : entry.cuts)
    {
        out.append (entry.text, from, cut.at - from);
        for (size_t c = cut.firstChunk; c < cut.firstChunk + cut.chunkCount; ++c)
        {
            if (c > cut.firstChunk)
                out += ',';
            out += entry.chunks[c].text;
        }
        from = cut.at;
    }
    out.append (entry.text, from, std::string::npos);
}

// A changed track: its notes are kept chunk by chunk, each chunk the earlier text of the same track
// kept, so an edit of a long region writes the chunks it changed and copies the others once, into
// the frame. The earlier entry gives its chunk texts up.
DocumentPageText::Written DocumentPageText::writeTrack (const Track& track, Written* earlier)
{
    Written entry;
    entry.text = toPageJsonBytes (documentTrackToJsonWithoutNotes (track));
    std::vector<ChunkText> earlierChunks;
    // The earlier entry gives its chunk texts up; those not matched here are dropped at return.
    if (earlier != nullptr)
        std::swap (earlierChunks, earlier->chunks);
    // Keyed by address: the earlier shared pointers keep those chunks alive, so an address cannot
    // belong to a different new chunk.
    std::unordered_map<const NoteList::Chunk*, std::string*> known;
    for (auto& chunk : earlierChunks)
        known.emplace (chunk.chunk.get(), &chunk.text);

    size_t at = 0;
    for (const auto& clip : track.clips)
    {
        if (! clip.isMidi)
            continue;
        // Searching on from the last bracket pairs the n-th MIDI clip with the n-th empty notes
        // list.
        const auto found = entry.text.find (emptyNotes, at);
        // Without such a list the whole track is written with its notes, leaving no chunks for a
        // later change to reuse.
        if (found == std::string::npos)
            return {nullptr, toPageJsonBytes (documentTrackToJson (track)), {}, {}};
        at = found + emptyNotes.size() - 1; // its closing bracket
        entry.cuts.push_back ({at, entry.chunks.size(), clip.notes.chunkCount()});
        for (size_t c = 0; c < clip.notes.chunkCount(); ++c)
        {
            auto shared = clip.notes.sharedChunk (c);
            if (const auto text = known.find (shared.get()); text != known.end())
            {
                entry.chunks.push_back ({std::move (shared), std::move (*text->second)});
                // A chunk that appears twice takes the earlier text once and is rebuilt the second
                // time.
                known.erase (text);
                continue;
            }
            std::string text;
            for (size_t n = 0; n < shared->size(); ++n)
            {
                if (n > 0)
                    text += ',';
                appendPageJson (text, documentNoteToJson ((*shared)[n]));
            }
            entry.chunks.push_back ({std::move (shared), std::move (text)});
        }
    }
    return entry;
}

void DocumentPageText::writeSources (std::string& out, const std::vector<Source>& sources)
{
    // Rebuilt only when the list differs by value from the one last written.
    if (! hasSourcesText || sources != sourcesWritten)
    {
        sourcesText.clear();
        for (size_t i = 0; i < sources.size(); ++i)
        {
            if (i > 0)
                sourcesText += ',';
            appendPageJson (sourcesText, documentSourceToJson (sources[i]));
        }
        sourcesWritten = sources;
        hasSourcesText = true;
    }
    out += sourcesText;
}
} // namespace vesk
