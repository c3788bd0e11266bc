// A small application around the page bridge for the browser tests: it serves a test page,
// answers the three page functions and pushes every hook on request. With VESK_TEST_VIEW=1 it
// shows the page in the embedded view; VESK_TEST_LOADED_FILE names a file it creates once the
// page has called in.

#include "platform/page/PageBridge.h"
#include "platform/page/PageView.h"
#include "platform/page/WebViewChild.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The shim is loaded before test.js, so window.veskCommand exists when test.js runs.
const char* indexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>VESK page test</title>
<link rel="stylesheet" href="/test.css">
<script src="/__vesk/bridge.js"></script>
<script src="/test.js"></script>
</head><body><div id="banner">VESK page test</div></body></html>
)";

const char* testCss = "html, body { margin: 0; height: 100%; background: #12ab34; color: #ffffff; }\n"
                      "#banner { font: 40px sans-serif; padding: 20px; }\n";

// Each hook records its arguments in window.received for the browser test to read. The early call
// is made before the socket opens, and once it resolves it calls "loaded", which writes the marker
// file.
const char* testJs = R"(window.received = [];
["veskTransport", "veskDocumentChanged", "veskEvent", "veskMenu", "veskDropHint"].forEach(function (hook) {
  window[hook] = function () { window.received.push({ hook: hook, args: Array.prototype.slice.call(arguments) }); };
});
// Made before the socket has opened: it must wait for it.
window.early = window.veskCommand("echo", "early");
window.early.then(function () { return window.veskCommand("loaded"); });
)";

// Builds a var holding a new DynamicObject; the var keeps it alive through reference counting.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

// The query is cut off before matching, so "/?x=1" serves the index page; any other path gives
// nullopt and the bridge decides the answer.
std::optional<vesk::PageBridge::Resource> resource (const juce::String& path)
{
    const auto cut = path.upToFirstOccurrenceOf ("?", false, false);
    const auto text = [] (const char* t, const char* mime) {
        return vesk::PageBridge::Resource{juce::MemoryBlock (t, std::strlen (t)), mime};
    };
    if (cut == "/")
        return text (indexHtml, "text/html; charset=utf-8");
    if (cut == "/test.js")
        return text (testJs, "text/javascript; charset=utf-8");
    // The favicon is answered with an empty body.
    if (cut == "/favicon.ico")
        return text ("", "image/x-icon");
    if (cut == "/test.css")
        return text (testCss, "text/css; charset=utf-8");
    return std::nullopt;
}

class ViewWindow : public juce::DocumentWindow
{
public:
    ViewWindow (const juce::String& origin, const juce::String& ticketUrl)
        : juce::DocumentWindow ("VESK page test", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        // setContentOwned(view, true) makes the window delete the view along with itself.
        auto* view = new vesk::PageView (origin, ticketUrl);
        view->setSize (800, 600);
        setContentOwned (view, true);
        centreWithSize (800, 600);
        setVisible (true);
    }
};
} // namespace

class PageTestHost : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "VeskPageTestHost"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        bridge = std::make_unique<vesk::PageBridge>();
        bridge->setResourceHandler (resource);
        bridge->setFunction ("veskCommand", [this] (const juce::Array<juce::var>& args) { return command (args); });
        bridge->setFunction ("veskGetDocument",
                             [] (const juce::Array<juce::var>&)
                             {
                                 // The note holds a newline, quotes and a control character, so
                                 // the page sees whether they survive the JSON escaping.
                                 return object (
                                     {{"name", "Untitled"},
                                      {"tempo", 128},
                                      {"note", juce::String ("line\nbreak \"q\" ") + juce::String::charToString (1)}});
                             });
        bridge->setFunction (
            "veskGetCommands",
            [] (const juce::Array<juce::var>&) {
                return juce::var (juce::Array<juce::var>{object ({{"name", "transport.play"}, {"label", "Play"}})});
            });
        juce::String error;
        // If start fails the error goes to stderr, the exit code is 1, and the host quits before
        // any window is made.
        if (! bridge->start (error))
        {
            std::fprintf (stderr, "page test host: %s\n", error.toRawUTF8());
            setApplicationReturnValue (1);
            quit();
            return;
        }
        // The view gets a ticket URL, so it can enter through the ticket route and get a session
        // cookie.
        if (juce::SystemStats::getEnvironmentVariable ("VESK_TEST_VIEW", {}) == "1")
            window = std::make_unique<ViewWindow> (bridge->getOrigin(), bridge->makeTicketUrl());
    }

    void shutdown() override
    {
        // The window's view points at the bridge's origin, so the window is destroyed first.
        window.reset();
        bridge.reset();
    }

private:
    juce::var command (const juce::Array<juce::var>& args)
    {
        // An empty argument list or an empty name is treated as echo.
        const auto name = args.isEmpty() ? juce::String() : args[0].toString();
        if (name == "echo" || name.isEmpty())
            return object ({{"count", args.size()}, {"args", juce::var (args)}});
        if (name == "loaded")
        {
            const auto marker = juce::SystemStats::getEnvironmentVariable ("VESK_TEST_LOADED_FILE", {});
            // Only an absolute path is written, so an unset variable does nothing.
            if (juce::File::isAbsolutePath (marker))
                juce::File (marker).replaceWithText ("loaded");
            return true;
        }
        if (name == "pushAll")
        {
            // One push for each hook that test.js installs.
            bridge->push ("veskTransport", {object ({{"playing", false}, {"seconds", 1.5}})});
            bridge->push ("veskDocumentChanged", {object ({{"revision", 3}})});
            bridge->push ("veskEvent", {"toast", "hi \"there\""});
            bridge->push ("veskMenu", {"panel", "history"});
            bridge->push ("veskDropHint", {true});
            return object ({{"ok", true}});
        }
        if (name == "flood") // many large pushes at once, for a page that has stopped reading
        {
            // args[1] is the number of pushes and args[2] the chunk length; the loop stops at the
            // first push that returns false.
            const auto chunk = juce::String::repeatedString ("x", static_cast<int> (args[2]));
            for (int i = 0; i < static_cast<int> (args[1]); ++i)
                if (! bridge->push ("veskEvent", {"flood", chunk}))
                    break;
            return object ({{"ok", true}});
        }
        if (name == "sleep")
        {
            // Blocks this call for args[1] milliseconds, holding its reply back.
            juce::Thread::sleep (static_cast<int> (args[1]));
            return "slept";
        }
        return object ({{"ok", false}, {"error", "unknown command: " + name}});
    }

    std::unique_ptr<vesk::PageBridge> bridge;
    std::unique_ptr<ViewWindow> window;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new PageTestHost();
}

int main (int argc, char* argv[])
{
    // Runs first, on the raw arguments, before any JUCE application object exists.
    vesk::tieWebViewChildToParent (argc, argv);
    // main is written here rather than by START_JUCE_APPLICATION, so the application factory is
    // set by hand.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
