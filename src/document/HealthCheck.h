#pragma once

#include "document/Document.h"

namespace vesk
{
// One finding: a JSON object {"severity": "critical"|"warning"|"info", "what": title, "detail": text}.
using Finding = juce::var;

// Appends one finding to the array.
void makeFinding (juce::Array<juce::var>& findings, const juce::String& severity, const juce::String& what,
                  const juce::String& detail);

// Looks the document over for problems; changes nothing. Reply: {"ok", "findings", "checked"}.
juce::var checkProjectHealth (const Document& document);
} // namespace vesk
