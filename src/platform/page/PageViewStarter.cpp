#include "platform/page/PageViewStarter.h"

namespace vesk
{
PageViewStarter::~PageViewStarter()
{
    *alive = false;
    stop();
}

void PageViewStarter::stop()
{
    if (cancelled != nullptr)
        *cancelled = true;
    if (thread.joinable())
        thread.join();
    // A view made but not yet handed over goes now, while the display it is embedded in lives.
    if (made != nullptr)
        made->reset();
}

// The framework keeps one list of its embedded windows, which the message thread reads for every
// display event, and the view made on the thread appends to it. A new keeper is appended before
// the old one goes, so the slot after the list's end holds a live entry and the list's storage
// is never moved: a read while the view is appended meets a valid entry.
void PageViewStarter::keepEmbeddedWindowListSafe()
{
    if (keeper == nullptr)
        keeper = std::make_unique<juce::XEmbedComponent> (false, false);
    auto next = std::make_unique<juce::XEmbedComponent> (false, false);
    keeper = std::move (next);
}

void PageViewStarter::start (const juce::String& origin, const juce::String& ticketUrl, int timeoutMs, Done done)
{
    stop();
    keepEmbeddedWindowListSafe();
    cancelled = std::make_shared<std::atomic<bool>> (false);
    made = std::make_shared<std::unique_ptr<PageView>>();
    thread = std::thread (
        [origin, ticketUrl, timeoutMs, done = std::move (done), stopped = cancelled, view = made, living = alive]
        {
            juce::String error;
            *view = PageView::create (origin, ticketUrl, timeoutMs, *stopped, error);
            juce::MessageManager::callAsync (
                [view, error, done, living]
                {
                    if (*living)
                        done (std::move (*view), error);
                });
        });
}
} // namespace vesk
