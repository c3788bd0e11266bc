#pragma once

#include <juce_core/juce_core.h>

// Reading command arguments: a key missing from the argument object, or a value of a type that
// does not convert, reads as 0, false or empty text. Numbers that are not finite read as 0;
// numbers saturate at the largest magnitude a project file keeps (1e308), and integers and 32-bit
// floats at the ends of their range, as values read from project files do.
namespace vesk::args
{
bool has (const juce::var& args, const juce::Identifier& key);
double number (const juce::var& args, const juce::Identifier& key);
float singleNumber (const juce::var& args, const juce::Identifier& key);
int integer (const juce::var& args, const juce::Identifier& key);
bool truth (const juce::var& args, const juce::Identifier& key);
juce::String text (const juce::var& args, const juce::Identifier& key);

// The conversions themselves, for values that are not looked up by key.
double toNumber (const juce::var& value);
int toInteger (const juce::var& value);

// The integer at the start of a text, as the C library reads it (blanks, a sign, then digits),
// saturated to the int range; 0 when there are no digits.
int leadingInteger (const juce::String& text);
} // namespace vesk::args
