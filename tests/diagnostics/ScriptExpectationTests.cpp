/*
 * Pins down how checkExpectation compares an expectation object, holding a "key" and a "value",
 * with one property of a command reply. Booleans compare as the text 0 or 1, numbers by value,
 * arrays and objects by their JSON text, and anything else as text. Malformed expectations are
 * flagged with a reason and never match. A reply that is not an object supplies no property at
 * all.
 */
#include "diagnostics/ScriptExpectation.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
// Holds one property of each kind that the comparison treats differently, including an empty text.
const auto sampleReply = juce::JSON::parse (R"({"ok": false, "error": "no such clip", "bpm": 120.0,
    "count": 3, "ids": ["a", "b"], "loop": {"on": true}, "name": ""})");
} // namespace

TEST (ScriptExpectation, ComparesTheNamedReplyProperty)
{
    struct Case
    {
        const char* expect;
        bool match;
    };
    // A missing key yields a void value, which the null expectation matches and 0 does not;
    // "count" 3 matches both 3.0 and the text "3".
    const std::vector<Case> cases = {
        {R"({"key": "ok", "value": false})", true},
        {R"({"key": "ok", "value": "0"})", true}, // other values compare as text
        {R"({"key": "ok", "value": true})", false},
        {R"({"key": "error", "value": "no such clip"})", true},
        {R"({"key": "error", "value": "no such clip "})", false},
        {R"({"key": "bpm", "value": 120})", true}, // numbers by value
        {R"({"key": "bpm", "value": 120.5})", false},
        {R"({"key": "count", "value": 3.0})", true},
        {R"({"key": "count", "value": "3"})", true},
        {R"({"key": "ids", "value": ["a", "b"]})", true}, // arrays and objects by their JSON text
        {R"({"key": "ids", "value": ["b", "a"]})", false},
        {R"({"key": "ids", "value": "a"})", false},
        {R"({"key": "loop", "value": {"on": true}})", true},
        {R"({"key": "loop", "value": {"on": false}})", false},
        {R"({"key": "missing", "value": null})", true},
        {R"({"key": "missing", "value": 0})", false},
        {R"({"key": "name", "value": ""})", true},
    };
    for (const auto& c : cases)
    {
        const auto check = checkExpectation (juce::JSON::parse (c.expect), sampleReply);
        EXPECT_TRUE (check.wellFormed) << c.expect;
        EXPECT_EQ (check.match, c.match) << c.expect;
    }
}

TEST (ScriptExpectation, TrueMatchesTheTextOne)
{
    const auto reply = juce::JSON::parse (R"({"ok": true})");
    // true reads as the text "1", so "1" matches and "true" does not.
    EXPECT_TRUE (checkExpectation (juce::JSON::parse (R"({"key": "ok", "value": "1"})"), reply).match);
    EXPECT_TRUE (checkExpectation (juce::JSON::parse (R"({"key": "ok", "value": true})"), reply).match);
    EXPECT_FALSE (checkExpectation (juce::JSON::parse (R"({"key": "ok", "value": "true"})"), reply).match);
}

TEST (ScriptExpectation, MalformedExpectationsNeverMatch)
{
    const auto okReply = juce::JSON::parse (R"({"ok": true})");
    // Each of these is either not an object, lacks a text "key", or has an empty one.
    for (const auto* expect : {"null", "0", "\"ok\"", "[]", "[\"ok\"]", "{}", R"({"value": true})",
                               R"({"key": 1, "value": 1})", R"({"key": "", "value": 1})"})
    {
        // JSON::fromString accepts bare values such as null, 0 and a lone string, so they reach
        // checkExpectation unchanged.
        const auto check = checkExpectation (juce::JSON::fromString (expect), okReply);
        EXPECT_FALSE (check.wellFormed) << expect;
        EXPECT_FALSE (check.match) << expect;
        EXPECT_TRUE (check.reason.isNotEmpty()) << expect;
    }
}

TEST (ScriptExpectation, AReplyThatIsNotAnObjectHasNoProperties)
{
    const auto check = checkExpectation (juce::JSON::parse (R"({"key": "ok", "value": true})"), juce::var ("ok"));
    // got stays void, since a text reply has no properties to read.
    EXPECT_TRUE (check.got.isVoid());
    EXPECT_FALSE (check.match);
}
} // namespace vesk
