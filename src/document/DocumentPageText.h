#pragma once

#include "document/Document.h"

#include <string>
#include <unordered_map>

namespace vesk
{
// Writes the document's JSON as the page receives it, keeping each track's text from one write to
// the next, so that only the tracks that changed since are written again.
class DocumentPageText
{
public:
    // root: documentToJsonWithoutTracks of the document, with whatever keys the caller adds; appends
    // what appendPageJson writes for that root with the tracks listed under "tracks". False, with
    // nothing appended, when the root has no empty "tracks" list.
    bool write (std::string& out, const juce::var& root, const std::vector<Track>& tracks);

private:
    struct Written
    {
        Track track;
        std::string text;
    };
    std::unordered_map<juce::String, Written> byId;
    std::string head; // kept for its room
};
} // namespace vesk
