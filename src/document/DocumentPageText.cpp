#include "document/DocumentPageText.h"

#include "document/DocumentJson.h"
#include "document/EarlierTracks.h"
#include "platform/text/JsonWriter.h"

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

void DocumentPageText::writeTracks (std::string& out, const std::vector<Track>& tracks)
{
    // Earlier entries move to the new list as they are found; each is found once at most.
    EarlierTracks earlier (written.size(), [this] (size_t i) -> const Track& { return written[i].track; });
    writing.clear();
    writing.reserve (tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        if (i > 0)
            out += ',';
        if (const auto kept = earlier.find (track, i))
        {
            out += written[*kept].text;
            writing.push_back (std::move (written[*kept]));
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
