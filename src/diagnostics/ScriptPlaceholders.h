#pragma once

#include "document/Document.h"

#include <juce_core/juce_core.h>

namespace vesk
{
// A copy of a step's arguments in which every top-level text value of the form $<kind><index>
// ("track", "clip", "source" or "plugin"; a negative index counts from the end) is replaced by
// the identifier of that object in the document. Other values, texts inside nested objects or
// arrays, and references that name no object are copied unchanged. Arguments that are not an
// object are returned as they are.
juce::var resolvePlaceholders (const Document& document, const juce::var& args);
} // namespace vesk
