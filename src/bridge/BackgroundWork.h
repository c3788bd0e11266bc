#pragma once

#include "bridge/ProgressEvents.h"

#include <atomic>
#include <functional>
#include <juce_events/juce_events.h>
#include <memory>

namespace vesk
{
// Tells the page that a task is still running, every 100 ms once it has run a second (fraction
// unknown), and that it ended when it goes. Message thread.
class ProgressTicker : private juce::Timer
{
public:
    ProgressTicker (const juce::String& taskId, juce::String label, ProgressEvents::Send send);
    ~ProgressTicker() override;

private:
    void timerCallback() override;

    juce::String label;
    ProgressEvents events;
};

// Runs work on the pool, then finish on the message thread, unless alive is false by then. The work
// may touch only what it was given (copies, files); an exception out of it ends it early. The
// progress, when given, ends just before the finish, on the message thread.
void runInBackground (juce::ThreadPool& pool, std::shared_ptr<std::atomic<bool>> alive, std::function<void()> work,
                      std::function<void()> finish, std::unique_ptr<ProgressTicker> progress = {});
} // namespace vesk
