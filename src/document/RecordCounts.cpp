/*
 * Counts a document's records by kind and checks those counts against record limits. countRecords
 * walks the tracks and, inside each, its clips and automation lanes. Both checks loop over one
 * table from kindsOf that pairs each count field with its limit and a plural name, so a new kind
 * needs one RecordCounts field and one table entry.
 */
#include "document/RecordCounts.h"

#include <vector>

namespace vesk
{
RecordCounts countRecords (const Document& document)
{
    RecordCounts counts;
    counts.tracks = document.tracks.size();
    counts.sources = document.sources.size();
    for (const auto& track : document.tracks)
    {
        counts.regions += track.clips.size();
        counts.pads += track.pads.size();
        counts.pluginSlots += track.plugins.size();
        for (const auto& clip : track.clips)
        {
            counts.notes += clip.notes.size();
            counts.provenanceEntries += clip.provenance.size();
        }
        for (const auto& lane : track.automation)
            counts.automationPoints += lane.points.size();
    }
    return counts;
}

namespace
{
struct Kind
{
    // A pointer to a member, so one loop can read the same kind from any RecordCounts, such as
    // both before and after.
    size_t RecordCounts::*count;
    size_t limit;
    const char* what;
};

std::vector<Kind> kindsOf (const RecordLimits& limits)
{
    return {
        {&RecordCounts::tracks, limits.tracks, "tracks"},
        {&RecordCounts::regions, limits.regions, "regions"},
        {&RecordCounts::notes, limits.notes, "notes"},
        {&RecordCounts::automationPoints, limits.automationPoints, "automation points"},
        {&RecordCounts::provenanceEntries, limits.provenanceEntries, "provenance entries"},
        {&RecordCounts::pads, limits.pads, "pads"},
        {&RecordCounts::pluginSlots, limits.pluginSlots, "plug-in slots"},
        {&RecordCounts::sources, limits.sources, "sources"},
    };
}
} // namespace

bool isNearLimits (const RecordCounts& counts, const RecordLimits& limits, size_t margin)
{
    // Near means count plus margin exceeds the limit: with 990 notes, a margin of 20 and a limit
    // of 1000, 1010 > 1000 gives true, while 980 notes gives 1000, which is not near.
    for (const auto& kind : kindsOf (limits))
        if (counts.*kind.count + margin > kind.limit)
            return true;
    return false;
}

juce::String growthRefusal (const RecordCounts& before, const RecordCounts& after, const RecordLimits& limits)
{
    // The first kind in table order that is past its limit and also grew is refused. With a limit
    // of 10000, going from 10005 to 10004 tracks passes, while 10000 to 10001 is refused.
    for (const auto& kind : kindsOf (limits))
        if (after.*kind.count > kind.limit && after.*kind.count > before.*kind.count)
            return "the session would have too many " + juce::String (kind.what) + " (more than "
                   + juce::String ((juce::int64) kind.limit) + ")";
    return {};
}
} // namespace vesk
