#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// One-line strict JSON for the page: control characters as \u00XX, non-finite numbers, void,
// undefined, methods and binary data as null, no blanks between items.
juce::String toPageJson (const juce::var& value);
} // namespace vesk
