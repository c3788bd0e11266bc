#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// Appends one line plus CR LF to "VESK-TRACE.txt" beside the executable. Any thread; never fails
// visibly: a line that cannot be written is dropped.
void trace (const juce::String& line);

// The text as written: every LF not preceded by CR becomes CR LF; lone CRs stay.
juce::String traceLineEndings (const juce::String& text);

// The file the trace goes to, resolved again on every call.
juce::File traceFile();
} // namespace vesk
