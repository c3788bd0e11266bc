/*
 * Connects the page server's I/O-thread callbacks to host handlers on the message thread. Frames
 * are parsed into PageCalls where they arrive and posted with callAsync. Calls queue in heldCalls
 * and are answered one at a time; an async function holds the queue until its reply comes, so
 * replies go out in arrival order. A done callback is run for each frame, even when nothing can
 * answer it. The shared alive flag lets posted work that runs after destruction do nothing beyond
 * done. Pushes are built as JSON frames sized from the hook's previous frame, and start writes a
 * single-use ticket URL to a private file.
 */
#include "platform/page/PageBridge.h"

#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/page/PageFrame.h"
#include "platform/page/PageServer.h"
#include "platform/text/JsonWriter.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <juce_events/juce_events.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk
{
namespace
{
juce::String fromStd (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// The reply is left open so an error or value can be appended before the closing brace: 42.0 gives
// {"result":42.
std::string resultHead (double number)
{
    return "{\"result\":" + std::to_string (static_cast<juce::int64> (number));
}

// Writes text to a fresh file beside target, mode 0600, then moves it over target in one step.
bool writePrivateFile (const juce::File& target, const juce::String& text)
{
    // The pid in the name, as in "url.tmp-1234", keeps processes from sharing a temp file.
    const auto temp = target.getSiblingFile (target.getFileName() + ".tmp-" + juce::String (::getpid()));
    const auto tempPath = temp.getFullPathName();
    ::unlink (tempPath.toRawUTF8());
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a
    // link.
    const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto* bytes = text.toRawUTF8();
    auto remaining = std::strlen (bytes);
    // Sets exactly 0600, whatever the umask applied at creation.
    bool ok = ::fchmod (fd, 0600) == 0;
    while (ok && remaining > 0)
    {
        const auto written = ::write (fd, bytes, remaining);
        // A write interrupted by a signal is retried.
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin.
        ok = written > 0;
        if (ok)
        {
            bytes += written;
            remaining -= static_cast<size_t> (written);
        }
    }
    // A failing close also fails the whole write.
    ok = (::close (fd) == 0) && ok;
    // Readers see the old file or the new one, never a half-written file.
    if (ok && ::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    ::unlink (tempPath.toRawUTF8());
    return false;
}
} // namespace

PageBridge::PageBridge() : alive (std::make_shared<std::atomic<bool>> (true))
{
    PageServer::Handlers handlers;
    handlers.trace = [] (std::string line) { vesk::trace (fromStd (line)); };
    // Frames are read here, on the I/O thread; only the call itself runs on the message thread.
    handlers.frame = [this, flag = alive] (std::uint64_t connection, std::string text, PageServer::FrameDone done)
    {
        const bool posted = juce::MessageManager::callAsync (
            [this, flag, connection, call = readPageCall (text), done]
            {
                // The bridge may be destroyed before this runs; then the frame is only released.
                if (flag->load())
                    callReceived (connection, call, done);
                else
                    done();
            });
        // When the post fails, the frame is released at once rather than left held.
        if (! posted)
            done();
    };
    handlers.resource = [this, flag = alive] (std::string target, PageServer::Responder respond)
    {
        const auto path = fromStd (target);
        const bool posted = juce::MessageManager::callAsync (
            [this, flag, path, respond]
            {
                // Without a handler, or after destruction, the answer is no resource, which the
                // server turns into a 404.
                if (! flag->load() || ! resources)
                {
                    respond (std::nullopt);
                    return;
                }
                auto resource = resources (path);
                if (! resource)
                {
                    respond (std::nullopt);
                    return;
                }
                respond (PageServer::Resource{
                    std::string (static_cast<const char*> (resource->data.getData()), resource->data.getSize()),
                    resource->mimeType.toStdString()});
            });
        if (! posted)
            respond (std::nullopt);
    };
    server = std::make_unique<PageServer> (std::move (handlers));
}

PageBridge::~PageBridge()
{
    // The flag is cleared first, so anything posted and not yet run leaves this object alone.
    alive->store (false);
    server->stop();
}

void PageBridge::setAsyncFunction (const juce::String& name, AsyncFunction function)
{
    // A later function with the same name replaces the earlier one.
    asyncFunctions[name] = std::move (function);
}

void PageBridge::setFunction (const juce::String& name, Function function)
{
    functions[name] = std::move (function);
}

void PageBridge::setResourceHandler (ResourceHandler handler)
{
    resources = std::move (handler);
}

bool PageBridge::start (juce::String& error)
{
    std::string why;
    if (! server->start (why))
    {
        error = fromStd (why);
        vesk::trace ("bridge: " + error);
        return false;
    }
    vesk::trace ("bridge: listening on " + getOrigin());
    // The URL file is written only once the server listens, so its port is real.
    writeUrlFile();
    return true;
}

void PageBridge::stop()
{
    server->stop();
}

bool PageBridge::isRunning() const
{
    return server->isRunning();
}

int PageBridge::getPort() const
{
    return server->port();
}

juce::String PageBridge::getOrigin() const
{
    return fromStd (server->origin());
}

juce::String PageBridge::makeTicketUrl()
{
    if (! server->isRunning())
        return {};
    const auto ticket = server->issueTicket();
    // No ticket gives no URL, so writeUrlFile writes nothing.
    return ticket.empty() ? juce::String() : fromStd (server->ticketUrl (ticket));
}

bool PageBridge::push (const juce::String& hook, const std::vector<juce::var>& args)
{
    return pushWritten (hook,
                        [&args] (std::string& frame)
                        {
                            // Arguments are joined by commas inside the "args" list that
                            // startFrame opened.
                            for (size_t i = 0; i < args.size(); ++i)
                            {
                                if (i > 0)
                                    frame += ',';
                                appendPageJson (frame, args[i]);
                            }
                        });
}

bool PageBridge::pushWritten (const juce::String& hook, const std::function<void (std::string& frame)>& writeArgs)
{
    if (! pushHooks().contains (hook))
        return false;
    // Room for what this hook sent last time: growing a large frame step by step costs more
    // than writing it.
    const auto lastBytes = lastFrameBytes[hook];
    // A spare buffer is taken only for frames that were large last time.
    auto frame = lastBytes >= PageServer::spareBufferBytes ? server->takeSpareBuffer() : std::string();
    // Headroom of an eighth plus 64 bytes: 8000 bytes last time reserves 9064.
    frame.reserve (lastBytes + lastBytes / 8 + 64);
    frame += startFrame (hook);
    writeArgs (frame);
    return pushFrame (hook, std::move (frame));
}

std::string PageBridge::startFrame (const juce::String& hook)
{
    // Example: {"push":"veskMenu","args":[ which pushFrame closes with ]}.
    std::string frame = "{\"push\":";
    appendPageJson (frame, hook);
    frame += ",\"args\":[";
    return frame;
}

bool PageBridge::pushFrame (const juce::String& hook, std::string frame)
{
    // Checked again because pushFrame may be called directly with a frame built elsewhere.
    if (! pushHooks().contains (hook))
        return false;
    frame += "]}";
    // Recorded so the next push to this hook can reserve its size.
    lastFrameBytes[hook] = frame.size();
    // A newer transport or document state makes an unsent older one stale.
    const bool stateOnly = hook == "veskTransport" || hook == "veskDocumentChanged";
    // Latest-wins frames are keyed by hook name; other pushes carry an empty key.
    return server->send (0, std::move (frame), stateOnly ? Delivery::latestWins : Delivery::push,
                         stateOnly ? hook.toStdString() : std::string());
}

bool PageBridge::isPageConnected() const
{
    return server->currentConnection() != 0;
}

const juce::StringArray& PageBridge::pushHooks()
{
    static const juce::StringArray hooks{"veskTransport", "veskDocumentChanged", "veskEvent", "veskMenu",
                                         "veskDropHint"};
    return hooks;
}

void PageBridge::setTicketLifetimeMs (int milliseconds)
{
    server->setTicketLifetimeMs (milliseconds);
}

struct PageBridge::HeldCall
{
    std::uint64_t connection;
    PageCall call;
    std::function<void()> done;
};

void PageBridge::callReceived (std::uint64_t connection, const PageCall& call, std::function<void()> done)
{
    // A held call keeps its frame unhandled, so the server stops reading while many wait.
    heldCalls.push_back ({connection, call, std::move (done)});
    releaseHeldCalls();
}

void PageBridge::releaseHeldCalls()
{
    // answering stops re-entry: an async reply given at once calls back into this loop from inside
    // answer.
    while (! awaitingResult && ! answering && ! heldCalls.empty())
    {
        auto next = std::move (heldCalls.front());
        heldCalls.pop_front();
        answering = true;
        answer (next.connection, next.call, std::move (next.done));
        answering = false;
    }
}

void PageBridge::answer (std::uint64_t connection, const PageCall& call, std::function<void()> done)
{
    // The reply head exists only when the frame yielded a call number to answer.
    auto reply = call.canAnswer() ? resultHead (call.number) : std::string();
    if (! call.ok())
    {
        // A refused frame that names its call still settles the page's promise.
        vesk::trace ("bridge: bad frame from the page: " + call.error);
        if (call.canAnswer())
        {
            reply += ",\"error\":";
            appendPageJson (reply, call.error);
            server->send (connection, reply + "}", Delivery::reply);
        }
        done();
        return;
    }

    // An async function wins over a plain one of the same name. count is checked first so that
    // operator[] does not insert an empty entry.
    if (asyncFunctions.count (call.function) > 0 && asyncFunctions[call.function])
    {
        answerLater (connection, call, std::move (reply), std::move (done));
        return;
    }
    const auto found = functions.find (call.function);
    if (found == functions.end() || ! found->second)
    {
        reply += ",\"error\":";
        appendPageJson (reply, "unknown function: " + call.function);
    }
    else
    {
        // Missing args (void) become an empty list.
        const juce::Array<juce::var> list = call.args.isArray() ? *call.args.getArray() : juce::Array<juce::var>();
        reply += ",\"value\":";
        appendPageJson (reply, found->second (list));
    }
    // The reply is sent before done, so it goes out before the next frame is read.
    server->send (connection, reply + "}", Delivery::reply);
    done();
}

void PageBridge::answerLater (std::uint64_t connection, const PageCall& call, std::string reply,
                              std::function<void()> done)
{
    // Holds the queue until the reply comes.
    awaitingResult = true;
    // Shared by copies of the reply, so only the first call counts and later ones return.
    auto once = std::make_shared<bool> (false);
    const juce::Array<juce::var> list = call.args.isArray() ? *call.args.getArray() : juce::Array<juce::var>();
    asyncFunctions[call.function](
        list,
        [this, flag = alive, connection, reply = std::move (reply), done = std::move (done),
         once] (const juce::var& result) mutable
        {
            if (std::exchange (*once, true))
                return;
            // Once the bridge is gone nothing is sent, but the frame is still released.
            if (flag->load())
            {
                reply += ",\"value\":";
                appendPageJson (reply, result);
                server->send (connection, reply + "}", Delivery::reply);
                awaitingResult = false;
            }
            done();
            if (flag->load())
                releaseHeldCalls(); // does nothing when the result came at once: the loop goes on
        });
}

void PageBridge::writeUrlFile()
{
    // An unset or empty variable means no URL file.
    const auto name = juce::SystemStats::getEnvironmentVariable (urlFileVariable, {});
    if (name.isEmpty())
        return;
    const auto file = absolutePathFromOutside (name);
    if (! file)
    {
        vesk::trace ("bridge: " + juce::String (urlFileVariable) + " is not an absolute path");
        return;
    }
    const auto url = makeTicketUrl();
    if (url.isEmpty() || ! writePrivateFile (*file, url))
        vesk::trace ("bridge: cannot write the page URL file " + file->getFullPathName());
}
} // namespace vesk
