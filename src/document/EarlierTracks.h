#pragma once

#include "document/Document.h"
#include "platform/text/StringKeys.h"

#include <optional>
#include <vector>

namespace vesk
{
// Finds, for each track of a new list, the equal track of an earlier list: at the same place, or
// by identifier once tracks have moved. A track whose place holds an earlier track of the same
// identifier has changed when the two differ, so nothing is searched for it. Each earlier track is
// found once at most. trackAt (i) gives earlier track i; the index is built only when tracks moved.
template <typename TrackAt> class EarlierTracks
{
public:
    EarlierTracks (size_t countIn, TrackAt trackAtIn) : count (countIn), trackAt (trackAtIn), taken (countIn, false) {}

    // The earlier track equal to track, which stands at index in the new list.
    std::optional<size_t> find (const Track& track, size_t index)
    {
        if (index < count && ! taken[index] && trackAt (index).id == track.id)
            return take (index, track);
        if (! indexed)
        {
            for (size_t i = 0; i < count; ++i)
                if (! taken[i])
                    byId.try_emplace (trackAt (i).id, i); // the first of an identifier wins
            indexed = true;
        }
        const auto found = byId.find (track.id);
        if (found == byId.end() || taken[found->second])
            return std::nullopt;
        return take (found->second, track);
    }

private:
    std::optional<size_t> take (size_t earlier, const Track& track)
    {
        const auto& candidate = trackAt (earlier);
        if (&candidate != &track && ! (candidate == track))
            return std::nullopt;
        taken[earlier] = true;
        return earlier;
    }

    size_t count;
    TrackAt trackAt;
    std::vector<bool> taken;
    StringMap<size_t> byId;
    bool indexed = false;
};
} // namespace vesk
