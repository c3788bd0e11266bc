#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <juce_core/juce_core.h>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vesk
{
class PageServer;
struct PageCall;

// The host's side of the page bridge: the page's native functions, pushes to its hooks and the
// resources it loads, carried over the loopback server. Knows nothing of what it carries.
// Create, configure and use it on the message thread; every handler runs there.
class PageBridge
{
public:
    // A native function: receives the page's arguments (their count kept), returns its result.
    using Function = std::function<juce::var (const juce::Array<juce::var>& args)>;
    // A native function whose result may come later: it calls reply once, on the message thread.
    // Calls that arrive meanwhile wait, so that the page's calls still resolve in order.
    using Reply = std::function<void (const juce::var& result)>;
    using AsyncFunction = std::function<void (const juce::Array<juce::var>& args, Reply reply)>;

    struct Resource
    {
        juce::MemoryBlock data;
        juce::String mimeType;
    };

    // Receives the request path with its query ("/index.html?x=1"); no resource means 404.
    using ResourceHandler = std::function<std::optional<Resource> (const juce::String& path)>;

    PageBridge();
    ~PageBridge(); // stops the server before anything else goes

    // Handlers for "veskCommand", "veskGetDocument" and "veskGetCommands" (or any other name the
    // page calls); set them before start.
    void setFunction (const juce::String& name, Function function);
    void setAsyncFunction (const juce::String& name, AsyncFunction function);
    void setResourceHandler (ResourceHandler handler);

    // Listens on 127.0.0.1 and, when VESK_PAGE_URL_FILE names a file, writes a ticket URL there.
    bool start (juce::String& error);

    // Safe at any moment; later pushes and calls do nothing.
    void stop();

    bool isRunning() const;
    int getPort() const;
    juce::String getOrigin() const;

    // A fresh single-use ticket URL ("http://127.0.0.1:<port>/__vesk/enter?ticket=..."), valid
    // for 60 s; empty when the server is not running.
    juce::String makeTicketUrl();

    // Calls window[hook](...args) in the page when it defines that hook. hook is one of
    // pushHooks(); a "veskTransport" or "veskDocumentChanged" push replaces one of its hook still
    // waiting for the socket (latest wins), every other push is delivered. Returns false when no
    // page is connected or hook is unknown.
    // (A std::vector, because a braced list of mixed values, {"name", 1}, would pick a pointer
    // constructor of juce::Array.)
    bool push (const juce::String& hook, const std::vector<juce::var>& args = {});
    // The same with the arguments written by the caller (each as appendPageJson writes it, joined
    // by commas) onto the end of the frame, for callers that keep parts of a large argument written
    // from one push to the next.
    bool pushWritten (const juce::String& hook, const std::function<void (std::string& frame)>& writeArgs);
    // A frame written elsewhere (on a worker, say): startFrame gives its start, the caller appends
    // the arguments, and pushFrame ends and sends it without copying it.
    static std::string startFrame (const juce::String& hook);
    bool pushFrame (const juce::String& hook, std::string frame);

    bool isPageConnected() const;

    static const juce::StringArray& pushHooks();

    // The environment variable naming the ticket URL file.
    static constexpr const char* urlFileVariable = "VESK_PAGE_URL_FILE";

    // Tests only: how long tickets stay valid.
    void setTicketLifetimeMs (int milliseconds);

private:
    struct HeldCall;
    void callReceived (std::uint64_t connection, const PageCall& call, std::function<void()> done);
    void answer (std::uint64_t connection, const PageCall& call, std::function<void()> done);
    void answerLater (std::uint64_t connection, const PageCall& call, std::string reply, std::function<void()> done);
    void releaseHeldCalls();
    void writeUrlFile();

    std::shared_ptr<std::atomic<bool>> alive;
    std::map<juce::String, Function> functions;
    std::map<juce::String, AsyncFunction> asyncFunctions;
    std::deque<HeldCall> heldCalls; // arrived while a later result was awaited
    bool awaitingResult = false;
    bool answering = false;
    ResourceHandler resources;
    std::map<juce::String, size_t> lastFrameBytes; // by push hook
    std::unique_ptr<PageServer> server;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageBridge)
};
} // namespace vesk
