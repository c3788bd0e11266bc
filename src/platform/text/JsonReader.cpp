/*
 * Parses JSON from UTF-8 bytes into framework values, with limits on nesting depth, on the total
 * count of values and on distinct key names, and reports the first error with its line and column.
 * A Reader walks the text once with a single cursor by recursive descent, and value() dispatches
 * to object, array, quoted text, literal or number. Any failure records only the first problem and
 * its offset. read() then turns that record into the returned error, together with flags for depth
 * and count.
 */
#include "platform/text/JsonReader.h"

#include "platform/text/Utf8.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vesk
{
namespace
{
// Every key name becomes a framework identifier, which lives in one process-wide pool and is
// looked up by a linear search in its object: texts with more names than formats need are
// refused, so that no text can make either grow without bound.
constexpr size_t keyNameLimit = 1000;

// Used once per text: the cursor, the error and the key pool all start fresh with each readJson
// call.
class Reader
{
public:
    Reader (std::string_view textIn, int limitIn, size_t valueLimitIn)
        : text (textIn), limit (limitIn), valuesLeft (valueLimitIn)
    {
    }

    JsonRead read()
    {
        JsonRead result;
        skipBlanks();
        // Blanks may lead and trail, but nothing else may follow the one top-level value.
        if (! value (result.value, 0))
            return failed();
        skipBlanks();
        if (at < text.size())
        {
            fail ("text after the value");
            return failed();
        }
        return result;
    }

private:
    JsonRead failed() const
    {
        JsonRead result;
        // failed() builds a fresh JsonRead, so a partly parsed value is not returned with the
        // error.
        result.error = position (errorAt) + ": " + problem;
        result.tooDeep = tooDeep;
        result.tooMany = tooMany;
        return result;
    }

    // "line L, column C" of a byte offset; columns count bytes.
    juce::String position (size_t offset) const
    {
        int line = 1, column = 1;
        for (size_t i = 0; i < offset && i < text.size(); ++i)
        {
            if (text[i] == '\n')
            {
                ++line;
                column = 1;
            }
            else
                ++column;
        }
        return "line " + juce::String (line) + ", column " + juce::String (column);
    }

    bool fail (const char* what)
    {
        // Only the first failure is recorded, so the reported place stays where parsing first went
        // wrong.
        if (problem.isEmpty())
        {
            problem = what;
            errorAt = at;
        }
        return false;
    }

    bool atEnd() const { return at >= text.size(); }
    // Returning '\0' at the end matches no case in value(), so a text that has ended reaches the
    // error branches.
    char peek() const { return atEnd() ? '\0' : text[at]; }

    void skipBlanks()
    {
        while (! atEnd() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    bool literal (std::string_view word)
    {
        // substr clips at the text's end, so a cut word such as "tru" fails here instead of
        // reading past the text.
        if (text.substr (at, word.size()) != word)
            return fail ("not a JSON value");
        at += word.size();
        return true;
    }

    bool value (juce::var& out, int depth)
    {
        // Every value counts, nested ones included, so [1,[2]] uses four of the allowance: the
        // outer array, 1, the inner array and 2.
        if (valuesLeft == 0)
        {
            tooMany = true;
            return fail ("too many values");
        }
        --valuesLeft;
        switch (peek())
        {
        case '{':
            // Depth rises only on entering an object or array. A top-level array is at depth 1, so
            // a nesting limit of 0 allows only scalars.
            return object (out, depth + 1);
        case '[':
            return array (out, depth + 1);
        case '"':
            return quoted (out);
        case 't':
            out = true;
            return literal ("true");
        case 'f':
            out = false;
            return literal ("false");
        case 'n':
            out = juce::var();
            return literal ("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return number (out);
            return fail (atEnd() ? "no value" : "not a JSON value");
        }
    }

    bool enter (int depth)
    {
        if (depth <= limit)
            return true;
        tooDeep = true;
        return fail ("nested too deeply");
    }

    bool object (juce::var& out, int depth)
    {
        if (! enter (depth))
            return false;
        ++at; // '{'
        auto* object = new juce::DynamicObject();
        // out holds the object before its members are read, so a failure part way leaves the
        // object partly filled.
        out = juce::var (object);
        skipBlanks();
        if (peek() == '}')
        {
            ++at;
            return true;
        }
        for (;;)
        {
            skipBlanks();
            if (peek() != '"')
                return fail ("expected a key in double quotes");
            const auto keyAt = at;
            std::string key;
            if (! string (key))
                return false;
            // An empty key is reported at its opening quote.
            if (key.empty())
            {
                at = keyAt;
                return fail ("empty key");
            }
            skipBlanks();
            if (peek() != ':')
                return fail ("expected ':'");
            ++at;
            skipBlanks();
            juce::var item;
            if (! value (item, depth))
                return false;
            // The key's identifier is made only after its value parses, and a refusal points back
            // at the key.
            const auto* name = identifier (key);
            if (name == nullptr)
            {
                at = keyAt;
                return fail ("too many different keys");
            }
            // setProperty on a repeated key replaces the earlier value, so the last one wins.
            object->setProperty (*name, std::move (item));
            skipBlanks();
            if (peek() == ',')
            {
                ++at;
                continue;
            }
            if (peek() == '}')
            {
                ++at;
                return true;
            }
            return fail ("expected ',' or '}'");
        }
    }

    bool array (juce::var& out, int depth)
    {
        if (! enter (depth))
            return false;
        ++at; // '['
        // items refers into the array just stored in out, so each add lands in the result.
        out = juce::var (juce::Array<juce::var>());
        auto& items = *out.getArray();
        skipBlanks();
        if (peek() == ']')
        {
            ++at;
            return true;
        }
        for (;;)
        {
            skipBlanks();
            juce::var item;
            if (! value (item, depth))
                return false;
            items.add (std::move (item));
            skipBlanks();
            if (peek() == ',')
            {
                ++at;
                continue;
            }
            if (peek() == ']')
            {
                ++at;
                return true;
            }
            return fail ("expected ',' or ']'");
        }
    }

    // The identifier of a key, made once per text; null past the limit of names.
    const juce::Identifier* identifier (const std::string& key)
    {
        const auto found = identifiers.find (key);
        if (found != identifiers.end())
            return &found->second;
        // Names already seen cost nothing; only the 1001st different name fails.
        if (identifiers.size() >= keyNameLimit)
            return nullptr;
        const auto name = juce::Identifier (juce::String::fromUTF8 (key.data(), (int) key.size()));
        return &identifiers.emplace (key, name).first->second;
    }

    bool hexUnit (char32_t& unit)
    {
        if (at + 4 > text.size())
            return fail ("cut \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[at]);
            if (digit < 0)
                return fail ("bad \\u escape");
            unit = (unit << 4) | (char32_t) digit;
            ++at;
        }
        return true;
    }

    // After "\u": one character, pairing a high surrogate with a low one that follows at once.
    bool unicodeEscape (std::string& out)
    {
        char32_t unit = 0;
        if (! hexUnit (unit))
            return false;
        if (unit == 0)
            return fail ("\\u0000 in a text");
        if (unit >= 0xD800 && unit <= 0xDBFF && text.substr (at, 2) == "\\u")
        {
            const auto before = at;
            at += 2;
            char32_t low = 0;
            if (! hexUnit (low))
                return false;
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                utf8::append (out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            // When the second escape is not a low surrogate, it is read again on its own, and the
            // lone high surrogate becomes the replacement character.
            at = before; // the next escape stands on its own
        }
        // A lone surrogate of either half becomes the replacement character, so out stays valid
        // UTF-8.
        utf8::append (out, (unit >= 0xD800 && unit <= 0xDFFF) ? utf8::replacement : unit);
        return true;
    }

    bool escape (std::string& out)
    {
        if (atEnd())
            return fail ("unterminated text");
        const char c = text[at++];
        switch (c)
        {
        case '"':
        case '\\':
        case '/':
            out += c;
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'a':
            // \a, which is beyond the escapes JSON lists, is read as the bell character.
            out += '\a';
            return true;
        case 'u':
            return unicodeEscape (out);
        default:
            // Stepping back puts the error at the unknown escape letter.
            --at;
            return fail ("bad escape");
        }
    }

    // Where a run of bytes that stand for themselves in a text ends: ASCII other than controls,
    // quotes and backslashes.
    size_t plainRunEnd (size_t from) const
    {
        auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
        // Bytes from 0x80 up start multi-byte characters, which string() handles one character at
        // a time.
        while (from < text.size() && bytes[from] >= 0x20 && bytes[from] < 0x80 && bytes[from] != '"'
               && bytes[from] != '\\')
            ++from;
        return from;
    }

    // A text value. One without escapes or characters beyond ASCII, as most are, is copied
    // straight from the input.
    bool quoted (juce::var& out)
    {
        const auto end = plainRunEnd (at + 1);
        // The fast path applies only when the plain run ends exactly at the closing quote. An
        // escape, a control byte or a non-ASCII byte sends the text through string() instead.
        if (end < text.size() && text[end] == '"')
        {
            const auto* start = text.data() + at + 1;
            out = end == at + 1
                      ? juce::String()
                      : juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (text.data() + end));
            at = end + 1;
            return true;
        }
        std::string bytes;
        if (! string (bytes))
            return false;
        out = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
        return true;
    }

    // From the opening quote to past the closing one; out holds valid UTF-8.
    bool string (std::string& out)
    {
        ++at; // '"'
        auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
        for (;;)
        {
            const auto runStart = at;
            at = plainRunEnd (at);
            // A plain run is copied in one append, and the loop then handles the single byte that
            // stopped it.
            out.append (text.data() + runStart, at - runStart);
            if (atEnd())
                return fail ("unterminated text");
            const auto b = bytes[at];
            if (b == '"')
            {
                ++at;
                return true;
            }
            if (b == '\\')
            {
                ++at;
                if (! escape (out))
                    return false;
            }
            else if (b < 0x20)
                return fail ("control character in a text");
            else
            {
                char32_t c = 0;
                // The character utf8::next decodes is written back through utf8::append instead of
                // the raw bytes being copied.
                at += (size_t) utf8::next (bytes + at, bytes + text.size(), c);
                utf8::append (out, c);
            }
        }
    }

    size_t digits()
    {
        const auto start = at;
        while (! atEnd() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at - start;
    }

    bool number (juce::var& out)
    {
        const auto start = at;
        const bool negative = peek() == '-';
        if (negative)
            ++at;
        const auto integerStart = at;
        const auto integerDigits = digits();
        // A lone "-" or "-.5" has no integer digits and fails.
        if (integerDigits == 0)
            return fail ("bad number");
        // A leading zero may only stand alone: "0.5" passes, while "01" fails at its first digit.
        if (integerDigits > 1 && text[integerStart] == '0')
        {
            at = integerStart;
            return fail ("bad number");
        }
        bool whole = true;
        if (peek() == '.')
        {
            ++at;
            whole = false;
            if (digits() == 0)
                return fail ("bad number");
        }
        if (peek() == 'e' || peek() == 'E')
        {
            ++at;
            whole = false;
            if (peek() == '+' || peek() == '-')
                ++at;
            if (digits() == 0)
                return fail ("bad number");
        }
        const auto token = text.substr (start, at - start);
        // Only texts without a fraction or exponent try the integer path, so "1.0" and "1e2"
        // become doubles.
        if (whole && wholeNumber (token.substr (negative ? 1 : 0), negative, out))
            return true;
        out = decimal (token);
        return true;
    }

    // Fits in int64: int when its magnitude is below 2^31, as the framework's reader decides.
    static bool wholeNumber (std::string_view magnitudeText, bool negative, juce::var& out)
    {
        juce::int64 magnitude = 0;
        const auto [end, error] =
            std::from_chars (magnitudeText.data(), magnitudeText.data() + magnitudeText.size(), magnitude);
        // from_chars fails past the int64 range, for example on 9223372036854775808, and such a
        // number goes to decimal() instead.
        if (error != std::errc() || end != magnitudeText.data() + magnitudeText.size())
            return false;
        const auto value = negative ? -magnitude : magnitude;
        // The test is on the magnitude, so 2147483647 becomes int, while both 2147483648 and
        // -2147483648 become int64.
        if (magnitude < (juce::int64 (1) << 31))
            out = (int) value;
        else
            out = value;
        return true;
    }

    // A number the grammar accepted; past the range of double it saturates to infinity or zero.
    static double decimal (std::string_view token)
    {
        double value = 0.0;
        const auto [end, error] = std::from_chars (token.data(), token.data() + token.size(), value);
        // from_chars reports "out of range" for overflow and underflow alike, so the sign of the
        // decimal exponent picks infinity or zero.
        if (error == std::errc())
            return value;
        const bool negative = token.front() == '-';
        // "1e400" gives an exponent of 401 and so infinity; "0.0001e-400" gives -403 and so zero.
        const double magnitude = decimalExponent (token) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }

    // Roughly where the first significant digit sits: positive for huge numbers, negative for tiny.
    static long long decimalExponent (std::string_view token)
    {
        long long exponent = 0;
        const auto e = token.find_first_of ("eE");
        if (e != std::string_view::npos)
        {
            const auto digitsText = token.substr (e + 1);
            const bool negative = ! digitsText.empty() && digitsText.front() == '-';
            for (auto c : digitsText)
                if (c >= '0' && c <= '9' && exponent < 1000000000LL)
                    exponent = exponent * 10 + (c - '0');
            exponent = negative ? -exponent : exponent;
        }
        const auto mantissa = token.substr (0, e);
        const auto point = mantissa.find ('.');
        const auto integerPart = mantissa.substr (0, point);
        const auto firstNonZero = integerPart.find_first_not_of ("-0");
        if (firstNonZero != std::string_view::npos)
            return exponent + (long long) (integerPart.size() - firstNonZero);
        if (point == std::string_view::npos)
            return exponent;
        const auto fraction = mantissa.substr (point + 1);
        const auto leading = fraction.find_first_not_of ('0');
        // When no nonzero integer digit exists, leading zeros of the fraction push the position
        // down, and a fraction of only zeros counts all of them.
        return exponent - (long long) (leading == std::string_view::npos ? fraction.size() : leading);
    }

    std::string_view text;
    // The deepest object or array level allowed, counted from 1 at the outermost.
    int limit;
    // Values still allowed; value() takes one before it looks at each value.
    size_t valuesLeft;
    // Keys already turned into identifiers in this text. The map's size is the count checked
    // against keyNameLimit.
    std::unordered_map<std::string, juce::Identifier> identifiers;
    size_t at = 0;
    juce::String problem;
    // Offset of the first failure, turned into a line and column only when the error is reported.
    size_t errorAt = 0;
    bool tooDeep = false;
    bool tooMany = false;
};
} // namespace

JsonRead readJson (std::string_view utf8, int nestingLimit, size_t valueLimit)
{
    // A fresh Reader per call, so the limits and the key pool apply to each text alone.
    return Reader (utf8, nestingLimit, valueLimit).read();
}

JsonRead readJson (const juce::String& text, int nestingLimit)
{
    // The String is read as its UTF-8 bytes, with the value limit left at its default.
    return readJson (utf8::bytesOf (text), nestingLimit);
}
} // namespace vesk
