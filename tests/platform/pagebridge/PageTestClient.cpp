/*
 * A blocking test client built on Boost.Beast. rawRequest writes bytes exactly as given, reads
 * until the server closes or five seconds pass with nothing, then splits the status, head and
 * body; getRequest builds the request text for it. SocketClient keeps one io_context, WebSocket
 * stream and read buffer in its Impl. connect must come first; send and read fail until the
 * upgrade has succeeded, and a failed read marks the socket closed. Receive timeouts are set with
 * SO_RCVTIMEO on the native socket, so blocking reads end with an error rather than waiting on.
 */
#include "pagebridge/PageTestClient.h"

// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include <sys/socket.h>
#include <sys/time.h>

namespace vesk::test
{
namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

void setReceiveTimeout (tcp::socket& socket, int timeoutMs)
{
    // Splits milliseconds into seconds and microseconds, e.g. 2500 becomes 2 s and 500000 µs.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt (socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
}

bool connectTo (tcp::socket& socket, int port, int receiveBufferBytes = 0)
{
    beast::error_code ec;
    socket.open (tcp::v4(), ec);
    if (ec)
        return false;
    // Set before connecting, when the TCP receive window is agreed, so a small size takes effect
    // for the whole connection.
    if (receiveBufferBytes > 0)
        socket.set_option (net::socket_base::receive_buffer_size (receiveBufferBytes), ec);
    // Always IPv4 loopback; the host names given elsewhere only go into headers.
    socket.connect ({net::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (port)}, ec);
    return ! ec;
}

std::string lower (std::string text)
{
    for (auto& c : text)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
    return text;
}
} // namespace

std::string HttpReply::header (const std::string& name) const
{
    // The colon is part of the match, so a header whose name merely starts with the wanted name is
    // not taken.
    const auto wanted = lower (name) + ":";
    std::size_t start = 0;
    while (start < head.size())
    {
        auto end = head.find ("\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        const auto line = head.substr (start, end - start);
        if (lower (line.substr (0, wanted.size())) == wanted)
        {
            auto value = line.substr (wanted.size());
            // Only leading spaces are trimmed.
            while (! value.empty() && value.front() == ' ')
                value.erase (0, 1);
            return value;
        }
        // Steps over the CRLF; after the last line start passes head.size() and the loop ends.
        start = end + 2;
    }
    return {};
}

HttpReply rawRequest (int port, const std::string& bytes)
{
    net::io_context ioc;
    tcp::socket socket (ioc);
    HttpReply reply;
    if (! connectTo (socket, port))
        return reply;
    setReceiveTimeout (socket, 5000);
    beast::error_code ec;
    net::write (socket, net::buffer (bytes), ec);
    std::string raw;
    char chunk[65536];
    for (;;)
    {
        // Any error, including the receive timeout and end of stream, ends reading; what arrived
        // so far is kept.
        const auto got = socket.read_some (net::buffer (chunk), ec);
        if (ec)
            break;
        raw.append (chunk, got);
    }
    const auto split = raw.find ("\r\n\r\n");
    // Only an HTTP/1.1 status line with a complete head counts; otherwise status stays 0.
    if (raw.rfind ("HTTP/1.1 ", 0) != 0 || split == std::string::npos)
        return reply;
    // The status code is the three characters after "HTTP/1.1 ", at offset 9.
    reply.status = std::atoi (raw.substr (9, 3).c_str());
    // The head keeps the CRLF of its last header line, so header() sees every line ended the same
    // way; the body starts after the blank line.
    reply.head = raw.substr (0, split + 2);
    reply.body = raw.substr (split + 4);
    return reply;
}

std::string getRequest (const std::string& target, const std::string& host, const std::string& cookie)
{
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (! cookie.empty())
        text += "Cookie: " + cookie + "\r\n";
    return text + "Connection: close\r\n\r\n";
}

struct SocketClient::Impl
{
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::flat_buffer buffer;
    bool open = false;
};

SocketClient::SocketClient() : impl (std::make_unique<Impl>()) {}

SocketClient::~SocketClient()
{
    beast::error_code ignored;
    // Closes the TCP socket directly, sending no close frame and waiting for no reply.
    impl->ws.next_layer().close (ignored);
}

int SocketClient::connect (int port, const std::string& host, const std::string& origin, const std::string& cookie,
                           int receiveBufferBytes)
{
    if (! connectTo (impl->ws.next_layer(), port, receiveBufferBytes))
        return 0;
    setReceiveTimeout (impl->ws.next_layer(), 5000);
    // Origin and Cookie are added to the upgrade request only when non-empty, so a test can leave
    // either out to check refusals.
    impl->ws.set_option (websocket::stream_base::decorator (
        [origin, cookie] (websocket::request_type& request)
        {
            if (! origin.empty())
                request.set (http::field::origin, origin);
            if (! cookie.empty())
                request.set (http::field::cookie, cookie);
        }));
    // Lifts the message size limit to 64 MiB so large pushes can be read whole.
    impl->ws.read_message_max (64 * 1024 * 1024);
    websocket::response_type response;
    beast::error_code ec;
    impl->ws.handshake (response, host, "/__vesk/socket", ec);
    impl->open = ! ec;
    // The status is returned whether or not the handshake succeeded, so a refused upgrade shows
    // the server's status.
    return static_cast<int> (response.result_int());
}

bool SocketClient::send (const std::string& text)
{
    if (! impl->open)
        return false;
    beast::error_code ec;
    // Every message goes out as a text frame.
    impl->ws.text (true);
    impl->ws.write (net::buffer (text), ec);
    return ! ec;
}

int SocketClient::closeCode() const
{
    return impl->ws.reason().code;
}

std::optional<std::string> SocketClient::read (int timeoutMs)
{
    if (! impl->open)
        return std::nullopt;
    // The timeout is reset on each call, so it bounds this read only.
    setReceiveTimeout (impl->ws.next_layer(), timeoutMs);
    beast::error_code ec;
    // Cleared first so only this message is returned.
    impl->buffer.clear();
    impl->ws.read (impl->buffer, ec);
    if (ec)
    {
        impl->open = false;
        return std::nullopt;
    }
    return beast::buffers_to_string (impl->buffer.data());
}
} // namespace vesk::test
