#include "platform/text/JsonWriter.h"

#include "platform/text/Utf8.h"

#include <charconv>
#include <cmath>

namespace vesk
{
namespace
{
constexpr int maximumDepth = 256; // a self-referencing object ends in null instead of recursing on
constexpr const char* hexDigits = "0123456789abcdef";

enum class Layout
{
    page,
    file
};

class Writer
{
public:
    Writer (Layout layoutIn, std::string& outIn) : layout (layoutIn), out (outIn) {}

    // The order of tests decides the form: both int and int64 go out as integers, an array is
    // tried before an object, and whatever matches nothing (void, undefined, a method, binary
    // data) becomes null.
    void write (const juce::var& value, int depth)
    {
        if (depth > maximumDepth)
            out += "null";
        else if (value.isString())
            string (utf8::bytesOf (value.toString()));
        else if (value.isBool())
            out += static_cast<bool> (value) ? "true" : "false";
        else if (value.isInt() || value.isInt64())
            integer (static_cast<juce::int64> (value));
        else if (value.isDouble())
            decimal (static_cast<double> (value));
        else if (auto* array = value.getArray())
            list (*array, depth);
        else if (auto* object = value.getDynamicObject())
            members (*object, depth);
        else
            out += "null";
    }

private:
    bool multiLine() const { return layout == Layout::file; }

    // Indents two blanks per level: depth 3 gives CR LF and six blanks.
    void newLine (int depth)
    {
        out += "\r\n";
        out.append ((size_t) depth * 2, ' ');
    }

    // A comma goes before every item but the first; the closing bracket gets its own line only
    // when there are items, so an empty array stays "[]" in both layouts.
    void list (const juce::Array<juce::var>& items, int depth)
    {
        out += '[';
        for (int i = 0; i < items.size(); ++i)
        {
            if (i > 0)
                out += ',';
            if (multiLine())
                newLine (depth + 1);
            write (items.getReference (i), depth + 1);
        }
        if (multiLine() && ! items.isEmpty())
            newLine (depth);
        out += ']';
    }

    void members (juce::DynamicObject& object, int depth)
    {
        out += '{';
        bool first = true;
        for (const auto& property : object.getProperties())
        {
            if (! first)
                out += ',';
            first = false;
            if (multiLine())
                newLine (depth + 1);
            string (utf8::bytesOf (property.name.toString()));
            out += multiLine() ? ": " : ":";
            write (property.value, depth + 1);
        }
        if (multiLine())
            newLine (depth); // the framework's layout breaks the line even in an empty object
        out += '}';
    }

    void integer (juce::int64 number)
    {
        // The longest int64, its minimum with the sign, takes 20 characters, so 24 always holds
        // it.
        char text[24];
        const auto result = std::to_chars (text, text + sizeof (text), number);
        out.append (text, (size_t) (result.ptr - text));
    }

    void decimal (double number)
    {
        if (! std::isfinite (number))
        {
            out += "null";
            return;
        }
        if (multiLine())
        {
            const auto text = juce::var (number).toString(); // the framework's own number form
            out.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
            return;
        }
        // Outside this case to_chars writes the shortest text that reads back as the same double.
        if (number == 0.0) // minus zero as well, as JavaScript writes it
        {
            out += '0';
            return;
        }
        char text[32];
        const auto result = std::to_chars (text, text + sizeof (text), number);
        out.append (text, (size_t) (result.ptr - text));
    }

    void unicodeEscape (char32_t unit)
    {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hexDigits[(unit >> shift) & 15];
    }

    void escaped (char32_t c)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x10000)
            {
                unicodeEscape (0xD800 + ((c - 0x10000) >> 10));
                unicodeEscape (0xDC00 + ((c - 0x10000) & 0x3FF));
            }
            else
                unicodeEscape (c);
        }
    }

    // Printable ASCII other than the quote and the backslash goes out as it is.
    static bool plain (unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

    void string (std::string_view bytes)
    {
        out += '"';
        // Read as unsigned so bytes from 0x80 up compare as such in plain and below.
        auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
        auto* end = p + bytes.size();
        while (p < end)
        {
            auto* run = p;
            while (p < end && plain (*p))
                ++p;
            out.append (reinterpret_cast<const char*> (run), (size_t) (p - run));
            if (p == end)
                break;
            if (*p < 0x80)
            {
                if (*p == 0x7F && ! multiLine())
                    out += (char) *p;
                else
                    escaped (*p);
                ++p;
                continue;
            }
            char32_t c = 0;
            // next always takes at least one byte, so the loop always moves on.
            const int length = utf8::next (p, end, c);
            if (multiLine())
                escaped (c);
            else if (c == utf8::replacement || length == 6)
                utf8::append (out, c);
            else
                out.append (reinterpret_cast<const char*> (p), (size_t) length);
            p += length;
        }
        out += '"';
    }

    Layout layout;
    std::string& out;
};
} // namespace

// Appends to out without clearing it, so several values can be written after one another.
void appendPageJson (std::string& out, const juce::var& value)
{
    Writer (Layout::page, out).write (value, 0);
}

std::string toPageJsonBytes (const juce::var& value)
{
    std::string out;
    appendPageJson (out, value);
    return out;
}

juce::String toPageJson (const juce::var& value)
{
    const auto text = toPageJsonBytes (value);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String toFileJson (const juce::var& value)
{
    std::string text;
    Writer (Layout::file, text).write (value, 0);
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace vesk
