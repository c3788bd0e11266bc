#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// The outcome of checking a step's "expect" against a command's reply.
struct ExpectationCheck
{
    bool wellFormed = false; // "expect" is an object with a non-empty text "key"
    juce::var expected;      // the expectation's "value"
    juce::var got;           // the reply's property named by "key"; void when it has none
    bool match = false;
    juce::String reason; // why a malformed expectation failed
};

ExpectationCheck checkExpectation (const juce::var& expect, const juce::var& reply);

// Numbers compare by value, arrays and objects by their JSON text, everything else by its text
// form (true is "1", an absent value is the empty text).
bool expectedValueMatches (const juce::var& got, const juce::var& expected);
} // namespace vesk
