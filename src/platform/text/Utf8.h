#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <string_view>

namespace vesk::utf8
{
constexpr char32_t replacement = 0xFFFD;

// Decodes the character at p (p < end) and returns how many bytes it took. What is not a character
// decodes as U+FFFD: an invalid or cut sequence (over its longest valid start, at least one byte),
// an overlong form, and a lone surrogate. A surrogate pair written as two three-byte sequences
// decodes as the one character it stands for.
int next (const unsigned char* p, const unsigned char* end, char32_t& c);

// Appends the character in UTF-8.
void append (std::string& out, char32_t c);

// The bytes as valid UTF-8: see next for what is replaced.
std::string valid (std::string_view bytes);

// The text's UTF-8 bytes (a juce::String may hold sequences that are not UTF-8).
std::string_view bytesOf (const juce::String& text);

// A string from bytes made valid first.
juce::String validText (std::string_view bytes);
} // namespace vesk::utf8
