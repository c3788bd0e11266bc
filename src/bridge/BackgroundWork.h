#pragma once

#include "bridge/ProgressEvents.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <juce_events/juce_events.h>
#include <memory>
#include <optional>

namespace vesk
{
// The share of a task done so far: set on its worker, read on the message thread; unknown until set.
class ProgressShare
{
public:
    void set (double fraction) { value.store (std::clamp (fraction, 0.0, 1.0)); }
    void setUnknown() { value.store (-1.0); }
    std::optional<double> get() const
    {
        const auto fraction = value.load();
        return fraction < 0.0 ? std::nullopt : std::optional<double> (fraction);
    }
    // What a worker's callback sets: the fraction mapped onto [from, to] of the whole task.
    std::function<void (double)> part (double from = 0.0, double to = 1.0)
    {
        return [this, from, to] (double fraction) { set (from + (to - from) * fraction); };
    }

private:
    std::atomic<double> value{-1.0};
};

// Tells the page that a task is still running, every 100 ms once it has run a second (with the
// share's fraction, or none while that is unknown), and that it ended when it goes. Message thread.
class ProgressTicker : private juce::Timer
{
public:
    ProgressTicker (const juce::String& taskId, juce::String label, ProgressEvents::Send send,
                    std::shared_ptr<const ProgressShare> share = {});
    ~ProgressTicker() override;

private:
    void timerCallback() override;

    juce::String label;
    ProgressEvents events;
    std::shared_ptr<const ProgressShare> share;
};

// Runs work on the pool, then finish on the message thread, unless alive is false by then. The work
// may touch only what it was given (copies, files); an exception out of it ends it early. The
// progress, when given, ends just before the finish, on the message thread.
void runInBackground (juce::ThreadPool& pool, std::shared_ptr<std::atomic<bool>> alive, std::function<void()> work,
                      std::function<void()> finish, std::unique_ptr<ProgressTicker> progress = {});
} // namespace vesk
