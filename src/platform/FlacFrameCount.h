#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace vesk
{
// The frames a FLAC file really holds, counted by decoding it to the end (its header's count can
// be anything); 0 for a file that is not FLAC. Nothing when the file cannot be opened.
std::optional<juce::int64> countFlacFrames (const juce::File& file);
} // namespace vesk
