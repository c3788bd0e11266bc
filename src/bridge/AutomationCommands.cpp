/*
 * Bridge commands that edit a track's automation: add a point to a target's curve, move an
 * existing one by value, or clear every curve.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{
// Points closer than this are one point.
constexpr double samePointBeats = 1e-6;

// The track's record for a target (the last one, should a loaded document hold several), created
// at the end of the list when there is none.
ParamAutomation& automationFor (Track& track, const juce::String& target)
{
    // The search runs from the end, so the last record for the target wins.
    for (auto record = track.automation.rbegin(); record != track.automation.rend(); ++record)
        if (record->target == target)
            return *record;
    ParamAutomation created;
    created.target = target;
    track.automation.push_back (std::move (created));
    // back() is the record just pushed.
    return track.automation.back();
}
} // namespace

juce::var BridgeHost::automationAddPoint (const juce::var& args)
{
    auto* track = document.findTrack (args::text (args, "trackId"));
    if (track == nullptr)
        return errorReply ("no such track");

    auto target = args::text (args, "target");
    if (target.isEmpty())
        target = "volume";
    const auto requestedBeat = args::number (args, "beat");
    // Negative and NaN beats both become 0.
    const auto beat = requestedBeat > 0.0 ? requestedBeat : 0.0;
    const auto value = juce::jlimit (0.0, 1.0, args::number (args, "value"));

    auto& points = automationFor (*track, target).points;
    // The first point within 1e-6 beats of the requested beat takes the new value and keeps its
    // own beat.
    const auto near =
        std::find_if (points.begin(), points.end(),
                      [beat] (const AutomationPoint& p) { return std::abs (p.beat - beat) < samePointBeats; });
    const bool moved = near != points.end();
    if (moved)
    {
        near->value = value;
    }
    else
    {
        points.push_back ({beat, value});
        // The sort keeps the points in beat order after a new point is added at the end.
        std::stable_sort (points.begin(), points.end(),
                          [] (const AutomationPoint& a, const AutomationPoint& b) { return a.beat < b.beat; });
    }

    documentEdited();
    return okReply (moved ? "Point moved" : "Automation point added");
}

juce::var BridgeHost::automationClear (const juce::var& args)
{
    auto* track = document.findTrack (args::text (args, "trackId"));
    if (track == nullptr)
        return errorReply ("no such track");

    // This removes the records of every target on the track, not just volume.
    track->automation.clear();

    documentEdited();
    return okReply ("Automation cleared");
}
} // namespace vesk
