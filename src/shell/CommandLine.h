#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// Splits a command line at blanks, tabs and line breaks. A double-quoted run stays one token and
// keeps its quote characters; empty tokens are dropped.
juce::StringArray tokeniseCommandLine (const juce::String& commandLine);
} // namespace vesk
