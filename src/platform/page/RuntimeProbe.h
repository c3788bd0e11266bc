#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// The web view's runtime library, loaded by name from the system's library path.
inline constexpr const char* webViewRuntimeLibrary = "libwebkit2gtk-4.0.so.37";

// Page that tells users how to get the runtime.
inline constexpr const char* webViewRuntimeDownloadUrl = "https://webkitgtk.org/";

// True when the web view's runtime is missing. Writes the reason on every path but a failed
// version query, which leaves it as it was.
bool probeWebView2Runtime (juce::String& reason);

// The same check against a given library (tests use small fake ones).
bool probeWebView2Runtime (const juce::String& libraryName, juce::String& reason);

// The warning shown when the runtime is missing: three paragraphs, then the reason.
juce::String runtimeMissingMessage (const juce::String& reason);
inline constexpr const char* runtimeMissingTitle = "VESK needs the WebKitGTK runtime";
} // namespace vesk
