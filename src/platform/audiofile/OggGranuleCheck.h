#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// An Ogg stream's length is the granule position of its last page, which can be any number. True
// when that last position is no further from the one before it than the packets ending on the
// last page can reach; false for a lying last page, or when no page is found at the end.
bool oggLastGranuleIsPlausible (const juce::File& file);
} // namespace vesk
