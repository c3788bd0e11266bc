#pragma once

// Percent-decoding and query reading for the page's addresses: the one place that does either.
// Plain C++, so that the page server can use it without the framework.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::url
{
struct DecodeRules
{
    bool plusIsBlank = false;   // "+" stands for a blank (form and report texts)
    bool badEscapeFails = true; // a "%" without two hex digits fails the whole text; else it stays
};

// The bytes a percent-encoded text stands for; empty when an escape is bad and that fails.
std::optional<std::string> percentDecoded (std::string_view text, DecodeRules rules = {});

// Lenient decoding of a query value or report text: "+" is a blank, a bad escape stays as it is.
std::string formDecoded (std::string_view text);

// The raw (still encoded) value of the first piece whose key is exactly key in "k=v&k=v"; empty
// when there is none, or when that piece has no "=".
std::string_view queryValue (std::string_view query, std::string_view key);

// The part of a request target after its first "?", empty when there is none.
std::string_view queryOf (std::string_view target);
} // namespace vesk::url
