#include "platform/PageServer.h"

// Beast speaks std::string_view; <utility> must precede Asio here (it uses std::exchange).
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <sys/random.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vesk
{
namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::size_t headerLimit = 16 * 1024; // request line plus headers
constexpr std::size_t targetLimit = 4 * 1024;  // the request line's target alone
constexpr std::size_t bodyLimit = 16 * 1024;   // the page only sends GET requests
// Largest WebSocket message read, and also the largest buffer recycle keeps.
constexpr std::size_t frameLimit = 16 * 1024 * 1024;
constexpr std::size_t outboundLimit = 8 * 1024 * 1024; // frames waiting behind the one being written
// Reading pauses when either this frame count or unhandledByteLimit is reached.
constexpr int unhandledFrameLimit = 256;               // frames read but not yet handled by the host
constexpr std::size_t unhandledByteLimit = 32 * 1024 * 1024;
// Once this many HTTP sessions are open, new connections are closed at once.
constexpr int pendingHttpLimit = 32; // connections not (yet) a page socket
constexpr auto closeWait = std::chrono::seconds (2);
// 32 bytes give 64 hex characters per ticket or session secret.
constexpr std::size_t secretBytes = 32;
// Only the newest 8 session secrets stay valid: redeeming a ninth drops the oldest.
constexpr std::size_t sessionsKept = 8;
// Applies both to reading a request and to writing its response.
constexpr auto requestTimeout = std::chrono::seconds (30);
// After a call goes to the host, the I/O thread stays awake until the host has handled it, for at
// most this long: most replies come back sooner, and waking a sleeping thread (on a virtual machine
// above all) costs more than the reply takes to make.
constexpr auto replyWait = std::chrono::microseconds (500);
// After the reply, it stays awake this long for the next call: a page that awaits one call before
// the next sends it a few hundred microseconds later, sooner than the thread would wake again.
constexpr auto nextCallWait = std::chrono::microseconds (500);
constexpr const char* cookieName = "vesk_session";
// default-src 'self' confines what the page loads to this origin, and frame-ancestors 'none'
// forbids embedding it in a frame.
constexpr const char* contentSecurityPolicy = "default-src 'self'; frame-ancestors 'none'";

// Hex text of fresh bytes from the OS random source; empty when the source fails.
std::string randomSecret()
{
    // getrandom may fill fewer bytes than asked, so the loop continues from the filled count.
    // EINTR retries, and any other failure returns empty.
    unsigned char bytes[secretBytes];
    std::size_t filled = 0;
    while (filled < secretBytes)
    {
        const auto got = ::getrandom (bytes + filled, secretBytes - filled, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return {};
        }
        filled += static_cast<std::size_t> (got);
    }
    static const char* digits = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lowercase hex digits, for example 0xa7 gives "a7", so 32 bytes give 64
    // characters.
    for (auto b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Compares without stopping at the first difference; only the length may show.
bool constantTimeEqual (std::string_view a, std::string_view b)
{
    // A length mismatch returns at once, which is the length-only leak the comment above allows.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // The XOR results are ORed together, so any differing byte leaves a nonzero bit, and every
    // byte is visited.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char> (a[i] ^ b[i]);
    return difference == 0;
}

// Returns -1 for anything that is not a hex digit, which percentDecoded treats as malformed.
int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes and copies every other byte unchanged, including '+'. Example: "/a%2Fb"
// gives "/a/b". A '%' not followed by two hex digits, as in "/a%2", gives nullopt.
std::optional<std::string> percentDecoded (std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        // i + 2 must still be inside the text, for the second hex digit.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue (text[i + 1]);
        const int low = hexValue (text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char> (high * 16 + low);
        i += 2;
    }
    return out;
}

// A path is served only when, decoded, it has no dot segments, backslashes or NUL bytes.
bool isSafePath (std::string_view rawPath)
{
    // Checking after decoding means "%2e%2e" counts as "..". For example, "/x/%2E%2E/y" decodes to
    // "/x/../y" and is refused.
    const auto decoded = percentDecoded (rawPath);
    if (! decoded || decoded->empty() || decoded->front() != '/')
        return false;
    if (decoded->find ('\\') != std::string::npos || decoded->find ('\0') != std::string::npos)
        return false;
    std::size_t start = 1;
    // Walks the segments between slashes. A trailing or doubled slash yields an empty segment,
    // which passes, and start moves past size() after the last one.
    while (start <= decoded->size())
    {
        auto end = decoded->find ('/', start);
        if (end == std::string::npos)
            end = decoded->size();
        const auto segment = std::string_view (*decoded).substr (start, end - start);
        if (segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The raw value of key in "a=1&b=2", empty when absent.
std::string queryValue (std::string_view query, std::string_view key)
{
    // Returns the first matching piece, without percent-decoding its value. A key with no '='
    // yields empty. Example: key ticket in "ticket=ab&x=1" gives "ab".
    while (! query.empty())
    {
        const auto amp = query.find ('&');
        const auto piece = query.substr (0, amp);
        const auto eq = piece.find ('=');
        if (piece.substr (0, eq) == key)
            return eq == std::string_view::npos ? std::string() : std::string (piece.substr (eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix (amp + 1);
    }
    return {};
}

// Splits on ';' and strips only leading spaces. Pieces without '=' are skipped, and the first
// piece whose name matches exactly wins.
std::string cookieValue (std::string_view header, std::string_view name)
{
    while (! header.empty())
    {
        const auto semi = header.find (';');
        auto piece = header.substr (0, semi);
        while (! piece.empty() && piece.front() == ' ')
            piece.remove_prefix (1);
        const auto eq = piece.find ('=');
        if (eq != std::string_view::npos && piece.substr (0, eq) == name)
            return std::string (piece.substr (eq + 1));
        if (semi == std::string_view::npos)
            break;
        header.remove_prefix (semi + 1);
    }
    return {};
}

// Rejects empty text and any control character or DEL, so a host-supplied value cannot break the
// header block.
bool isCleanHeaderValue (std::string_view text)
{
    for (auto c : text)
        if (static_cast<unsigned char> (c) < 32 || c == 127)
            return false;
    return ! text.empty();
}

// Every response this server sends starts here, so each one carries no-store, nosniff and the
// policy above.
Response makeResponse (http::status status, unsigned version)
{
    Response response (status, version);
    response.set (http::field::cache_control, "no-store");
    response.set ("X-Content-Type-Options", "nosniff");
    response.set ("Content-Security-Policy", contentSecurityPolicy);
    return response;
}

// Something stop() can close once the I/O thread has ended.
class Connection
{
public:
    virtual ~Connection() = default;
    virtual void closeNow() = 0;
};
} // namespace

// Owned through a shared_ptr, so callbacks given to the host can hold weak pointers and do nothing
// once it is gone.
struct PageServer::Impl : std::enable_shared_from_this<PageServer::Impl>
{
    // I/O thread only. Before ioc, so that sessions that ioc destroys with it still count down.
    int httpSessions = 0; // connections not (yet) a page socket
    // Set when the limit first turns a connection away, so the refusal is traced once per burst.
    // It is cleared when a session ends and the count falls below the limit.
    bool refusingConnections = false;

    // First of the rest, so that it is destroyed last: every socket below belongs to it.
    net::io_context ioc{1};
    // Keeps ioc from stopping while idle. stop() resets it before stopping ioc.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    Handlers handlers;

    std::atomic<bool> running{false};
    // runLoop polls instead of blocking until this time.
    Clock::time_point awakeUntil{}; // I/O thread only
    // 0 until start() has bound the acceptor.
    std::atomic<int> boundPort{0};
    // Id of the current page socket, 0 when there is none. It is atomic because send() and
    // currentConnection() read it from any thread.
    std::atomic<std::uint64_t> current{0};

    // Guarded by lock (any thread).
    struct Ticket
    {
        std::string value;
        Clock::time_point expires;
        // Set on the first match even when the ticket has expired, so a later attempt reports
        // "used ticket".
        bool used = false;
    };
    mutable std::mutex lock;
    std::vector<Ticket> tickets;
    std::vector<std::string> sessions;
    // Read when a ticket is issued, so a change affects only later tickets.
    int ticketLifetimeMs = 60000;

    // I/O thread only.
    class SocketSession;
    class HttpSession;
    // Weak: the session is kept alive by its own pending operations, not by this pointer.
    std::weak_ptr<SocketSession> socket;
    // Every session ever started, pruned in track, so that stop() can close those still alive.
    std::vector<std::weak_ptr<Connection>> connections;
    // Holds each HttpSession alive while the host works on its resource, keyed by request number.
    std::unordered_map<std::uint64_t, std::shared_ptr<HttpSession>> awaiting;
    std::uint64_t nextConnection = 1;
    std::uint64_t nextRequest = 1;

    std::string hostText() const { return "127.0.0.1:" + std::to_string (boundPort.load()); }
    std::string originText() const { return "http://" + hostText(); }

    void trace (const std::string& line) const
    {
        if (handlers.trace)
            handlers.trace (line);
    }

    void refuse (const std::string& reason) const { trace ("bridge: refused " + reason); }

    // Prunes dead entries on each insert so the list only grows with live connections.
    void track (const std::shared_ptr<Connection>& connection)
    {
        std::erase_if (connections, [] (const auto& c) { return c.expired(); });
        connections.push_back (connection);
    }

    // Empty when the ticket was good; fills the new session secret.
    std::string redeem (const std::string& ticket, std::string& session)
    {
        // Returns a reason text on failure. Checks run in this order: missing, unknown, used,
        // expired, then a failed random source.
        if (ticket.empty())
            return "missing ticket";
        const std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();
        for (auto& t : tickets)
        {
            if (! constantTimeEqual (t.value, ticket))
                continue;
            if (t.used)
                return "used ticket";
            t.used = true;
            if (now > t.expires)
                return "expired ticket";
            session = randomSecret();
            if (session.empty())
                return "no random source";
            sessions.push_back (session);
            // Erases the oldest session, which keeps at most sessionsKept secrets.
            if (sessions.size() > sessionsKept)
                sessions.erase (sessions.begin());
            return {};
        }
        return "unknown ticket";
    }

    // Compares against every stored secret without breaking early.
    bool isSession (const std::string& cookie) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        bool found = false;
        for (const auto& s : sessions)
            found = constantTimeEqual (s, cookie) || found;
        return found;
    }

    // Any thread.
    std::mutex spareLock;
    // At most one buffer is kept, for takeSpareBuffer to hand out again.
    std::string spare;

    // Keeps the larger of a written frame's buffer and the one kept already.
    void recycle (std::string&& text)
    {
        // After the swap, text holds the smaller buffer and frees it when it goes out of scope.
        if (text.capacity() < spareBufferBytes || text.capacity() > frameLimit)
            return;
        const std::lock_guard<std::mutex> guard (spareLock);
        if (text.capacity() > spare.capacity())
            std::swap (spare, text);
    }

    // Runs handlers until stopped, polling instead of sleeping while a reply or the next call is due.
    void runLoop()
    {
        // Before awakeUntil the thread uses poll_one and yields when nothing is ready, so it never
        // sleeps. After that, run_one blocks until a handler runs.
        while (! ioc.stopped())
        {
            if (Clock::now() >= awakeUntil)
                ioc.run_one();
            else if (ioc.poll_one() == 0)
                std::this_thread::yield();
        }
    }

    void startAccept();
    void admit (const std::shared_ptr<SocketSession>& session);
    void closed (std::uint64_t id);
    void deliver (std::uint64_t connection, std::string text, bool coalescible);
    void answer (std::uint64_t request, std::optional<Resource> resource);
};

// One accepted WebSocket. It reads frames for the host, throttled by the unhandled counts, and
// writes queued frames one at a time.
class PageServer::Impl::SocketSession : public Connection, public std::enable_shared_from_this<SocketSession>
{
public:
    SocketSession (Impl& serverIn, tcp::socket&& socketIn, std::uint64_t idIn)
        : server (serverIn), ws (std::move (socketIn)), closeTimer (serverIn.ioc), id (idIn)
    {
    }

    std::uint64_t connectionId() const { return id; }

    void accept (Request request)
    {
        // The TCP-level deadline is switched off because the WebSocket timeout options set next
        // take over.
        beast::get_lowest_layer (ws).expires_never();
        ws.set_option (websocket::stream_base::timeout::suggested (beast::role_type::server));
        ws.read_message_max (frameLimit);
        ws.text (true);
        ws.async_accept (request, [self = shared_from_this()] (beast::error_code ec) { self->accepted (ec); });
    }

    void enqueue (std::string text, bool coalescible)
    {
        if (finished || closing)
            return;
        // Example: with queue [A coalescible, B plain], enqueuing coalescible C leaves [B, C]. A
        // frame already in flight is outside the queue and is never dropped.
        if (coalescible) // latest wins among frames still waiting
            std::erase_if (queue,
                           [this] (const Frame& f)
                           {
                               if (f.coalescible)
                                   queuedBytes -= f.text.size();
                               return f.coalescible;
                           });
        queuedBytes += text.size();
        queue.push_back ({std::move (text), coalescible});
        // Counts waiting frames only. The frame being written was subtracted when it left the
        // queue.
        if (queuedBytes > outboundLimit)
        {
            // A page this far behind gets nothing more on this socket; it reconnects and asks again.
            server.trace ("bridge: the page fell behind by more than " + std::to_string (outboundLimit >> 20)
                          + " MB; its socket is closed");
            closeWith (backlogCode, "backlog");
            // Clears current, so send() returns false until the page reconnects.
            server.closed (id);
            return;
        }
        if (! writing)
            writeNext();
    }

    // Ends the socket with a close frame after the frame being written; the socket goes after
    // closeWait at the latest, read or not.
    void closeWith (std::uint16_t code, const char* reason)
    {
        if (finished || closing)
            return;
        closing = true;
        queue.clear();
        queuedBytes = 0;
        // Whichever comes first, the close finishing or the timer, calls closeNow. The second call
        // returns because finished is already set.
        ws.async_close (websocket::close_reason (static_cast<websocket::close_code> (code), reason),
                        [self = shared_from_this()] (beast::error_code) { self->closeNow(); });
        closeTimer.expires_after (closeWait);
        closeTimer.async_wait (
            [self = shared_from_this()] (beast::error_code ec)
            {
                if (! ec)
                    self->closeNow();
            });
    }

    void closeNow() override
    {
        if (finished)
            return;
        // Moves the self-reference out of the member, so a paused session stays alive until this
        // method returns and can then be freed.
        const auto keepUntilDone = std::move (heldWhilePaused);
        finished = true;
        queue.clear();
        queuedBytes = 0;
        closeTimer.cancel();
        beast::error_code ignored;
        auto& s = beast::get_lowest_layer (ws).socket();
        s.shutdown (tcp::socket::shutdown_both, ignored);
        s.close (ignored);
    }

    // The host is done with one frame handed to it; reading goes on once few enough are left.
    void handled (std::size_t bytes)
    {
        --unhandledFrames;
        unhandledBytes -= bytes;
        // Once every frame is handled, the thread keeps polling for nextCallWait to catch a quick
        // next call.
        if (unhandledFrames == 0) // its reply is on its way
            server.awakeUntil = Clock::now() + nextCallWait;
        if (paused && ! tooManyUnhandled() && ! finished)
        {
            paused = false;
            read();
            // Released only after read() is pending, because that pending read now holds the
            // session.
            heldWhilePaused.reset();
        }
    }

    // Codes 4000 to 4999 are for private use under the WebSocket standard.
    static constexpr std::uint16_t backlogCode = 4000;
    static constexpr std::uint16_t replacedCode = 4001;

private:
    struct Frame
    {
        std::string text;
        bool coalescible = false;
    };

    void accepted (beast::error_code ec)
    {
        if (ec)
        {
            server.refuse ("failed upgrade");
            return;
        }
        // admit closes any older socket with replacedCode before this one starts reading.
        server.admit (shared_from_this());
        read();
    }

    void read()
    {
        ws.async_read (buffer,
                       [self = shared_from_this()] (beast::error_code ec, std::size_t) { self->received (ec); });
    }

    void received (beast::error_code ec)
    {
        if (ec)
        {
            end();
            return;
        }
        // Binary frames, and every frame when there is no frame handler, are dropped without being
        // counted.
        if (ws.got_text() && server.handlers.frame)
        {
            auto text = beast::buffers_to_string (buffer.data());
            const auto bytes = text.size();
            ++unhandledFrames;
            unhandledBytes += bytes;
            server.handlers.frame (id, std::move (text), doneCallback (bytes));
            // Keeps the I/O thread polling for replyWait, so the host's reply is written without a
            // wake-up delay.
            server.awakeUntil = Clock::now() + replyWait;
        }
        buffer.consume (buffer.size());
        if (tooManyUnhandled())
        {
            // No read is left pending, so only heldWhilePaused keeps the session alive.
            paused = true; // the peer waits in its own send buffer
            heldWhilePaused = shared_from_this();
        }
        else
            read();
    }

    bool tooManyUnhandled() const
    {
        return unhandledFrames >= unhandledFrameLimit || unhandledBytes >= unhandledByteLimit;
    }

    // Callable once from any thread; comes back to the I/O thread.
    FrameDone doneCallback (std::size_t bytes)
    {
        std::weak_ptr<Impl> weakServer = server.shared_from_this();
        std::weak_ptr<SocketSession> weakSelf = shared_from_this();
        auto once = std::make_shared<std::atomic<bool>> (false);
        return [weakServer, weakSelf, bytes, once]
        {
            if (once->exchange (true))
                return;
            // Checking running keeps a late callback from posting into an ioc that stop() has
            // ended.
            if (auto s = weakServer.lock(); s && s->running)
                net::post (s->ioc,
                           [weakSelf, bytes]
                           {
                               if (auto self = weakSelf.lock())
                                   self->handled (bytes);
                           });
        };
    }

    void writeNext()
    {
        // The frame being written leaves the queue, so that dropping waiting frames never moves it.
        writing = true;
        // Requires a non-empty queue, which both callers check first.
        inFlight = std::move (queue.front().text);
        queue.pop_front();
        queuedBytes -= inFlight.size();
        ws.async_write (net::buffer (inFlight),
                        [self = shared_from_this()] (beast::error_code ec, std::size_t) { self->written (ec); });
    }

    void written (beast::error_code ec)
    {
        writing = false;
        server.recycle (std::move (inFlight));
        // Gives inFlight a known empty state after the move.
        inFlight = std::string();
        if (ec)
        {
            end();
            return;
        }
        // A write error ends the session. Otherwise writing continues only while frames wait and
        // no close has begun.
        if (! queue.empty() && ! finished && ! closing)
            writeNext();
    }

    void end()
    {
        closeNow();
        // Clears current if this session is still the current one.
        server.closed (id);
    }

    Impl& server;
    websocket::stream<beast::tcp_stream> ws;
    net::steady_timer closeTimer;
    beast::flat_buffer buffer;
    std::uint64_t id;
    std::deque<Frame> queue; // waiting to be written
    std::size_t queuedBytes = 0;
    std::string inFlight;
    int unhandledFrames = 0;
    std::size_t unhandledBytes = 0;
    bool paused = false;                            // reading stopped until the host catches up
    std::shared_ptr<SocketSession> heldWhilePaused; // no read is pending to keep the session
    bool writing = false;
    bool closing = false;
    bool finished = false;
};

class PageServer::Impl::HttpSession : public Connection, public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (Impl& serverIn, tcp::socket&& socketIn) : server (serverIn), stream (std::move (socketIn))
    {
        // Counted per live session. The count is checked in startAccept against pendingHttpLimit.
        ++server.httpSessions;
    }

    ~HttpSession() override
    {
        // Once the count is back under the limit, the next refusal is traced again.
        if (--server.httpSessions < pendingHttpLimit)
            server.refusingConnections = false;
    }

    void run() { readRequest(); }

    void closeNow() override
    {
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
        stream.socket().close (ignored);
    }

    // The host's answer to a resource request made by this session.
    void answer (std::optional<Resource> resource)
    {
        // A host reply with no resource becomes 404, keeping the connection when the request asked
        // to.
        if (! resource)
        {
            send (makeResponse (http::status::not_found, version), keepAlive);
            return;
        }
        auto response = makeResponse (http::status::ok, version);
        response.set (http::field::content_type,
                      isCleanHeaderValue (resource->mimeType) ? resource->mimeType : "application/octet-stream");
        response.body() = std::move (resource->bytes);
        send (std::move (response), keepAlive);
    }

private:
    void readRequest()
    {
        // A fresh parser per request, with the limits and deadline reset each time.
        parser.emplace();
        parser->header_limit (headerLimit);
        parser->body_limit (bodyLimit);
        stream.expires_after (requestTimeout);
        http::async_read (stream, buffer, *parser,
                          [self = shared_from_this()] (beast::error_code ec, std::size_t) { self->received (ec); });
    }

    void received (beast::error_code ec)
    {
        // Oversized or unparseable requests get 403 as HTTP/1.1, since no request version is
        // known.
        if (ec == http::error::header_limit || ec == http::error::body_limit || ec == http::error::buffer_overflow)
        {
            refuse ("oversize request", 11);
            return;
        }
        // An ordinary end of the connection, a timeout or an abort closes quietly, without a
        // reply.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted
            || ec == net::error::eof || ec == net::error::connection_reset)
        {
            closeNow();
            return;
        }
        if (ec)
        {
            refuse ("malformed request", 11);
            return;
        }
        handle (parser->release());
    }

    void refuse (const std::string& reason, unsigned versionIn)
    {
        server.refuse (reason);
        send (makeResponse (http::status::forbidden, versionIn), false);
    }

    void handle (Request request)
    {
        version = request.version();
        keepAlive = request.keep_alive();
        // Host must appear exactly once and match hostText.
        if (request.count (http::field::host) != 1 || request[http::field::host] != server.hostText())
            return refuse ("wrong host", version);
        if (request.method() != http::verb::get)
            return refuse ("method", version);
        const std::string target (request.target());
        if (target.size() > targetLimit)
            return refuse ("oversize request line", version);
        // A target containing a fragment ('#') is refused.
        if (target.empty() || target.front() != '/' || target.find ('#') != std::string::npos)
            return refuse ("bad target", version);
        const auto question = target.find ('?');
        const auto path = target.substr (0, question);
        const auto query = question == std::string::npos ? std::string() : target.substr (question + 1);
        // A report carries any text; the file path filter is for files.
        if (path.rfind ("/__report/", 0) != 0 && ! isSafePath (path))
            return refuse ("bad path", version);

        // The entry path is the only one allowed without a session cookie.
        if (path == "/__vesk/enter")
            return enter (queryValue (query, "ticket"));

        const auto cookie = cookieValue (request[http::field::cookie], cookieName);
        if (cookie.empty())
            return refuse ("no session", version);
        if (! server.isSession (cookie))
            return refuse ("wrong session", version);

        if (path == "/__vesk/socket")
            return upgrade (std::move (request));
        if (path == "/__vesk/bridge.js")
        {
            auto response = makeResponse (http::status::ok, version);
            response.set (http::field::content_type, "text/javascript; charset=utf-8");
            response.body() = shimScript();
            return send (std::move (response), keepAlive);
        }
        // Reserved paths not handled above get 404, so the host never sees them.
        if (path.rfind ("/__vesk/", 0) == 0 || ! server.handlers.resource)
            return send (makeResponse (http::status::not_found, version), keepAlive);
        // The host receives the full target, query included.
        askHost (target);
    }

    // Answers 303 to "/" with the session cookie. HttpOnly hides the cookie from script, and
    // SameSite=Strict keeps it off cross-site requests.
    void enter (const std::string& ticket)
    {
        std::string session;
        const auto reason = server.redeem (ticket, session);
        if (! reason.empty())
            return refuse (reason, version);
        auto response = makeResponse (http::status::see_other, version);
        response.set (http::field::location, "/");
        response.set (http::field::set_cookie,
                      std::string (cookieName) + "=" + session + "; HttpOnly; SameSite=Strict; Path=/");
        send (std::move (response), keepAlive);
    }

    void upgrade (Request request)
    {
        if (! websocket::is_upgrade (request))
            return refuse ("not an upgrade", version);
        // The Origin header must appear once and equal originText.
        if (request.count (http::field::origin) != 1 || request[http::field::origin] != server.originText())
            return refuse ("wrong origin", version);
        stream.expires_never();
        // The socket moves to the new session. Ids start at 1, so 0 can mean "no connection". This
        // HttpSession ends when its last reference drops.
        auto socketSession = std::make_shared<SocketSession> (server, stream.release_socket(), server.nextConnection++);
        server.track (socketSession);
        socketSession->accept (std::move (request));
    }

    void askHost (const std::string& target)
    {
        // awaiting holds this session until answer() runs or stop() clears the map.
        const auto request = server.nextRequest++;
        server.awaiting[request] = shared_from_this();
        std::weak_ptr<Impl> weakServer = server.shared_from_this();
        auto done = std::make_shared<std::atomic<bool>> (false);
        Responder respond = [weakServer, request, done] (std::optional<Resource> resource)
        {
            if (done->exchange (true))
                return;
            if (auto s = weakServer.lock(); s && s->running)
                net::post (s->ioc,
                           [weakServer, request, resource = std::move (resource)]() mutable
                           {
                               if (auto inner = weakServer.lock())
                                   inner->answer (request, std::move (resource));
                           });
        };
        // Takes the deadline off while the host works, which it may do on another thread for any
        // length of time.
        stream.expires_never();
        server.handlers.resource (target, std::move (respond));
    }

    void send (Response response, bool keep)
    {
        response.keep_alive (keep);
        response.prepare_payload();
        // The response lives in the handler's capture until the write completes.
        auto shared = std::make_shared<Response> (std::move (response));
        stream.expires_after (requestTimeout);
        http::async_write (stream, *shared,
                           [self = shared_from_this(), shared, keep] (beast::error_code ec, std::size_t)
                           {
                               // After a write, the session closes on error, winds down when keep
                               // is false, or reads the next request.
                               if (ec)
                                   self->closeNow();
                               else if (! keep)
                                   self->finish();
                               else
                                   self->readRequest();
                           });
    }

    // Ends the connection gently: stop sending, then drain what the peer still sends, so that
    // unread input does not turn the close into a reset that loses the reply.
    void finish()
    {
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        // Caps how long draining may go on.
        stream.expires_after (std::chrono::seconds (2));
        drain();
    }

    // Discards input until the peer closes, an error occurs or the two-second deadline passes,
    // then closes.
    void drain()
    {
        buffer.clear();
        stream.async_read_some (buffer.prepare (16 * 1024),
                                [self = shared_from_this()] (beast::error_code ec, std::size_t)
                                {
                                    if (ec)
                                        self->closeNow();
                                    else
                                        self->drain();
                                });
    }

    Impl& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    // Beast encodes HTTP/1.1 as 11.
    unsigned version = 11;
    bool keepAlive = false;
};

void PageServer::Impl::startAccept()
{
    // A raw pointer: the handler lives inside ioc, which this object owns.
    acceptor.async_accept (
        [self = this] (beast::error_code ec, tcp::socket peer)
        {
            if (ec)
            {
                // Errors other than an abort re-arm the accept while running, so one failed accept
                // does not stop the server.
                if (ec != net::error::operation_aborted && self->running)
                    self->startAccept();
                return;
            }
            beast::error_code endpointError;
            const auto remote = peer.remote_endpoint (endpointError);
            // A peer whose address is unknown or not loopback is closed without a reply.
            if (endpointError || ! remote.address().is_loopback())
            {
                self->refuse ("peer not on loopback");
                peer.close (endpointError);
            }
            else if (self->httpSessions >= pendingHttpLimit)
            {
                if (! self->refusingConnections) // once per burst, not once per connection
                    self->refuse ("too many pending connections");
                self->refusingConnections = true;
                peer.close (endpointError);
            }
            else
            {
                // Small frames go out at once: a reply must not wait for the ACK of a push.
                peer.set_option (tcp::no_delay (true), endpointError);
                auto session = std::make_shared<HttpSession> (*self, std::move (peer));
                self->track (session);
                session->run();
            }
            self->startAccept();
        });
}

void PageServer::Impl::admit (const std::shared_ptr<SocketSession>& session)
{
    // The previous page socket, if still open, closes with 4001 "replaced".
    if (auto old = socket.lock())
        old->closeWith (SocketSession::replacedCode, "replaced");
    socket = session;
    current = session->connectionId();
}

void PageServer::Impl::closed (std::uint64_t id)
{
    auto now = socket.lock();
    // A stale id from a socket that was already replaced does nothing.
    if (! now || now->connectionId() != id)
        return; // already replaced
    socket.reset();
    current = 0;
}

void PageServer::Impl::deliver (std::uint64_t connection, std::string text, bool coalescible)
{
    auto s = socket.lock();
    // Connection 0 means whichever socket is current. Any other id must still match it.
    if (s && (connection == 0 || connection == s->connectionId()))
        s->enqueue (std::move (text), coalescible);
}

void PageServer::Impl::answer (std::uint64_t request, std::optional<Resource> resource)
{
    const auto found = awaiting.find (request);
    // Unknown numbers are ignored, for example after stop() has cleared awaiting.
    if (found == awaiting.end())
        return;
    auto session = std::move (found->second);
    awaiting.erase (found);
    session->answer (std::move (resource));
}

PageServer::PageServer (Handlers handlers) : impl (std::make_shared<Impl>())
{
    impl->handlers = std::move (handlers);
}

PageServer::~PageServer()
{
    stop();
}

bool PageServer::start (std::string& error)
{
    // A PageServer starts at most once, since its thread is joined but never restarted.
    if (impl->running || impl->thread.joinable())
    {
        error = "the page server was started before";
        return false;
    }
    beast::error_code ec;
    // Port 0 lets the OS choose a free port, which is read back below.
    const tcp::endpoint endpoint (net::ip::make_address_v4 ("127.0.0.1"), 0);
    impl->acceptor.open (endpoint.protocol(), ec);
    if (! ec)
        impl->acceptor.bind (endpoint, ec);
    if (! ec)
        impl->acceptor.listen (net::socket_base::max_listen_connections, ec);
    if (ec)
    {
        error = "cannot listen on 127.0.0.1: " + ec.message();
        impl->acceptor.close (ec);
        return false;
    }
    impl->boundPort = impl->acceptor.local_endpoint (ec).port();
    impl->running = true;
    impl->work.emplace (impl->ioc.get_executor());
    impl->startAccept();
    impl->thread = std::thread (
        [s = impl.get()]
        {
            // An exception escaping a handler is traced, and the loop resumes.
            for (;;)
            {
                try
                {
                    s->runLoop();
                    return;
                }
                catch (const std::exception& e)
                {
                    s->trace (std::string ("bridge: I/O error: ") + e.what());
                }
            }
        });
    return true;
}

void PageServer::stop()
{
    if (! impl->thread.joinable())
        return;
    // running goes false first, so callbacks from host threads stop posting. Releasing work and
    // stopping ioc then lets the thread end, and joining waits for it.
    impl->running = false;
    impl->work.reset();
    impl->ioc.stop();
    impl->thread.join();

    // The I/O thread is gone; nothing else touches these now.
    beast::error_code ignored;
    impl->acceptor.close (ignored);
    for (auto& weak : impl->connections)
        if (auto c = weak.lock())
            c->closeNow();
    impl->connections.clear();
    // Clearing awaiting drops the last references to sessions still waiting on the host.
    impl->awaiting.clear();
    impl->socket.reset();
    impl->current = 0;
}

bool PageServer::isRunning() const
{
    return impl->running;
}

int PageServer::port() const
{
    return impl->boundPort;
}

std::string PageServer::origin() const
{
    return impl->originText();
}

std::string PageServer::issueTicket()
{
    auto ticket = randomSecret();
    if (ticket.empty())
        return {};
    const std::lock_guard<std::mutex> guard (impl->lock);
    const auto now = Clock::now();
    std::erase_if (impl->tickets, [now] (const Impl::Ticket& t) { return now > t.expires; });
    impl->tickets.push_back ({ticket, now + std::chrono::milliseconds (impl->ticketLifetimeMs), false});
    return ticket;
}

std::string PageServer::ticketUrl (const std::string& ticket) const
{
    // Tickets from issueTicket are hex, so they need no escaping in the query.
    return origin() + "/__vesk/enter?ticket=" + ticket;
}

bool PageServer::send (std::uint64_t connection, std::string text, bool coalescible)
{
    const auto now = impl->current.load();
    // current is checked on the calling thread and checked again in deliver on the I/O thread,
    // since the socket may change in between. true means queued, not delivered.
    if (! impl->running || now == 0 || (connection != 0 && connection != now))
        return false;
    std::weak_ptr<Impl> weak = impl;
    net::post (impl->ioc,
               [weak, connection, text = std::move (text), coalescible]() mutable
               {
                   if (auto s = weak.lock())
                       s->deliver (connection, std::move (text), coalescible);
               });
    return true;
}

std::string PageServer::takeSpareBuffer()
{
    std::string buffer;
    {
        const std::lock_guard<std::mutex> guard (impl->spareLock);
        std::swap (buffer, impl->spare);
    }
    buffer.clear();
    return buffer;
}

std::uint64_t PageServer::currentConnection() const
{
    return impl->current;
}

void PageServer::setTicketLifetimeMs (int milliseconds)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->ticketLifetimeMs = milliseconds;
}
} // namespace vesk
