/*
 * Drives the page server from a test over HTTP and WebSocket, as a browser would. connect makes a
 * GET that must answer 303 with a cookie, then opens the socket sending that cookie and an Origin
 * header. Impl holds the one io_context, the socket, and the host, port and cookie that connect
 * records and get reuses. read runs the io_context only for its timeout, and a timeout tears the
 * socket down; send expects an open socket.
 */
#include "PageClient.h"

// As the page server builds the networking library: one definition of its types per program.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>

namespace vesk::test
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct PageClient::Impl
{
    asio::io_context io;
    std::unique_ptr<beast::websocket::stream<tcp::socket>> socket;
    int port = 0;
    std::string host;
    std::string cookie;

    // Each call opens its own TCP connection to the loopback address on the recorded port, sends
    // one HTTP/1.1 GET and reads one response; failures throw and are caught by the callers.
    http::response<http::string_body> request (const std::string& target, bool withCookie)
    {
        tcp::socket stream (io);
        stream.connect ({asio::ip::make_address ("127.0.0.1"), (unsigned short) port});
        http::request<http::empty_body> req (http::verb::get, target, 11);
        req.set (http::field::host, host);
        if (withCookie)
            req.set (http::field::cookie, cookie);
        http::write (stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read (stream, buffer, res);
        return res;
    }
};

PageClient::PageClient() : impl (std::make_unique<Impl>()) {}

PageClient::~PageClient()
{
    // Only the TCP layer is closed, without a WebSocket close frame; errors are ignored.
    if (impl->socket != nullptr)
    {
        beast::error_code ignored;
        impl->socket->next_layer().close (ignored);
    }
}

bool PageClient::connect (const std::string& ticketUrl)
{
    try
    {
        const auto hostStart = ticketUrl.find ("//") + 2;
        const auto pathStart = ticketUrl.find ('/', hostStart);
        impl->host = ticketUrl.substr (hostStart, pathStart - hostStart);
        impl->port = std::stoi (impl->host.substr (impl->host.find (':') + 1));

        // The first request goes out without a cookie; the server must answer with a 303 that sets
        // one.
        const auto entered = impl->request (ticketUrl.substr (pathStart), false);
        const auto setCookie = std::string (entered[http::field::set_cookie]);
        if (entered.result_int() != 303 || setCookie.empty())
            return false;
        // Only name=value is kept; attributes after the first ';' are dropped.
        impl->cookie = setCookie.substr (0, setCookie.find (';'));

        impl->socket = std::make_unique<beast::websocket::stream<tcp::socket>> (impl->io);
        impl->socket->next_layer().connect ({asio::ip::make_address ("127.0.0.1"), (unsigned short) impl->port});
        // The decorator adds Origin and the cookie to the upgrade request, so the server sees the
        // same origin and session as the earlier GET.
        impl->socket->set_option (beast::websocket::stream_base::decorator (
            [this] (beast::websocket::request_type& req)
            {
                req.set (http::field::origin, "http://" + impl->host);
                req.set (http::field::cookie, impl->cookie);
            }));
        impl->socket->handshake (impl->host, "/__vesk/socket");
        return true;
    }
    catch (const std::exception&)
    {
        // Port parsing errors, connection failures and a refused handshake all throw and end here.
        return false;
    }
}

bool PageClient::send (const std::string& text)
{
    beast::error_code error;
    // Each message goes out as one text frame.
    impl->socket->text (true);
    impl->socket->write (asio::buffer (text), error);
    return ! error;
}

std::optional<std::string> PageClient::read (int timeoutMs)
{
    if (impl->socket == nullptr)
        return std::nullopt;
    beast::flat_buffer buffer;
    std::optional<std::string> result;
    bool done = false;
    // The handler captures locals by reference, so it must have run before this function returns.
    impl->socket->async_read (buffer,
                              [&] (beast::error_code error, std::size_t)
                              {
                                  done = true;
                                  if (! error)
                                      result = beast::buffers_to_string (buffer.data());
                              });
    // restart is needed because run_for leaves the io_context stopped once an earlier run ran out
    // of work.
    impl->io.restart();
    impl->io.run_for (std::chrono::milliseconds (timeoutMs));
    if (! done)
    {
        // Timed out: a read left pending would spoil the stream, so close it.
        beast::error_code ignored;
        // Closing the socket makes the pending read finish with an error, and the short extra run
        // lets its handler run while its locals exist. Resetting the socket makes later reads
        // return nullopt at once.
        impl->socket->next_layer().close (ignored);
        impl->io.restart();
        impl->io.run_for (std::chrono::milliseconds (100));
        impl->socket.reset();
    }
    return result;
}

std::pair<int, std::string> PageClient::get (const std::string& target)
{
    try
    {
        const auto res = impl->request (target, true);
        // Any status is passed back as is; 0 marks a request that threw.
        return {res.result_int(), res.body()};
    }
    catch (const std::exception&)
    {
        return {0, {}};
    }
}
} // namespace vesk::test
