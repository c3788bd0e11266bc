#include "document/DocumentPageText.h"

#include "document/DocumentJson.h"
#include "platform/JsonWriter.h"

namespace vesk
{
bool DocumentPageText::write (std::string& out, const juce::var& root, const std::vector<Track>& tracks)
{
    head.clear();
    appendPageJson (head, root);
    // No text inside a string can hold this: quotes there are escaped.
    static const std::string emptyList = "\"tracks\":[]";
    const auto at = head.find (emptyList);
    if (at == std::string::npos)
        return false;
    const auto listEnd = at + emptyList.size() - 1;

    std::unordered_map<juce::String, Written> kept;
    kept.reserve (tracks.size());
    out.append (head, 0, listEnd);
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        if (i > 0)
            out += ',';
        if (kept.count (track.id) > 0) // a repeated identifier: written afresh every time
        {
            appendPageJson (out, documentTrackToJson (track));
            continue;
        }
        if (const auto found = byId.find (track.id); found != byId.end() && found->second.track == track)
        {
            out += found->second.text;
            kept.insert (byId.extract (found));
            continue;
        }
        auto text = toPageJsonBytes (documentTrackToJson (track));
        out += text;
        kept.emplace (track.id, Written{track, std::move (text)});
    }
    out.append (head, listEnd, std::string::npos);
    byId = std::move (kept);
    return true;
}
} // namespace vesk
