#pragma once

#include <juce_core/juce_core.h>
#include <limits>
#include <string>
#include <string_view>

namespace vesk
{
// Arrays and objects nested deeper than this are refused: the same limit as project files.
constexpr int jsonNestingLimit = 256;

struct JsonRead
{
    juce::var value;      // void when the text was refused
    juce::String error;   // empty when the text was read
    bool tooDeep = false; // refused for its nesting alone
    bool tooMany = false; // refused for its number of values alone

    bool ok() const { return error.isEmpty(); }
};

// Reads one JSON value (RFC 8259) and nothing after it but blanks. Gives the shapes the framework's
// own reader gives: objects as DynamicObject in the order of their keys (a repeated key keeps its
// first place and its last value), arrays, whole numbers as int when they fit in 31 bits and int64
// beyond (double past int64), other numbers as double, bool, text, and null as void.
// Texts: an escaped surrogate pair is one character; a lone surrogate and bytes that are not UTF-8
// become U+FFFD; "\u0000" is refused, as a text cannot hold it. The one escape beyond the standard
// is "\a", which files written by earlier builds may hold. Never recurses deeper than the limit.
// A text may use at most 1000 different key names. A text of more than valueLimit values (every
// array, object, text, number, literal counts) is refused as soon as the value past the limit is
// met, so a text of very many small values never builds its whole tree.
constexpr size_t jsonNoValueLimit = std::numeric_limits<size_t>::max();
JsonRead readJson (std::string_view utf8, int nestingLimit = jsonNestingLimit, size_t valueLimit = jsonNoValueLimit);
JsonRead readJson (const juce::String& text, int nestingLimit = jsonNestingLimit);
inline JsonRead readJson (const char* utf8, int nestingLimit = jsonNestingLimit)
{
    return readJson (std::string_view (utf8), nestingLimit);
}
inline JsonRead readJson (const std::string& utf8, int nestingLimit = jsonNestingLimit)
{
    return readJson (std::string_view (utf8), nestingLimit);
}
} // namespace vesk
