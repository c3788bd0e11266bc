#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// Enough for a long path.
constexpr int tracedTextChars = 1024;

// Text from outside made safe for one trace line: cut to at most maxChars characters (then "..."),
// and every control character written as \xNN, so it cannot end the line or forge another.
juce::String traceSafe (const juce::String& text, int maxChars = tracedTextChars);
} // namespace vesk
