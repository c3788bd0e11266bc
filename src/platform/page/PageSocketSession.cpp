#include "platform/page/PageSocketSession.h"

namespace vesk::page
{
namespace
{
constexpr int unhandledFrameLimit = 256; // frames read but not yet handled by the host
constexpr std::size_t unhandledByteLimit = 32 * 1024 * 1024;
// Replies waiting for a page that does not read them: no more calls are read meanwhile.
constexpr int waitingReplyLimit = 256;
constexpr std::size_t waitingReplyByteLimit = 32 * 1024 * 1024;
constexpr auto closeWait = std::chrono::seconds (2);
// After a call goes to the host, the I/O thread stays awake until the host has handled it, for at
// most this long: most replies come back sooner, and waking a sleeping thread (on a virtual machine
// above all) costs more than the reply takes to make.
constexpr auto replyWait = std::chrono::microseconds (500);
// After the reply, it stays awake this long for the next call: a page that awaits one call before
// the next sends it a few hundred microseconds later, sooner than the thread would wake again.
constexpr auto nextCallWait = std::chrono::microseconds (500);
} // namespace

SocketSession::SocketSession (ServerCore& serverIn, tcp::socket&& socketIn, std::uint64_t idIn)
    : server (serverIn), ws (std::move (socketIn)), closeTimer (serverIn.ioc), id (idIn)
{
}

void SocketSession::accept (Request request)
{
    beast::get_lowest_layer (ws).expires_never();
    ws.set_option (websocket::stream_base::timeout::suggested (beast::role_type::server));
    ws.read_message_max (frameLimit);
    ws.text (true);
    ws.async_accept (request, [self = shared_from_this()] (beast::error_code ec) { self->accepted (ec); });
}

void SocketSession::enqueue (std::string text, Delivery delivery, std::string slot)
{
    if (finished || closing)
        return;
    if (! writing)
    {
        write (std::move (text)); // nothing waits, so nothing can be too much
        return;
    }
    if (! outbox.add (std::move (text), delivery, std::move (slot)))
    {
        // A page this far behind gets nothing more on this socket; it reconnects and asks again.
        const auto replies = outbox.replyBytes() > PageOutbox::replyLimit;
        const auto limit = replies ? PageOutbox::replyLimit : PageOutbox::pushLimit;
        server.trace ("bridge: the page fell behind by more than " + std::to_string (limit >> 20) + " MB"
                      + (replies ? " of replies" : "") + "; its socket is closed");
        closeWith (backlogCode, "backlog");
        server.closed (id);
    }
}

void SocketSession::closeWith (std::uint16_t code, const char* reason)
{
    if (finished || closing)
        return;
    closing = true;
    outbox.clear();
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

void SocketSession::closeNow()
{
    if (finished)
        return;
    const auto keepUntilDone = std::move (heldWhilePaused);
    finished = true;
    outbox.clear();
    closeTimer.cancel();
    beast::error_code ignored;
    auto& s = beast::get_lowest_layer (ws).socket();
    s.shutdown (tcp::socket::shutdown_both, ignored);
    s.close (ignored);
}

void SocketSession::accepted (beast::error_code ec)
{
    if (ec)
    {
        server.refuse ("failed upgrade");
        return;
    }
    server.admit (shared_from_this());
    read();
}

void SocketSession::read()
{
    ws.async_read (buffer, [self = shared_from_this()] (beast::error_code ec, std::size_t) { self->received (ec); });
}

void SocketSession::received (beast::error_code ec)
{
    if (ec)
    {
        end();
        return;
    }
    if (ws.got_text() && server.handlers.frame)
    {
        auto text = beast::buffers_to_string (buffer.data());
        const auto bytes = text.size();
        ++unhandledFrames;
        unhandledBytes += bytes;
        server.handlers.frame (id, std::move (text), doneCallback (bytes));
        server.awakeUntil = Clock::now() + replyWait;
    }
    buffer.consume (buffer.size());
    pauseOrRead();
}

// Calls wait in the peer's own send buffer while the host has many in hand, or while the page
// leaves many replies unread.
bool SocketSession::mustPause() const
{
    return unhandledFrames >= unhandledFrameLimit || unhandledBytes >= unhandledByteLimit
           || outbox.replies() >= waitingReplyLimit || outbox.replyBytes() >= waitingReplyByteLimit;
}

void SocketSession::pauseOrRead()
{
    if (mustPause())
    {
        paused = true;
        heldWhilePaused = shared_from_this();
    }
    else
        read();
}

void SocketSession::resumeIfRoom()
{
    if (paused && ! mustPause() && ! finished)
    {
        paused = false;
        read();
        heldWhilePaused.reset();
    }
}

// Callable once from any thread; comes back to the I/O thread.
PageServer::FrameDone SocketSession::doneCallback (std::size_t bytes)
{
    std::weak_ptr<ServerCore> weakServer = server.shared_from_this();
    std::weak_ptr<SocketSession> weakSelf = shared_from_this();
    auto once = std::make_shared<std::atomic<bool>> (false);
    return [weakServer, weakSelf, bytes, once]
    {
        if (once->exchange (true))
            return;
        if (auto s = weakServer.lock(); s && s->running)
            net::post (s->ioc,
                       [weakSelf, bytes]
                       {
                           if (auto self = weakSelf.lock())
                               self->handled (bytes);
                       });
    };
}

// The host is done with one frame handed to it; reading goes on once few enough are left.
void SocketSession::handled (std::size_t bytes)
{
    --unhandledFrames;
    unhandledBytes -= bytes;
    if (unhandledFrames == 0) // its reply is on its way
        server.awakeUntil = Clock::now() + nextCallWait;
    resumeIfRoom();
}

void SocketSession::write (std::string text)
{
    // The frame being written is outside the outbox, so that what waits never moves it.
    writing = true;
    inFlight = std::move (text);
    ws.async_write (net::buffer (inFlight),
                    [self = shared_from_this()] (beast::error_code ec, std::size_t) { self->written (ec); });
}

void SocketSession::written (beast::error_code ec)
{
    writing = false;
    server.recycle (std::move (inFlight));
    inFlight = std::string();
    if (ec)
    {
        end();
        return;
    }
    if (finished || closing)
        return;
    if (! outbox.empty())
        write (outbox.takeNext());
    resumeIfRoom();
}

void SocketSession::end()
{
    closeNow();
    server.closed (id);
}
} // namespace vesk::page
