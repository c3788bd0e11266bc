/*
 * Serves one loopback HTTP connection as a loop of read, route and answer. readRequest arms a
 * fresh size-limited parser and a timeout; received sorts read errors into refusals or quiet
 * closes; handle applies routeRequest, then the session check, then the chosen route. Every answer
 * goes through send, which either reads the next request or, when the connection is not kept,
 * half-closes and drains it through finish. A socket request hands the TCP socket to a new
 * SocketSession, and a resource request parks the session in the server's awaiting map until the
 * host's responder posts the answer back to the I/O thread. standing moves from unproven to page
 * on a good session or ticket, and to leaving on refusal or finish; the server's caps read it
 * through state().
 */
#include "platform/page/PageHttpSession.h"

#include "platform/page/PageRequestRules.h"
#include "platform/page/PageSocketSession.h"

namespace vesk::page
{
namespace
{
constexpr std::size_t headerLimit = 16 * 1024; // request line plus headers
constexpr std::size_t bodyLimit = 16 * 1024;   // the page only sends GET requests
constexpr auto requestTimeout = std::chrono::seconds (30);
constexpr auto drainWait = std::chrono::seconds (2);
constexpr const char* contentSecurityPolicy = "default-src 'self'; frame-ancestors 'none'";

// Every response, error pages included, carries these headers: no-store keeps pages out of caches,
// nosniff stops type guessing, and the policy limits loads to this origin and forbids framing.
Response makeResponse (http::status status, unsigned version)
{
    Response response (status, version);
    response.set (http::field::cache_control, "no-store");
    response.set ("X-Content-Type-Options", "nosniff");
    response.set ("Content-Security-Policy", contentSecurityPolicy);
    return response;
}
} // namespace

HttpSession::HttpSession (ServerCore& serverIn, tcp::socket&& socketIn)
    : server (serverIn), stream (std::move (socketIn))
{
}

void HttpSession::closeNow()
{
    // With open false, the next makeRoomFor sweep drops this session from the HTTP caps. Shutdown
    // and close errors are ignored because the socket may already be closed.
    open = false;
    awaitingRequest = false;
    beast::error_code ignored;
    stream.socket().shutdown (tcp::socket::shutdown_both, ignored);
    stream.socket().close (ignored);
}

void HttpSession::answer (std::optional<PageServer::Resource> resource)
{
    // No resource from the host gives a 404, still honouring the request's keep-alive.
    if (! resource)
    {
        send (makeResponse (http::status::not_found, version), keepAlive);
        return;
    }
    auto response = makeResponse (http::status::ok, version);
    // A host MIME type that is empty or holds control characters (a CR or LF included) never
    // reaches the header; a generic binary type is sent instead.
    response.set (http::field::content_type,
                  isCleanHeaderValue (resource->mimeType) ? resource->mimeType : "application/octet-stream");
    response.body() = std::move (resource->bytes);
    send (std::move (response), keepAlive);
}

void HttpSession::readRequest()
{
    // A new parser for each request, because a beast parser reads only one message; the limits
    // must be set again on each.
    parser.emplace();
    parser->header_limit (headerLimit);
    parser->body_limit (bodyLimit);
    // The timeout covers the whole read; when it fires, received gets beast::error::timeout and
    // closes without a reply.
    stream.expires_after (requestTimeout);
    // Reported through state() to the server's cap logic while no request is in progress.
    awaitingRequest = true;
    http::async_read (stream, buffer, *parser,
                      [self = shared_from_this()] (beast::error_code ec, std::size_t) { self->received (ec); });
}

void HttpSession::received (beast::error_code ec)
{
    awaitingRequest = false;
    // Oversize reads are answered as HTTP/1.1, since the request's version was never parsed.
    if (ec == http::error::header_limit || ec == http::error::body_limit || ec == http::error::buffer_overflow)
    {
        refuse ("oversize request", 11);
        return;
    }
    // The ordinary ends of a connection (peer closed, idle timeout, cancellation on stop, reset)
    // close without a trace or a reply.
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
    // release moves the parsed message out; the parser is replaced by the next readRequest.
    handle (parser->release());
}

void HttpSession::refuse (const std::string& reason, unsigned versionIn)
{
    // leave runs before the reply, so the refused connection stops counting under its old cap at
    // once. keep=false makes send call finish after writing.
    server.refuse (reason);
    server.leave (*this);
    send (makeResponse (http::status::forbidden, versionIn), false);
}

void HttpSession::handle (Request request)
{
    // Stored for every later reply to this request, including refusals from enter and upgrade.
    version = request.version();
    keepAlive = request.keep_alive();
    // hostCount comes from count, so a request with two Host headers is refused even when the
    // first matches.
    const RequestHead head{request.method() == http::verb::get, static_cast<int> (request.count (http::field::host)),
                           request[http::field::host], request.target(), request[http::field::cookie]};
    auto route = routeRequest (head, server.hostText());
    if (route.route == Route::refused)
        return refuse (route.refusal, version);
    if (route.route == Route::enter)
        return enter (route.ticket);
    // routeRequest only extracts the cookie; whether it names a live session is decided here.
    if (! server.secrets.isSession (route.cookie))
        return refuse ("wrong session", version);
    // promote still marks the session as page when the page cap is full; with keepAlive false,
    // this answer is sent and then finish closes it.
    if (! server.promote (*this))
        keepAlive = false; // the page's places are all busy: this one is answered, then closed

    switch (route.route)
    {
    case Route::socket:
        return upgrade (std::move (request));
    case Route::shim:
    {
        auto response = makeResponse (http::status::ok, version);
        response.set (http::field::content_type, "text/javascript; charset=utf-8");
        response.body() = PageServer::shimScript();
        return send (std::move (response), keepAlive);
    }
    case Route::resource:
        // Without a resource handler this falls through to a 404.
        if (server.handlers.resource)
            return askHost (std::string (request.target()));
        [[fallthrough]];
    default:
        return send (makeResponse (http::status::not_found, version), keepAlive);
    }
}

void HttpSession::enter (const std::string& ticket)
{
    std::string session;
    // redeem fills session only when it returns an empty reason.
    const auto reason = server.secrets.redeem (ticket, session);
    if (! reason.empty())
        return refuse (reason, version);
    if (! server.promote (*this))
        keepAlive = false;
    // The 303 to "/" makes the browser load the root with the new cookie, so the ticket is no
    // longer in the address. HttpOnly hides the cookie from page script, and SameSite=Strict keeps
    // it off cross-site requests.
    auto response = makeResponse (http::status::see_other, version);
    response.set (http::field::location, "/");
    response.set (http::field::set_cookie,
                  std::string (cookieName) + "=" + session + "; HttpOnly; SameSite=Strict; Path=/");
    send (std::move (response), keepAlive);
}

void HttpSession::upgrade (Request request)
{
    // Origin is checked the way Host was: exactly one header, equal to the server's origin text.
    const auto refusal =
        upgradeRefusal (websocket::is_upgrade (request), static_cast<int> (request.count (http::field::origin)),
                        request[http::field::origin], server.originText());
    if (! refusal.empty())
        return refuse (refusal, version);
    // The HTTP timeout is cleared before the socket leaves the stream.
    stream.expires_never();
    // open false drops this session from the HTTP caps; the socket session is tracked on its own.
    open = false; // a page socket from here on
    // Ids come from nextConnection and increase by one each time; admit, closed and deliver
    // compare them to tell sockets apart.
    auto socketSession = std::make_shared<SocketSession> (server, stream.release_socket(), server.nextConnection++);
    server.track (socketSession);
    socketSession->accept (std::move (request));
}

void HttpSession::askHost (const std::string& target)
{
    // The id keys server.awaiting, whose shared_ptr keeps this session alive until the answer
    // arrives or stop clears the map.
    const auto request = server.nextRequest++;
    server.awaiting[request] = shared_from_this();
    std::weak_ptr<ServerCore> weakServer = server.shared_from_this();
    // done makes the responder act once: exchange returns the old value, so a second call, from
    // any thread, returns early.
    auto done = std::make_shared<std::atomic<bool>> (false);
    PageServer::Responder respond = [weakServer, request, done] (std::optional<PageServer::Resource> resource)
    {
        if (done->exchange (true))
            return;
        // The responder may run on any host thread. Posting to ioc runs answer on the I/O thread,
        // and the weak pointer with the running check drop the answer once the server is gone or
        // stopping.
        if (auto s = weakServer.lock(); s && s->running)
            net::post (s->ioc,
                       [weakServer, request, resource = std::move (resource)]() mutable
                       {
                           if (auto inner = weakServer.lock())
                               inner->answer (request, std::move (resource));
                       });
    };
    // No timeout while the host works: its answer may take any time.
    stream.expires_never();
    server.handlers.resource (target, std::move (respond));
}

void HttpSession::send (Response response, bool keep)
{
    response.keep_alive (keep);
    // prepare_payload sets Content-Length from the body.
    response.prepare_payload();
    // The response lives in a shared_ptr captured by the handler, since async_write needs it until
    // completion.
    auto shared = std::make_shared<Response> (std::move (response));
    stream.expires_after (requestTimeout);
    http::async_write (stream, *shared,
                       [self = shared_from_this(), shared, keep] (beast::error_code ec, std::size_t)
                       {
                           // Stamped when the write completes; state() reports it, and the
                           // server's idle grace measures from it.
                           self->lastRequest = Clock::now();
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
void HttpSession::finish()
{
    // refuse already called leave; the check avoids a second makeRoomFor for the same session.
    if (standing != Standing::leaving)
        server.leave (*this);
    beast::error_code ignored;
    // Shutting down only the send side lets the peer see the reply end, while drainWait bounds how
    // long input is still read.
    stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
    stream.expires_after (drainWait);
    drain();
}

void HttpSession::drain()
{
    // Everything read is discarded and the buffer cleared each round, so it never holds more than
    // 16 KiB. EOF, an error or the drain timeout each end in closeNow.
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
} // namespace vesk::page
