#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace vesk
{
// The embedded view of the page: enters once through its ticket URL when it first sits in a
// native window, refuses to leave the page's origin and keeps the page loaded while hidden.
class PageView : public juce::WebBrowserComponent
{
public:
    // With a hand-over argument (PageViewProcess), the view embeds that process instead of
    // starting one of its own.
    PageView (const juce::String& origin, const juce::String& ticketUrl, const juce::String& handOver = {});

    // Makes a view whose process has started; null with the reason when it has not. A process
    // that does not answer within timeoutMs is ended, so that the caller is held no longer.
    static std::unique_ptr<PageView> create (const juce::String& origin, const juce::String& ticketUrl,
                                             const juce::String& handOver, int timeoutMs, juce::String& error);

    bool pageAboutToLoad (const juce::String& newURL) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;
    void parentHierarchyChanged() override;

    // Sends the view to the ticket URL unless it has been sent already.
    void enter();

    // True when url is the origin itself or a path below it.
    static bool isInsideOrigin (const juce::String& url, const juce::String& origin);

private:
    juce::String origin;
    juce::String ticketUrl;
    bool entered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageView)
};
} // namespace vesk
