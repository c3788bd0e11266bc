#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <juce_core/juce_core.h>
#include <thread>

namespace juce
{
// The framework's own step of its message loop (its public loops are compiled out here).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vesk::test
{
// The private folder made for this test process (HOME points here).
juce::File testHome();

// What DISPLAY holds in a test process started without one: a name no X server answers to, so
// that the framework's fallback to ":0.0" never reaches a display the test did not start.
constexpr const char* noDisplayName = ":vesk-no-display";

// Whether the process was started on a display (a virtual one of its own, in the suite).
bool haveDisplay();

// A fresh folder inside the test's home.
juce::File makeTempFolder (const juce::String& name);

// Runs the message loop on this thread for a while, or until the condition holds; true when it held.
bool runMessageLoop (int milliseconds, const std::function<bool()>& until = {});

// Runs the message loop until the condition holds; false when the time ran out first.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

// Runs the message loop for a while.
void pumpFor (int milliseconds);

// Handles the messages already posted, and those they post, until none is left.
void dispatchPending();

// Runs blocking work on another thread while this thread dispatches messages, so that handlers
// posted to the message thread can run; gives the work 30 s before waiting on it plainly.
template <typename Work> auto whilePumping (Work work) -> decltype (work())
{
    auto future = std::async (std::launch::async, std::move (work));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (future.wait_for (std::chrono::seconds (0)) != std::future_status::ready
           && std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return future.get();
}

// The keys of a JSON object, in order.
juce::StringArray keysOf (const juce::var& object);

// Whether every number in a JSON value is finite and no value is null, at any depth.
bool onlyFiniteNumbers (const juce::var& value);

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

// Runs the message loop until the capture holds this many lines that start with the text; false
// when the time ran out first.
bool pumpUntilTraced (const TraceCapture& capture, const juce::String& start, int count = 1, int timeoutMs = 10000);
} // namespace vesk::test
