/*
 * Checks whether the web view's runtime library loads and answers its version query, returning
 * true for "missing" together with a reason, and builds the message shown in that case. The
 * environment switch forces the "missing" answer without touching the library.
 */
#include "platform/page/RuntimeProbe.h"

#include <dlfcn.h>

namespace vesk
{
namespace
{
using VersionQuery = unsigned int (*)();
} // namespace

bool probeWebView2Runtime (juce::String& reason)
{
    return probeWebView2Runtime (webViewRuntimeLibrary, reason);
}

bool probeWebView2Runtime (const juce::String& libraryName, juce::String& reason)
{
    if (juce::SystemStats::getEnvironmentVariable ("VESK_SIMULATE_NO_WEBVIEW2", {}).isNotEmpty())
    {
        reason = "Simulated (VESK_SIMULATE_NO_WEBVIEW2 is set).";
        return true;
    }

    // Only the file name of an absolute path appears in the reason, so /opt/x/libfoo.so is shown
    // as libfoo.so.
    const auto shownName =
        juce::File::isAbsolutePath (libraryName) ? juce::File (libraryName).getFileName() : libraryName;
    juce::DynamicLibrary library;
    if (! library.open (libraryName))
    {
        reason = shownName + " could not be loaded.";
        return true;
    }
    // The runtime starts threads of its own when loaded; unloading it under them would crash,
    // so it stays mapped whatever close() does.
    ::dlopen (libraryName.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);

    auto major = reinterpret_cast<VersionQuery> (library.getFunction ("webkit_get_major_version"));
    auto minor = reinterpret_cast<VersionQuery> (library.getFunction ("webkit_get_minor_version"));
    auto micro = reinterpret_cast<VersionQuery> (library.getFunction ("webkit_get_micro_version"));
    if (major == nullptr || minor == nullptr || micro == nullptr)
    {
        library.close();
        reason = shownName + " is present but does not export the version query.";
        return true;
    }

    // No release has major version 0: that answer means the query failed.
    const auto majorVersion = major();
    if (majorVersion == 0)
    {
        library.close();
        return true;
    }

    // minor() and micro() are called only once major() has answered nonzero.
    reason = "WebKitGTK runtime " + juce::String (majorVersion) + "." + juce::String (minor()) + "."
             + juce::String (micro());
    library.close();
    return false;
}

juce::String runtimeMissingMessage (const juce::String& reason)
{
    // The reason follows the fixed paragraphs after a blank line, so an empty reason leaves the
    // text ending in two line breaks.
    return juce::String ("VESK draws its interface using the WebKitGTK runtime, and it is not installed on this "
                         "computer. Without it VESK opens an empty window.\n\n")
           + "It is a free component and most Linux systems already have it.\n\n"
           + "Press OK to open the download page, install it, then start VESK again.\n\n" + reason;
}
} // namespace vesk
