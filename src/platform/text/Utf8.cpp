/*
 * Decodes UTF-8 one character at a time, turning everything that is not a character into U+FFFD.
 * decodeSequence reads one sequence and refuses bad leads, cut sequences, overlong and
 * out-of-range forms; next adds the surrogate rules on top, joining a high and a low surrogate
 * written as two three-byte sequences into one character. valid and validText build valid UTF-8
 * from any bytes with next and append, copying what is already valid and re-encoding the rest.
 */
#include "platform/text/Utf8.h"

namespace vesk::utf8
{
namespace
{
bool isContinuation (unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// One sequence without pairing: a surrogate comes back as its own value.
int decodeSequence (const unsigned char* p, const unsigned char* end, char32_t& c)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
    {
        c = lead;
        return 1;
    }
    int length = 0;
    char32_t value = 0, lowest = 0;
    // Leads 0x80 to 0xC1 and 0xF5 up start no valid sequence and fall to the else below: 0xC0 and
    // 0xC1 could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        value = lead & 0x1F;
        lowest = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        value = lead & 0x0F;
        lowest = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    }
    else
    {
        c = replacement;
        return 1;
    }
    int taken = 1;
    for (; taken < length; ++taken)
    {
        // A cut sequence returns the bytes taken so far, so the byte that broke it is decoded
        // again as its own start.
        if (p + taken >= end || ! isContinuation (p[taken]))
        {
            c = replacement;
            return taken;
        }
        value = (value << 6) | (p[taken] & 0x3F);
        // Refuse overlong and out-of-range forms as soon as the second byte shows them.
        if (taken == 1 && ((length == 3 && value < 0x20) || (length == 4 && (value < 0x10 || value > 0x10F))))
        {
            c = replacement;
            return 1;
        }
    }
    c = value >= lowest ? value : replacement;
    return length;
}

bool isHighSurrogate (char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate (char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}
} // namespace

int next (const unsigned char* p, const unsigned char* end, char32_t& c)
{
    const int length = decodeSequence (p, end, c);
    if (isLowSurrogate (c))
        c = replacement;
    else if (isHighSurrogate (c))
    {
        char32_t low = 0;
        // Example: ED A0 BD decodes to 0xD83D and ED B8 80 to 0xDE00, which join into U+1F600 over
        // six bytes.
        if (p + length < end && decodeSequence (p + length, end, low) == 3 && isLowSurrogate (low))
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            return length + 3;
        }
        c = replacement;
    }
    return length;
}

void append (std::string& out, char32_t c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

std::string valid (std::string_view bytes)
{
    std::string out;
    out.reserve (bytes.size());
    auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    auto* end = p + bytes.size();
    while (p < end)
    {
        if (*p < 0x80)
        {
            out += (char) *p++;
            continue;
        }
        char32_t c = 0;
        const int length = next (p, end, c);
        // A replacement is re-encoded, and so is a six-byte pair, becoming one four-byte sequence;
        // other sequences are already valid and are copied.
        if (c == replacement || length == 6)
            append (out, c);
        else
            out.append (reinterpret_cast<const char*> (p), (size_t) length);
        p += length;
    }
    return out;
}

std::string_view bytesOf (const juce::String& text)
{
    const auto* start = text.toRawUTF8();
    return {start, text.getNumBytesAsUTF8()};
}

juce::String validText (std::string_view bytes)
{
    const auto text = valid (bytes);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace vesk::utf8
