#include "platform/page/PageView.h"

#include "platform/Trace.h"
#include "platform/page/WebViewChild.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace vesk
{
// The framework passes its one free argument, the user agent, to the view's child: a hand-over
// there makes that child a relay.
PageView::PageView (const juce::String& originIn, const juce::String& ticketUrlIn, const juce::String& handOver)
    : juce::WebBrowserComponent (
        juce::WebBrowserComponent::Options().withKeepPageLoadedWhenBrowserIsHidden().withUserAgent (handOver)),
      origin (originIn), ticketUrl (ticketUrlIn)
{
}

// The framework waits, on this thread, for the new process (or relay) to report its window; a
// process that hangs would hold it for good, so a watchdog ends it after the time given.
std::unique_ptr<PageView> PageView::create (const juce::String& origin, const juce::String& ticketUrl,
                                            const juce::String& handOver, int timeoutMs, juce::String& error)
{
    const auto before = webViewChildren();
    juce::WaitableEvent made;
    std::atomic<bool> ended{false};
    std::thread watchdog (
        [&]
        {
            if (made.wait (timeoutMs))
                return;
            for (const auto pid : webViewChildren())
                if (std::find (before.begin(), before.end(), pid) == before.end())
                {
                    ::kill (pid, SIGKILL);
                    ended = true;
                }
        });
    auto view = std::make_unique<PageView> (origin, ticketUrl, handOver);
    made.signal();
    watchdog.join();
    // A started view holds the embedded window of its process.
    if (view->getNumChildComponents() > 0)
        return view;
    error = ended ? "its process did not answer within " + juce::String (timeoutMs / 1000) + " s"
                  : juce::String ("its process did not start");
    return nullptr;
}

bool PageView::pageAboutToLoad (const juce::String& newURL)
{
    // The view starts on an empty page of its own before it is sent to the ticket URL.
    if (isInsideOrigin (newURL, origin) || newURL == "about:blank")
        return true;
    vesk::trace ("bridge: view refused to leave the page");
    return false;
}

void PageView::newWindowAttemptingToLoad (const juce::String&)
{
    vesk::trace ("bridge: view refused a new window");
}

void PageView::parentHierarchyChanged()
{
    juce::WebBrowserComponent::parentHierarchyChanged();
    if (getPeer() != nullptr)
        enter();
}

void PageView::enter()
{
    if (entered || ticketUrl.isEmpty())
        return;
    entered = true;
    goToURL (ticketUrl);
}

bool PageView::isInsideOrigin (const juce::String& url, const juce::String& originIn)
{
    if (originIn.isEmpty())
        return false;
    return url == originIn || url.startsWith (originIn + "/");
}
} // namespace vesk
