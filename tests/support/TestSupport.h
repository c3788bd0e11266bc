#pragma once

#include <functional>
#include <juce_core/juce_core.h>

namespace juce
{
// The framework's own step of its message loop (its public loops are compiled out here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vesk::test
{
// The private folder made for this test process (HOME points here).
juce::File testHome();

// A fresh folder inside the test's home.
juce::File makeTempFolder (const juce::String& name);

// Runs the message loop on this thread for a while, or until the condition holds; true when it held.
bool runMessageLoop (int milliseconds, const std::function<bool()>& until = {});

// Runs the message loop until the condition holds; false when the time ran out first.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

// Runs the message loop for a while.
void pumpFor (int milliseconds);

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
