#pragma once

#include "platform/page/PageView.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vesk
{
// Makes the page's view on a thread of its own: the framework waits for the view's process to
// report its window, and a process that hangs must not hold the message thread meanwhile.
class PageViewStarter
{
public:
    // Called on the message thread with the view, or null and the reason.
    using Done = std::function<void (std::unique_ptr<PageView> view, const juce::String& error)>;

    PageViewStarter() = default;
    // Ends a view process that is still starting and waits for the thread.
    ~PageViewStarter();

    // Starts one attempt; done is not called after this starter is gone. Message thread only.
    void start (const juce::String& origin, const juce::String& ticketUrl, int timeoutMs, Done done);

private:
    void stop();
    void keepEmbeddedWindowListSafe();

    std::unique_ptr<juce::XEmbedComponent> keeper;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<std::unique_ptr<PageView>> made; // by the thread, until handed over
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (PageViewStarter)
};
} // namespace vesk
