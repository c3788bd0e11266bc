/*
 * Splits at whitespace with the double quote as the quote character, then drops the empty tokens
 * left.
 */
#include "shell/CommandLine.h"

namespace vesk
{
juce::StringArray tokeniseCommandLine (const juce::String& commandLine)
{
    auto tokens = juce::StringArray::fromTokens (commandLine, " \n\r\t", "\"");
    tokens.removeEmptyStrings (false);
    return tokens;
}
} // namespace vesk
