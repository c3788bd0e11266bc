/*
 * Connects the page to the program through a PageServer. The page's frames are parsed as calls of
 * the form {call, fn, args}, run against the functions given to setFunction, and answered with
 * {result, value} or {result, error}. Resource requests go to the resource handler, and push sends
 * hook frames to the page. The server's handlers only post work to the message thread, and a
 * shared alive flag turns posts that run after destruction into no-ops.
 */
#include "platform/PageBridge.h"

#include "platform/Folders.h"
#include "platform/PageJson.h"
#include "platform/PageServer.h"
#include "platform/Trace.h"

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
constexpr double largestCallId = 9007199254740991.0; // 2^53 - 1: exact in a JavaScript number

juce::String fromStd (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// The call number of a frame, or a negative value when it is not a whole number in range.
double callNumber (const juce::var& value)
{
    // Example: 42 or 42.0 gives 42, while 3.5, -1, a string, or a value past 2^53 - 1 gives -1.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return -1.0;
    const auto number = static_cast<double> (value);
    if (! std::isfinite (number) || number < 0.0 || number > largestCallId || std::floor (number) != number)
        return -1.0;
    return number;
}

// Writes text to a fresh file beside target, mode 0600, then moves it over target in one step.
bool writePrivateFile (const juce::File& target, const juce::String& text)
{
    // The process id keeps the temporary name apart from other processes, and a stale file left
    // under this id is removed first.
    const auto temp = target.getSiblingFile (target.getFileName() + ".tmp-" + juce::String (::getpid()));
    const auto tempPath = temp.getFullPathName();
    ::unlink (tempPath.toRawUTF8());
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a link
    // placed at that name after the unlink.
    const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto* bytes = text.toRawUTF8();
    auto remaining = std::strlen (bytes);
    // The mode given to open is cut by the umask, so fchmod sets exactly 0600.
    bool ok = ::fchmod (fd, 0600) == 0;
    while (ok && remaining > 0)
    {
        const auto written = ::write (fd, bytes, remaining);
        if (written < 0 && errno == EINTR)
            continue;
        // A short write continues from where it stopped and an interrupted one is retried, but a
        // write of zero bytes ends the loop as a failure.
        ok = written > 0;
        if (ok)
        {
            bytes += written;
            remaining -= static_cast<size_t> (written);
        }
    }
    ok = (::close (fd) == 0) && ok;
    // rename within one folder replaces the target in one step, so a reader sees the old text or
    // the new text, never a part of it; on any failure the temporary file is removed.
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
    // Each post carries its own copy of the alive flag, so posts still queued after the destructor
    // has run see false and leave this alone.
    handlers.frame = [this, flag = alive] (std::uint64_t connection, std::string text)
    {
        const auto message = fromStd (text);
        juce::MessageManager::callAsync (
            [this, flag, connection, message]
            {
                if (flag->load())
                    callReceived (connection, message);
            });
    };
    handlers.resource = [this, flag = alive] (std::string target, PageServer::Responder respond)
    {
        const auto path = fromStd (target);
        // If the post cannot be made, the request is answered empty at once instead of being left
        // waiting.
        const bool posted = juce::MessageManager::callAsync (
            [this, flag, path, respond]
            {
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
    // The flag turns false before the server stops, so anything the server has already posted runs
    // as a no-op.
    alive->store (false);
    server->stop();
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
    // Empty when the server is stopped or issues no ticket.
    return ticket.empty() ? juce::String() : fromStd (server->ticketUrl (ticket));
}

bool PageBridge::push (const juce::String& hook, const std::vector<juce::var>& args)
{
    // Only the hooks listed in pushHooks are sent; any other name returns false without sending.
    if (! pushHooks().contains (hook))
        return false;
    const auto frame = "{\"push\":" + toPageJson (hook) + ",\"args\":"
                       + toPageJson (juce::var (juce::Array<juce::var> (args.data(), static_cast<int> (args.size()))))
                       + "}";
    return server->send (0, frame.toStdString(), hook == "veskTransport");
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

void PageBridge::callReceived (std::uint64_t connection, const juce::String& text)
{
    juce::var frame;
    const auto parsed = juce::JSON::parse (text, frame);
    const auto number = callNumber (frame.getProperty ("call", {}));
    const auto fn = frame.getProperty ("fn", {});
    const auto args = frame.getProperty ("args", {});
    // A frame with bad JSON, no whole call number, a non-string fn, or args that are neither an
    // array nor absent gets no reply at all, only a trace.
    if (parsed.failed() || ! frame.isObject() || number < 0.0 || ! fn.isString() || ! (args.isArray() || args.isVoid()))
    {
        vesk::trace ("bridge: bad frame from the page");
        return;
    }

    // The call number is at most 2^53 - 1, so the cast to int64 is exact and the page can match
    // this reply to its call.
    const auto head = "{\"result\":" + juce::String (static_cast<juce::int64> (number));
    juce::String reply;
    const auto found = functions.find (fn.toString());
    // A name registered with an empty function is answered as unknown, just like a name never
    // registered.
    if (found == functions.end() || ! found->second)
        reply = head + ",\"error\":" + toPageJson ("unknown function: " + fn.toString()) + "}";
    else
    {
        // When args is absent, the function is called with an empty list.
        const juce::Array<juce::var> list = args.isArray() ? *args.getArray() : juce::Array<juce::var>();
        reply = head + ",\"value\":" + toPageJson (found->second (list)) + "}";
    }
    server->send (connection, reply.toStdString(), false);
}

void PageBridge::writeUrlFile()
{
    const auto name = juce::SystemStats::getEnvironmentVariable (urlFileVariable, {});
    if (name.isEmpty())
        return;
    // The variable must hold an absolute path; when it is unset no file is written, and a relative
    // path is traced and ignored.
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
