#pragma once

#include <cstring>
#include <juce_core/juce_core.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vesk
{
// Hashing and comparing texts by their UTF-8 bytes: the framework's own hash and comparison decode
// every character, which shows in lookups of thousands of identifiers and paths per edit. So does
// utf8::bytesOf, which counts the bytes by decoding: these are the stored bytes as they stand.
inline std::string_view utf8Bytes (const juce::String& text) noexcept
{
    const auto bytes = text.getCharPointer().getAddress();
    return {bytes, std::strlen (bytes)};
}

struct StringKeyHash
{
    std::size_t operator() (const juce::String& text) const noexcept
    {
        return std::hash<std::string_view>{}(utf8Bytes (text));
    }
};

struct StringKeyEqual
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        return utf8Bytes (a) == utf8Bytes (b);
    }
};

template <typename Value> using StringMap = std::unordered_map<juce::String, Value, StringKeyHash, StringKeyEqual>;
using StringSet = std::unordered_set<juce::String, StringKeyHash, StringKeyEqual>;
} // namespace vesk
