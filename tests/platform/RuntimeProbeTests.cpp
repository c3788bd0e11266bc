/*
 * Tests probeWebView2Runtime, which returns true when the web view runtime is missing and sets a
 * reason text. It is run against the libraries at the FAKE_RUNTIME_ paths: one with no version
 * query, one whose query fails and one that reports 2.42.7. SimulationVariable sets or clears
 * VESK_SIMULATE_NO_WEBVIEW2 for one scope and clears it in its destructor, so no case leaves the
 * variable behind for the next.
 */
#include "platform/page/RuntimeProbe.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace
{
struct ProbeCase
{
    const char* name;
    juce::String library;
    bool missing;
    juce::String reason;
};

class SimulationVariable
{
public:
    explicit SimulationVariable (const char* value)
    {
        if (value == nullptr)
            ::unsetenv ("VESK_SIMULATE_NO_WEBVIEW2");
        else
            ::setenv ("VESK_SIMULATE_NO_WEBVIEW2", value, 1);
    }
    ~SimulationVariable() { ::unsetenv ("VESK_SIMULATE_NO_WEBVIEW2"); }
};
} // namespace

TEST (RuntimeProbe, LoaderBranches)
{
    const SimulationVariable unset (nullptr);
    const ProbeCase cases[] = {
        {"missing library", "/nonexistent/libwebkit2gtk-4.0.so.37", true,
         "libwebkit2gtk-4.0.so.37 could not be loaded."},
        {"missing export", FAKE_RUNTIME_NOQUERY, true,
         juce::File (FAKE_RUNTIME_NOQUERY).getFileName() + " is present but does not export the version query."},
        {"failing query leaves the reason", FAKE_RUNTIME_FAILING, true, "untouched"},
        {"a version", FAKE_RUNTIME_OK, false, "WebKitGTK runtime 2.42.7"},
    };
    for (const auto& c : cases)
    {
        // reason starts as "untouched" so the failing-query case can show that the probe reports
        // missing yet leaves the reason as it was.
        juce::String reason = "untouched";
        EXPECT_EQ (vesk::probeWebView2Runtime (c.library, reason), c.missing) << c.name;
        EXPECT_EQ (reason, c.reason) << c.name;
    }
}

TEST (RuntimeProbe, SimulationVariable)
{
    {
        const SimulationVariable set ("yes");
        juce::String reason;
        EXPECT_TRUE (vesk::probeWebView2Runtime (FAKE_RUNTIME_OK, reason));
        EXPECT_EQ (reason, "Simulated (VESK_SIMULATE_NO_WEBVIEW2 is set).");
    }
    {
        // An empty value does not count as set, so the real probe runs and finds the runtime.
        const SimulationVariable empty ("");
        juce::String reason;
        EXPECT_FALSE (vesk::probeWebView2Runtime (FAKE_RUNTIME_OK, reason));
        EXPECT_EQ (reason, "WebKitGTK runtime 2.42.7");
    }
}

TEST (RuntimeProbe, MessageEndsWithTheReason)
{
    const auto message = vesk::runtimeMissingMessage ("Simulated (VESK_SIMULATE_NO_WEBVIEW2 is set).");
    EXPECT_TRUE (message.startsWith ("VESK draws its interface using the WebKitGTK runtime"));
    EXPECT_TRUE (message.endsWith ("again.\n\nSimulated (VESK_SIMULATE_NO_WEBVIEW2 is set)."));
    EXPECT_EQ (juce::StringArray::fromTokens (message, "\n", {}).size(), 7);
}
