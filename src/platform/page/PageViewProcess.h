#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace vesk
{
// The web view's process, started before the view and watched from the message thread without
// waiting on it: the framework's view blocks its thread until its process reports its window,
// for good when that process hangs. Once this process has reported its window, a view given
// handOverArgument() embeds it at once through a relay child.
class PageViewProcess : private juce::Timer
{
public:
    // Called on the message thread: true once the process has reported its window, or false with
    // the reason when it ended before that or did not within the time given (it is then ended).
    using Done = std::function<void (bool started, const juce::String& error)>;

    PageViewProcess() = default;
    // Ends the process unless it has ended already.
    ~PageViewProcess() override;

    // Starts a process, ending the one before. Message thread only.
    void start (int timeoutMs, Done done);

    // The argument for the view's child, which relays to this process. The pipes it names stay
    // open to new children until handedOver() closes this side of them.
    juce::String handOverArgument();
    void handedOver();

private:
    void timerCallback() override;
    void finish (bool started, const juce::String& error);
    void closePipes();
    void end();

    int pid = -1;
    int commandFd = -1; // write end of the process's commands
    int eventFd = -1;   // read end of its events, the first of which is its window
    double deadlineMs = 0.0;
    int timeoutMs = 0;
    Done done;

    JUCE_DECLARE_NON_COPYABLE (PageViewProcess)
};
} // namespace vesk
