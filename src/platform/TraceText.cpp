/*
 * Escapes outside text for one trace line: C0, DEL, C1 and the line and paragraph separators
 * become \x plus upper-case hex, and characters past maxChars are replaced by "...".
 */
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
bool isControl (juce::juce_wchar c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}
} // namespace

juce::String traceSafe (const juce::String& text, int maxChars)
{
    juce::String result;
    int count = 0;
    for (auto at = text.getCharPointer(); ! at.isEmpty(); ++at)
    {
        // The limit is checked before each character, so "..." appears only when more than
        // maxChars characters exist.
        if (count++ == maxChars)
            return result + "...";
        const auto c = *at;
        if (isControl (c))
            result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        else
            result += juce::String::charToString (c);
    }
    return result;
}
} // namespace vesk
