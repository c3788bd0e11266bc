#pragma once

#include <juce_core/juce_core.h>

namespace vesk::test
{
// The private folder made for this test process (HOME points here).
juce::File testHome();

// A fresh folder inside the test's home.
juce::File makeTempFolder (const juce::String& name);

// Lines of the trace log written since the capture began.
class TraceCapture
{
public:
    TraceCapture();
    juce::StringArray lines() const;
    juce::String text() const;

private:
    juce::int64 start = 0;
};
} // namespace vesk::test
