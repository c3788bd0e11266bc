#include "platform/page/PageServer.h"

#include "platform/page/PageHttpSession.h"
#include "platform/page/PageServerCore.h"
#include "platform/page/PageSocketSession.h"

#include <algorithm>

namespace vesk
{
namespace page
{
namespace
{
// HTTP connections (not page sockets) of each standing.
constexpr std::size_t unprovenLimit = 32;
// Sized so a browser's parallel connections to one host fit without one closing another.
constexpr std::size_t pageLimit = 16; // the page's reserve: browsers keep a few per host
constexpr std::size_t leavingLimit = 32;
// A page connection that has sent no request for this long gives way to a new one at its cap.
constexpr auto idleGrace = std::chrono::seconds (3);

// Standing::leaving breaks out of the switch to the shared return of leavingLimit.
std::size_t limitOf (Standing standing)
{
    switch (standing)
    {
    case Standing::unproven:
        return unprovenLimit;
    case Standing::page:
        return pageLimit;
    case Standing::leaving:
        break;
    }
    return leavingLimit;
}
// Refusal lines: a burst, then a few a second.
constexpr int refusalBurst = 50;
constexpr auto refusalInterval = std::chrono::milliseconds (200);
} // namespace

ServerCore::ServerCore (PageServer::Handlers handlersIn)
    : handlers (std::move (handlersIn)), refusalLines (refusalBurst, refusalInterval)
{
}

void ServerCore::trace (const std::string& line) const
{
    if (handlers.trace)
        handlers.trace (line);
}

void ServerCore::refuse (const std::string& reason)
{
    int held = 0;
    // held counts the refusal lines dropped since the last one let through.
    if (! refusalLines.admit (Clock::now(), held))
        return;
    if (held > 0)
        trace ("bridge: " + std::to_string (held) + " more refusals were not traced");
    trace ("bridge: refused " + reason);
}

void ServerCore::traceHeldRefusals()
{
    // Reports a count that no later refusal would have carried.
    if (const auto held = refusalLines.takeHeld(); held > 0)
        trace ("bridge: " + std::to_string (held) + " more refusals were not traced");
}

void ServerCore::track (const std::shared_ptr<Connection>& connection)
{
    // Expired entries are pruned on each track, so the list does not keep growing.
    std::erase_if (connections, [] (const auto& c) { return c.expired(); });
    connections.push_back (connection);
}

void ServerCore::recycle (std::string&& text)
{
    // Only buffers between spareBufferBytes and spareLimit are kept; of those, the largest
    // capacity is kept, and the swap leaves the previous spare in text to be freed.
    if (text.capacity() < PageServer::spareBufferBytes || text.capacity() > spareLimit)
        return;
    const std::lock_guard<std::mutex> guard (spareLock);
    if (text.capacity() > spare.capacity())
        std::swap (spare, text);
}

std::string ServerCore::takeSpare()
{
    std::string buffer;
    {
        const std::lock_guard<std::mutex> guard (spareLock);
        std::swap (buffer, spare);
    }
    // clear empties the text but keeps its capacity; with no spare this returns an empty string.
    buffer.clear();
    return buffer;
}

// Runs handlers until stopped, polling instead of sleeping while a reply or the next call is due.
void ServerCore::runLoop()
{
    while (! ioc.stopped())
    {
        // Before awakeUntil it polls and yields rather than blocking, to avoid wake-up latency;
        // after it, run_one blocks until work arrives.
        if (Clock::now() >= awakeUntil)
            ioc.run_one();
        else if (ioc.poll_one() == 0)
            std::this_thread::yield();
    }
}

void ServerCore::startAccept()
{
    // A raw pointer: the handler lives inside ioc, which this object owns.
    acceptor.async_accept (
        [self = this] (beast::error_code ec, tcp::socket peer)
        {
            // A failure re-arms accepting after a pause in acceptFailed; a success re-arms it at
            // once.
            if (ec)
                return self->acceptFailed (ec);
            if (self->backoff.failuresInARow() > 0)
                self->trace ("bridge: accepting again after " + std::to_string (self->backoff.failuresInARow())
                             + " failed accepts");
            self->backoff.succeeded();
            self->accepted (std::move (peer));
            self->startAccept();
        });
}

// Out of file descriptors, say: the waiting connection stays queued, so accepting at once would
// fail again at once. Waits, longer each time, then tries again.
void ServerCore::acceptFailed (const beast::error_code& ec)
{
    // operation_aborted comes from closing the acceptor on stop; after that nothing is re-armed.
    if (ec == net::error::operation_aborted || ! running)
        return;
    const auto pause = backoff.failed();
    // Only the first failure in a row is traced; the line on the next success reports the count.
    if (backoff.failuresInARow() == 1)
        trace ("bridge: accept failed (" + ec.message() + "); trying again with pauses");
    acceptPause.expires_after (pause);
    acceptPause.async_wait (
        [self = this] (beast::error_code waitError)
        {
            if (! waitError && self->running)
                self->startAccept();
        });
}

void ServerCore::accepted (tcp::socket peer)
{
    beast::error_code endpointError;
    const auto remote = peer.remote_endpoint (endpointError);
    // Peers not on loopback, or whose endpoint cannot be read, are closed before any byte is read.
    if (endpointError || ! remote.address().is_loopback())
    {
        refuse ("peer not on loopback");
        peer.close (endpointError);
        return;
    }
    // Room may be made by closing another unproven connection.
    if (! makeRoomFor (Standing::unproven))
    {
        refuse ("too many pending connections");
        peer.close (endpointError);
        return;
    }
    // Small frames go out at once: a reply must not wait for the ACK of a push.
    peer.set_option (tcp::no_delay (true), endpointError);
    auto session = std::make_shared<HttpSession> (*this, std::move (peer));
    track (session);
    // httpSessions feeds the caps; connections feeds stop's final close.
    httpSessions.push_back (session);
    session->run();
}

// True when one more HTTP connection of the standing fits under its cap, once another of it has
// given way where it must.
bool ServerCore::makeRoomFor (Standing standing)
{
    // Closed sessions go first. states and sessions are parallel vectors, so the index returned by
    // connectionToClose picks the right session.
    std::erase_if (httpSessions,
                   [] (const std::weak_ptr<HttpSession>& weak)
                   {
                       const auto s = weak.lock();
                       return ! s || ! s->isOpen();
                   });
    std::vector<ConnectionState> states;
    std::vector<std::shared_ptr<HttpSession>> sessions;
    for (const auto& weak : httpSessions)
        if (auto s = weak.lock())
        {
            states.push_back (s->state());
            sessions.push_back (std::move (s));
        }
    const auto count = std::count_if (states.begin(), states.end(),
                                      [standing] (const ConnectionState& c) { return c.standing == standing; });
    // With 15 page connections open, a 16th fits; at 16, one must give way or the check fails.
    if (static_cast<std::size_t> (count) < limitOf (standing))
        return true;
    const auto chosen = connectionToClose (states, standing, Clock::now(), idleGrace);
    if (! chosen)
        return false;
    // closeNow clears open, so the next sweep drops the closed session.
    sessions[*chosen]->closeNow();
    return true;
}

// A page connection past the reserve is still the page's: it is answered, then closed.
bool ServerCore::promote (HttpSession& session)
{
    // A session already counted as page is not counted twice.
    if (session.state().standing == Standing::page)
        return true;
    const bool room = makeRoomFor (Standing::page);
    // The standing changes even without room; false tells the caller to close after answering.
    session.setStanding (Standing::page);
    return room;
}

void ServerCore::leave (HttpSession& session)
{
    // The result is ignored: a leaving session is counted whether or not room was made.
    makeRoomFor (Standing::leaving);
    session.setStanding (Standing::leaving); // out of the other caps at once
}

void ServerCore::admit (const std::shared_ptr<SocketSession>& session)
{
    // Only one page socket: a new one closes the old with replacedCode.
    if (auto old = socket.lock())
        old->closeWith (SocketSession::replacedCode, "replaced");
    socket = session;
    // current mirrors the socket's id for other threads.
    current = session->connectionId();
}

void ServerCore::closed (std::uint64_t id)
{
    auto now = socket.lock();
    // When a replaced socket closes later, the newer socket must stay.
    if (! now || now->connectionId() != id)
        return; // already replaced
    socket.reset();
    current = 0;
}

void ServerCore::deliver (std::uint64_t connection, std::string text, Delivery delivery, std::string slot)
{
    auto s = socket.lock();
    // Connection 0 means whichever socket is current.
    if (s && (connection == 0 || connection == s->connectionId()))
        s->enqueue (std::move (text), delivery, std::move (slot));
}

void ServerCore::answer (std::uint64_t request, std::optional<PageServer::Resource> resource)
{
    // An answer after stop cleared the map, or a second answer, finds nothing and is dropped.
    const auto found = awaiting.find (request);
    if (found == awaiting.end())
        return;
    auto session = std::move (found->second);
    awaiting.erase (found);
    session->answer (std::move (resource));
}
} // namespace page

PageServer::PageServer (Handlers handlers) : impl (std::make_shared<page::ServerCore> (std::move (handlers))) {}

PageServer::~PageServer()
{
    stop();
}

bool PageServer::start (std::string& error)
{
    namespace net = page::net;
    // Refused while running or while an earlier thread has not been joined.
    if (impl->running || impl->thread.joinable())
    {
        error = "the page server was started before";
        return false;
    }
    page::beast::error_code ec;
    // Port 0 lets the system pick a free port; boundPort reads it back.
    const page::tcp::endpoint endpoint (net::ip::make_address_v4 ("127.0.0.1"), 0);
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
    // The work guard keeps ioc from stopping while it has nothing to do.
    impl->work.emplace (impl->ioc.get_executor());
    impl->startAccept();
    impl->thread = std::thread (
        [s = impl.get()]
        {
            // An exception from a handler is traced and the loop resumes, so one failure does not
            // end the thread.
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
    // running goes false first so responders and acceptFailed stop posting and re-arming; then the
    // guard is dropped, ioc stopped and the thread joined.
    impl->running = false;
    impl->work.reset();
    impl->ioc.stop();
    impl->thread.join();

    // The I/O thread is gone; nothing else touches these now.
    page::beast::error_code ignored;
    impl->acceptor.close (ignored);
    impl->acceptPause.cancel();
    // After the join, connections are closed from this thread.
    for (auto& weak : impl->connections)
        if (auto c = weak.lock())
            c->closeNow();
    impl->connections.clear();
    impl->httpSessions.clear();
    impl->awaiting.clear();
    impl->socket.reset();
    impl->current = 0;
    impl->traceHeldRefusals();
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
    return impl->secrets.issueTicket();
}

std::string PageServer::ticketUrl (const std::string& ticket) const
{
    // The ticket is appended as it is; hex text needs no escaping.
    return origin() + "/__vesk/enter?ticket=" + ticket;
}

bool PageServer::send (std::uint64_t connection, std::string text, Delivery delivery, std::string slot)
{
    // This check runs on the caller's thread, so current may change before the post runs; deliver
    // checks the id again.
    const auto now = impl->current.load();
    if (! impl->running || now == 0 || (connection != 0 && connection != now))
    {
        // A frame not sent gives its capacity to the spare buffer.
        impl->recycle (std::move (text)); // its room serves the next frame
        return false;
    }
    std::weak_ptr<page::ServerCore> weak = impl;
    page::net::post (impl->ioc,
                     [weak, connection, text = std::move (text), delivery, slot = std::move (slot)]() mutable
                     {
                         // A weak pointer, so a post that runs after the server is destroyed is
                         // dropped.
                         if (auto s = weak.lock())
                             s->deliver (connection, std::move (text), delivery, std::move (slot));
                     });
    return true;
}

std::string PageServer::takeSpareBuffer()
{
    return impl->takeSpare();
}

std::uint64_t PageServer::currentConnection() const
{
    return impl->current;
}

void PageServer::setTicketLifetimeMs (int milliseconds)
{
    impl->secrets.setTicketLifetimeMs (milliseconds);
}
} // namespace vesk
