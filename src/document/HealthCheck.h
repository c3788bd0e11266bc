#pragma once

#include "document/Document.h"

#include <set>

namespace vesk
{
// One finding: a JSON object {"severity": "critical"|"warning"|"info", "what": title, "detail": text}.
using Finding = juce::var;

// Appends one finding to the array.
void makeFinding (juce::Array<juce::var>& findings, const juce::String& severity, const juce::String& what,
                  const juce::String& detail);

// What is wrong with the sources a region or pad plays, one short text each ("a.wav is missing",
// "b.wav has changed since it was added", "c.wav cannot be read", "d.wav is shorter than the
// session expects"); empty when each is there as the session knows it.
juce::StringArray sourceProblems (const Document& document);

// Looks the document over for problems; changes nothing. Reply: {"ok", "findings", "checked"}.
juce::var checkProjectHealth (const Document& document);
// The same, naming the plug-in slots (by id) whose plug-in cannot be loaded.
juce::var checkProjectHealth (const Document& document, const std::set<juce::String>& missingPlugins);
} // namespace vesk
