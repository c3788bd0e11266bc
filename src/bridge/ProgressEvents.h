#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <optional>

namespace vesk
{
// The page's "progress" events for one task that may run long: nothing for its first second, then
// {"id", "label", "fraction"} at most every 100 ms (fraction null when unknown), and {"id",
// "done": true} at the end when any progress was sent. Times come from the clock given.
class ProgressEvents
{
public:
    using Send = std::function<void (const juce::var& payload)>;
    using Clock = std::function<double()>; // milliseconds

    ProgressEvents (juce::String taskId, Send send, Clock clock = &juce::Time::getMillisecondCounterHiRes);
    ~ProgressEvents() { finish(); }

    ProgressEvents (const ProgressEvents&) = delete;
    ProgressEvents& operator= (const ProgressEvents&) = delete;

    void update (const juce::String& label, std::optional<double> fraction);
    // Sends "done" once, when progress was shown.
    void finish();

    static constexpr double quietMs = 1000.0;
    static constexpr double intervalMs = 100.0;

private:
    juce::String id;
    Send send;
    Clock clock;
    double started;
    std::optional<double> lastSent;
    bool finished = false;
};
} // namespace vesk
