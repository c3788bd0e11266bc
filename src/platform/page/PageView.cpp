#include "platform/page/PageView.h"

#include "platform/Trace.h"

namespace vesk
{
PageView::PageView (const juce::String& originIn, const juce::String& ticketUrlIn)
    : juce::WebBrowserComponent (juce::WebBrowserComponent::Options().withKeepPageLoadedWhenBrowserIsHidden()),
      origin (originIn), ticketUrl (ticketUrlIn)
{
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
