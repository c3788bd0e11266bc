/*
 * Estimates the nesting depth of JSON and XML text in a single character scan without parsing, and
 * stops as soon as the depth passes the limit. The JSON scan counts brackets outside quoted
 * strings; the XML scan counts opening tags and skips comments, CDATA sections and quoted
 * attribute values.
 */
#include "document/NestingLimit.h"

namespace vesk::detail
{
namespace
{
using Chars = juce::String::CharPointerType;

bool startsWith (Chars at, const char* prefix)
{
    for (; *prefix != 0; ++prefix, ++at)
        if (*at != (juce::juce_wchar) (unsigned char) *prefix)
            return false;
    return true;
}

// Moves past the next occurrence of the terminator, or to the end of the text.
Chars skipPast (Chars at, const char* terminator)
{
    // An unterminated comment or CDATA section runs to the end of the text, which also ends the
    // outer scan.
    while (! at.isEmpty() && ! startsWith (at, terminator))
        ++at;
    if (! at.isEmpty())
        at += (int) strlen (terminator);
    return at;
}

// From just after "<", moves to the closing ">" of the tag, skipping quoted values. Reports whether
// the tag closes itself ("/>").
Chars endOfTag (Chars at, bool& selfClosing)
{
    juce::juce_wchar quote = 0, previous = 0;
    for (; ! at.isEmpty(); previous = *at, ++at)
    {
        const auto c = *at;
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            break;
    }
    // previous holds the character before '>', so "<a/>" is self-closing while "<a>" is not; a tag
    // cut off by the end of the text counts as open.
    selfClosing = ! at.isEmpty() && previous == '/';
    return at;
}
} // namespace

bool jsonNestingWithin (const juce::String& text, int limit)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto at = text.getCharPointer(); ! at.isEmpty(); ++at)
    {
        const auto c = *at;
        if (quote != 0)
        {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string.
            if (c == '\\' && ! (at + 1).isEmpty())
                ++at;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

bool xmlNestingWithin (const juce::String& text, int limit)
{
    int depth = 0;
    auto at = text.getCharPointer();
    while (! at.isEmpty())
    {
        if (*at != '<')
        {
            ++at;
            continue;
        }
        if (startsWith (at, "<!--"))
            at = skipPast (at + 4, "-->");
        else if (startsWith (at, "<![CDATA["))
            at = skipPast (at + 9, "]]>");
        else if (startsWith (at, "</"))
        {
            // The closing tag's name is not read; the outer loop passes over it as plain text.
            depth = juce::jmax (0, depth - 1);
            at += 2;
        }
        else
        {
            bool selfClosing = false;
            at = endOfTag (at + 1, selfClosing);
            // Declarations such as "<?xml ... ?>" also land here and count as open, which is one
            // way the count can overestimate.
            if (! selfClosing && ++depth > limit)
                return false;
        }
    }
    return true;
}
} // namespace vesk::detail
