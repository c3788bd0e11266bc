/*
 * Checks the helpers that read one named property from a command's argument object as a number,
 * integer, truth value, text or presence test, plus the leadingInteger text parser. Each test
 * feeds a table of values and compares what comes back, covering overflow, non-finite numbers,
 * text, arrays and void. The last test checks that traceSafe escapes control characters and
 * shortens long text.
 */
#include "bridge/CommandArgs.h"
#include "platform/TraceText.h"

#include <gtest/gtest.h>
#include <limits>

namespace vesk
{
namespace
{
// Wraps a value in an object under the key "v", which every lookup below reads.
juce::var withValue (const juce::var& value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("v", value);
    return juce::var (o);
}

// One row of the table: the stored value and the number, integer and truth value it must read as.
struct ArgCase
{
    const char* what;
    juce::var value;
    double number;
    int integer;
    bool truth;
};

TEST (CommandArgs, ReadsEveryKindOfValueSafely)
{
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::min();
    const auto inf = std::numeric_limits<double>::infinity();
    // For example, 1 << 40 = 1099511627776 is larger than intMax (2147483647), so integer
    // saturates while number keeps the exact value. Infinity and NaN read as 0 and false, so
    // number never hands back a non-finite value. Text "true" is true as truth but 0 as a number.
    const std::vector<ArgCase> cases{
        {"int", 7, 7.0, 7, true},
        {"double truncates", 3.9, 3.9, 3, true},
        {"negative double truncates toward zero", -3.9, -3.9, -3, true},
        {"numeric text", "3", 3.0, 3, true},
        {"decimal text", "3.9", 3.9, 3, true},
        {"garbage text", "abc", 0.0, 0, false},
        {"huge double saturates", 1.0e300, 1.0e300, intMax, true},
        {"huge negative double saturates", -1.0e300, -1.0e300, intMin, true},
        {"huge int64 saturates", (juce::int64) 1 << 40, (double) ((juce::int64) 1 << 40), intMax, true},
        {"huge text saturates", "99999999999", 99999999999.0, intMax, true},
        {"infinity reads as 0", inf, 0.0, 0, false},
        {"NaN reads as 0", std::numeric_limits<double>::quiet_NaN(), 0.0, 0, false},
        {"true text", "true", 0.0, 0, true},
        {"bool", true, 1.0, 1, true},
        {"array", juce::Array<juce::var>{1, 2}, 0.0, 0, false},
        {"void", juce::var(), 0.0, 0, false},
    };
    for (const auto& c : cases)
    {
        const auto args = withValue (c.value);
        EXPECT_DOUBLE_EQ (args::number (args, "v"), c.number) << c.what;
        EXPECT_EQ (args::integer (args, "v"), c.integer) << c.what;
        EXPECT_EQ (args::truth (args, "v"), c.truth) << c.what;
    }
}

TEST (CommandArgs, MissingKeysAndNonObjectsReadAsDefaults)
{
    // Void, a plain string, and an object that lacks the key all fall back to the same defaults.
    for (const auto& args : {juce::var(), juce::var ("text"), withValue (1)})
    {
        EXPECT_EQ (args::number (args, "missing"), 0.0);
        EXPECT_EQ (args::integer (args, "missing"), 0);
        EXPECT_FALSE (args::truth (args, "missing"));
        EXPECT_EQ (args::text (args, "missing"), "");
        EXPECT_FALSE (args::has (args, "missing"));
    }
    // has tests for the key's presence, so a key holding void still counts.
    EXPECT_TRUE (args::has (withValue (juce::var()), "v"));
    EXPECT_EQ (args::text (withValue (12), "v"), "12");
}

TEST (CommandArgs, LeadingIntegerReadsLikeTheCLibraryWithoutOverflow)
{
    // Parsing skips leading spaces, accepts a sign and stops at the first non-digit, so "1e5"
    // reads as 1. Values out of range clamp to the int limits instead of wrapping.
    const std::vector<std::pair<const char*, int>> cases{
        {"100", 100},
        {"  42abc", 42},
        {"-5", -5},
        {"+8", 8},
        {"abc", 0},
        {"", 0},
        {"99999999999", std::numeric_limits<int>::max()},
        {"1e5", 1},
        {"-99999999999999999999", std::numeric_limits<int>::min()},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (args::leadingInteger (text), expected) << text;
}

TEST (TraceText, EscapesControlCharactersAndCutsLongText)
{
    EXPECT_EQ (traceSafe ("plain text", 100), "plain text");
    // CR and LF become \x0D\x0A, so text placed after them cannot show up as a separate trace
    // line.
    EXPECT_EQ (traceSafe ("a\r\nserve /forged", 100), "a\\x0D\\x0Aserve /forged");
    EXPECT_EQ (traceSafe (juce::String ("tab\there") + juce::String::charToString (0x7f), 100), "tab\\x09here\\x7F");
    // Non-ASCII characters such as é pass through unchanged; only control characters are escaped.
    EXPECT_EQ (traceSafe (juce::String::fromUTF8 ("caf\xc3\xa9"), 100), juce::String::fromUTF8 ("caf\xc3\xa9"));
    // Text longer than the limit is cut to exactly the limit and "..." is appended. Text exactly
    // at the limit is left as it is.
    EXPECT_EQ (traceSafe (juce::String::repeatedString ("x", 50), 10), "xxxxxxxxxx...");
    EXPECT_EQ (traceSafe (juce::String::repeatedString ("x", 10), 10), "xxxxxxxxxx");
}
} // namespace
} // namespace vesk
