#pragma once

#include <juce_core/juce_core.h>

namespace vesk::detail
{
// True when the JSON text nests arrays and objects no deeper than the limit. The parsers recurse
// once per level, so deeper text from a file is refused before it is parsed.
bool jsonNestingWithin (const juce::String& text, int limit);

// True when the XML text nests elements no deeper than the limit. May overestimate, never under.
bool xmlNestingWithin (const juce::String& text, int limit);
} // namespace vesk::detail
