/*
 * Compares one named property of a command reply with the value a script step expects, and reports
 * whether the expectation was usable and what was found.
 */
#include "diagnostics/ScriptExpectation.h"

namespace vesk
{
namespace
{
bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

bool isStructured (const juce::var& v)
{
    return v.isArray() || v.getDynamicObject() != nullptr;
}
} // namespace

bool expectedValueMatches (const juce::var& got, const juce::var& expected)
{
    if (isNumber (got) && isNumber (expected))
        return (double) got == (double) expected;
    if (isStructured (got) || isStructured (expected))
        return juce::JSON::toString (got, true) == juce::JSON::toString (expected, true);
    return got.toString() == expected.toString();
}

ExpectationCheck checkExpectation (const juce::var& expect, const juce::var& reply)
{
    ExpectationCheck check;
    const auto* object = expect.getDynamicObject();
    const auto key = object != nullptr ? object->getProperty ("key") : juce::var();
    // A malformed expectation stays unmatched and carries a reason.
    if (object == nullptr || ! key.isString() || key.toString().isEmpty())
    {
        check.reason = "expect needs an object with a text key";
        return check;
    }

    check.wellFormed = true;
    check.expected = object->getProperty ("value");
    // A reply that is not an object, or lacks the key, leaves got void, whose text is empty, so an
    // expected empty text or a missing "value" still matches.
    if (const auto* replyObject = reply.getDynamicObject())
        check.got = replyObject->getProperty (juce::Identifier (key.toString()));
    check.match = expectedValueMatches (check.got, check.expected);
    return check;
}
} // namespace vesk
