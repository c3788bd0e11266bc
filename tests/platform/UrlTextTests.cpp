/*
 * Tests the URL text helpers. percentDecoded is strict: it keeps + and fails on any bad escape.
 * formDecoded turns + into a blank and keeps bad escapes as written. queryValue returns the
 * undecoded value of the first key that matches exactly, and queryOf the text after the first ?.
 */
#include "platform/page/UrlText.h"

#include <gtest/gtest.h>

using namespace vesk::url;

TEST (PercentDecoding, StrictAndLenientRules)
{
    // In "%%41" the first % has no two hex digits after it, so the strict form fails, while the
    // lenient form keeps it and decodes %41.
    const struct
    {
        const char* text;
        std::optional<std::string> strict; // plus kept, bad escape fails
        std::string form;                  // plus a blank, bad escape kept
    } cases[] = {
        {"plain", "plain", "plain"},
        {"a%20b+c", "a b+c", "a b c"},
        {"%2e%2E", "..", ".."},
        {"%00", std::string (1, '\0'), std::string (1, '\0')},
        {"caf%C3%A9", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"100%25", "100%", "100%"},
        {"100%", std::nullopt, "100%"},
        {"%4", std::nullopt, "%4"},
        {"%zz1", std::nullopt, "%zz1"},
        {"%%41", std::nullopt, "%A"},
        {"%2541", "%41", "%41"}, // decoded once, not again
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (percentDecoded (c.text), c.strict) << c.text;
        EXPECT_EQ (formDecoded (c.text), c.form) << c.text;
    }
}

TEST (QueryReading, FirstExactKeyGivesItsRawValue)
{
    // Keys match case-sensitively and whole, so "C" misses "c" and "ab" misses "a". A key with no
    // = gives an empty value, and only the first = splits, so x=1=2 gives 1=2.
    const struct
    {
        const char* query;
        const char* key;
        const char* value;
    } cases[] = {
        {"src=a%20b&c=10", "src", "a%20b"},
        {"src=a%20b&c=10", "c", "10"},
        {"src=a&src=b", "src", "a"},
        {"c&c=5", "c", ""},
        {"C=5", "c", ""},
        {"x=1=2", "x", "1=2"},
        {"", "c", ""},
        {"a=1&", "b", ""},
        {"&&b=2", "b", "2"},
        {"=5", "", "5"},
        {"ab=1", "a", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (queryValue (c.query, c.key), c.value) << c.query << " " << c.key;

    EXPECT_EQ (queryOf ("/__peaks?src=a&c=1"), "src=a&c=1");
    EXPECT_EQ (queryOf ("/a?b?c"), "b?c");
    EXPECT_EQ (queryOf ("/index.html"), "");
}
