#pragma once

#include "document/Document.h"
#include "document/DocumentJson.h"

namespace vesk
{
// How many records of each kind a document holds, counted as project files count them.
struct RecordCounts
{
    size_t tracks = 0, regions = 0, notes = 0, automationPoints = 0, provenanceEntries = 0, pads = 0, pluginSlots = 0,
           sources = 0;
};

RecordCounts countRecords (const Document& document);

// True when some kind is within `margin` records of its limit (or past it).
bool isNearLimits (const RecordCounts& counts, const RecordLimits& limits, size_t margin);

// Empty unless a kind grew from `before` to `after` past its limit; then "the session would have
// too many tracks (more than 10000)" and the like. A kind already past its limit may shrink.
juce::String growthRefusal (const RecordCounts& before, const RecordCounts& after, const RecordLimits& limits);
} // namespace vesk
