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
    // root: documentToJsonWithoutTracks of the document, with whatever keys the caller adds; the
    // text is what appendPageJson writes for that root with the tracks listed under "tracks".
    // Empty when the root has no empty "tracks" list.
    std::string write (const juce::var& root, const std::vector<Track>& tracks);

private:
    struct Written
    {
        Track track;
        std::string text;
    };
    std::unordered_map<juce::String, Written> byId;
    size_t lastSize = 0;
};
} // namespace vesk
