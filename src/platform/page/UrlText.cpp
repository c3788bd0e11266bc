/*
 * Decodes percent escapes byte by byte, and reads raw values out of a query string by walking its
 * pieces between '&' signs.
 */
#include "platform/page/UrlText.h"

namespace vesk::url
{
namespace
{
int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<std::string> percentDecoded (std::string_view text, DecodeRules rules)
{
    std::string out;
    out.reserve (text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c != '%')
        {
            // A '+' becomes a blank only where it is written as '+'. One produced by %2B stays
            // '+', so "a%2Bb+c" gives "a+b c".
            out += (c == '+' && rules.plusIsBlank) ? ' ' : c;
            continue;
        }
        const int high = i + 1 < text.size() ? hexValue (text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue (text[i + 2]) : -1;
        // A '%' without two hex digits after it is kept, and scanning resumes at the next byte, so
        // "%%41" gives "%A".
        if (high < 0 || low < 0)
        {
            if (rules.badEscapeFails)
                return std::nullopt;
            out += c;
            continue;
        }
        out += static_cast<char> (high * 16 + low);
        i += 2;
    }
    return out;
}

std::string formDecoded (std::string_view text)
{
    // With badEscapeFails false the only nullopt return is never reached, so the optional always
    // holds a value here.
    return *percentDecoded (text, {.plusIsBlank = true, .badEscapeFails = false});
}

std::string_view queryValue (std::string_view query, std::string_view key)
{
    for (;;)
    {
        const auto amp = query.find ('&');
        const auto piece = query.substr (0, amp);
        const auto eq = piece.find ('=');
        // For "a=1&ab=2&b" and key "b", the piece "ab" does not match and the bare "b" does, which
        // gives an empty value.
        if (piece.substr (0, eq) == key)
            return eq == std::string_view::npos ? std::string_view() : piece.substr (eq + 1);
        if (amp == std::string_view::npos)
            return {};
        query.remove_prefix (amp + 1);
    }
}

std::string_view queryOf (std::string_view target)
{
    const auto question = target.find ('?');
    return question == std::string_view::npos ? std::string_view() : target.substr (question + 1);
}
} // namespace vesk::url
