#pragma once

#include <juce_core/juce_core.h>
#include <string>

namespace vesk
{
// The JSON the system writes is strict and valid UTF-8 whatever the strings hold: a lone surrogate
// or bytes that are not UTF-8 are written as U+FFFD (see utf8::next), control characters as
// escapes, non-finite numbers, void, undefined, methods and binary data as null. Values nested
// deeper than 256 levels (a self-referencing object) are written as null.

// One line, no blanks between items, text other than control characters as it is: for the page.
void appendPageJson (std::string& out, const juce::var& value);
std::string toPageJsonBytes (const juce::var& value);
juce::String toPageJson (const juce::var& value);

// The layout files have always had: CR LF line ends, two blanks per level, ": " after keys,
// everything beyond ASCII as \u escapes, numbers as the framework writes them.
juce::String toFileJson (const juce::var& value);
} // namespace vesk
