/*
 * Turns a juce::var into one line of strict JSON text for the page. write walks the value
 * recursively, picking a form by its type, and sends strings and object keys through writeString
 * and doubles through writeNumber, all into a single MemoryOutputStream. toPageJson is the entry
 * point and starts the walk at depth 0.
 */
#include "platform/PageJson.h"

#include <charconv>
#include <cmath>

namespace vesk
{
namespace
{
constexpr int maximumDepth = 256; // a self-referencing object ends in null instead of recursing on

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    static const char* digits = "0123456789abcdef";
    out << '"';
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
        case '"':
            out << "\\\"";
            break;
        case '\\':
            out << "\\\\";
            break;
        case '\b':
            out << "\\b";
            break;
        case '\f':
            out << "\\f";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\t':
            out << "\\t";
            break;
        default:
            if (c < 0x20)
                out << "\\u00" << digits[(c >> 4) & 15] << digits[c & 15];
            else
                out << juce::String::charToString (c);
        }
    }
    out << '"';
}

void writeNumber (juce::MemoryOutputStream& out, double number)
{
    // JSON has no literal for NaN or infinity, so these come out as null.
    if (! std::isfinite (number))
    {
        out << "null";
        return;
    }
    char text[64];
    // std::to_chars without a format writes the shortest text that reads back to the same double,
    // for example 0.1 as "0.1". That is far shorter than 64 characters, and result.ptr marks where
    // it ends.
    const auto result = std::to_chars (text, text + sizeof (text), number);
    out.write (text, static_cast<size_t> (result.ptr - text));
}

void write (juce::MemoryOutputStream& out, const juce::var& value, int depth)
{
    // The depth test comes before the type tests, so any value nested more than 256 levels down,
    // even a plain string, comes out as null.
    if (depth > maximumDepth)
        out << "null";
    else if (value.isString())
        writeString (out, value.toString());
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
        writeNumber (out, static_cast<double> (value));
    else if (auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ',';
            write (out, array->getReference (i), depth + 1);
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ',';
            first = false;
            // Property names get the same escaping as string values.
            writeString (out, property.name.toString());
            out << ':';
            write (out, property.value, depth + 1);
        }
        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toPageJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value, 0);
    return out.toUTF8();
}
} // namespace vesk
