#include "document/DocumentPageText.h"

#include "document/DocumentJson.h"
#include "platform/JsonWriter.h"

namespace vesk
{
namespace
{
// No text inside a string can hold these: quotes there are escaped.
const std::string emptyTracks = "\"tracks\":[]";
const std::string emptySources = "\"sources\":[]";
} // namespace

bool DocumentPageText::write (std::string& out, const juce::var& root, const std::vector<Track>& tracks,
                              const std::vector<Source>& sources)
{
    head.clear();
    appendPageJson (head, root);
    const auto tracksAt = head.find (emptyTracks);
    const auto sourcesAt = head.find (emptySources);
    if (tracksAt == std::string::npos || sourcesAt == std::string::npos)
        return false;

    // Each list goes in before its closing bracket.
    const auto tracksEnd = tracksAt + emptyTracks.size() - 1;
    const auto sourcesEnd = sourcesAt + emptySources.size() - 1;
    const bool tracksFirst = tracksEnd < sourcesEnd;
    const auto firstEnd = tracksFirst ? tracksEnd : sourcesEnd;
    const auto secondEnd = tracksFirst ? sourcesEnd : tracksEnd;
    out.append (head, 0, firstEnd);
    tracksFirst ? writeTracks (out, tracks) : writeSources (out, sources);
    out.append (head, firstEnd, secondEnd - firstEnd);
    tracksFirst ? writeSources (out, sources) : writeTracks (out, tracks);
    out.append (head, secondEnd, std::string::npos);
    return true;
}

// The last write's entry for an unchanged track: at the same place, or found by identifier once
// tracks have moved. Each entry serves one track.
DocumentPageText::Written* DocumentPageText::keptFor (const Track& track, size_t index)
{
    if (index < written.size() && ! taken[index] && written[index].track == track)
    {
        taken[index] = true;
        return &written[index];
    }
    if (! indexed)
    {
        byId.clear();
        byId.reserve (written.size());
        for (size_t i = 0; i < written.size(); ++i)
            byId.try_emplace (written[i].track.id, i);
        indexed = true;
    }
    const auto found = byId.find (track.id);
    if (found == byId.end() || taken[found->second] || ! (written[found->second].track == track))
        return nullptr;
    taken[found->second] = true;
    return &written[found->second];
}

void DocumentPageText::writeTracks (std::string& out, const std::vector<Track>& tracks)
{
    taken.assign (written.size(), false);
    indexed = false;
    writing.clear();
    writing.reserve (tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        if (i > 0)
            out += ',';
        if (auto* kept = keptFor (track, i))
        {
            out += kept->text;
            writing.push_back (std::move (*kept));
            continue;
        }
        auto text = toPageJsonBytes (documentTrackToJson (track));
        out += text;
        writing.push_back ({track, std::move (text)});
    }
    std::swap (written, writing);
    writing.clear();
}

void DocumentPageText::writeSources (std::string& out, const std::vector<Source>& sources)
{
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
