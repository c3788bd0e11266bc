// Page command round trip against a running application, and the loopback echo peers.
//
//   vesk_bench_page_roundtrip client <url-file> [calls]   round trips of one command, then a TCP
//                                                          echo of the same frame from this client
//   vesk_bench_page_roundtrip import <url-file> <file>...  "file.import" of each file onto a new
//                                                          track, timed as the page sees it
//   vesk_bench_page_roundtrip wsecho <port-file>          a WebSocket echo on loopback, with a blank
//                                                          page of its own origin for a browser,
//                                                          until stdin closes; a socket opened at
//                                                          "/?after=N" answers N microseconds late
//
// The client prints "page p50 ... p99 ..." and "echo p50 ... p99 ..." lines in milliseconds.

// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* command = "transport.loopStatus";

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

struct Figures
{
    double p50 = 0, p99 = 0, worst = 0;
};

Figures figuresOf (std::vector<double> times)
{
    std::sort (times.begin(), times.end());
    const auto at = [&] (double q) { return times[std::min (times.size() - 1, (size_t) (q * (double) times.size()))]; };
    return {at (0.50), at (0.99), times.back()};
}

void print (const char* what, const Figures& f)
{
    std::printf ("%s p50 %.3f ms p99 %.3f ms worst %.3f ms\n", what, f.p50, f.p99, f.worst);
}

struct Ticket
{
    std::string host, port, target;
};

bool readTicketUrl (const std::string& file, Ticket& ticket)
{
    std::ifstream in (file);
    std::string url;
    std::getline (in, url);
    const std::string prefix = "http://";
    if (url.rfind (prefix, 0) != 0)
        return false;
    const auto slash = url.find ('/', prefix.size());
    const auto authority = url.substr (prefix.size(), slash - prefix.size());
    const auto colon = authority.find (':');
    if (slash == std::string::npos || colon == std::string::npos)
        return false;
    ticket = {authority.substr (0, colon), authority.substr (colon + 1), url.substr (slash)};
    return true;
}

void noDelay (tcp::socket& socket)
{
    socket.set_option (tcp::no_delay (true));
}

// Exchanges the ticket for the session cookie ("name=value"), empty on failure.
std::string enter (net::io_context& ioc, const Ticket& ticket)
{
    tcp::socket socket (ioc);
    socket.connect ({net::ip::make_address (ticket.host), (unsigned short) std::stoi (ticket.port)});
    http::request<http::empty_body> request (http::verb::get, ticket.target, 11);
    request.set (http::field::host, ticket.host + ":" + ticket.port);
    request.keep_alive (false);
    http::write (socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read (socket, buffer, response, ec);
    const std::string cookie (response[http::field::set_cookie]);
    return response.result_int() == 303 ? cookie.substr (0, cookie.find (';')) : std::string();
}

using Socket = websocket::stream<tcp::socket>;

// Opens the page socket with the ticket's session and waits until the transport has pushed, so
// that every call meets a pushing host.
void openPage (Socket& ws, net::io_context& ioc, const Ticket& ticket)
{
    const auto cookie = enter (ioc, ticket);
    if (cookie.empty())
        throw std::runtime_error ("the ticket was refused");
    ws.next_layer().connect ({net::ip::make_address (ticket.host), (unsigned short) std::stoi (ticket.port)});
    noDelay (ws.next_layer());
    const auto origin = "http://" + ticket.host + ":" + ticket.port;
    ws.set_option (websocket::stream_base::decorator (
        [origin, cookie] (websocket::request_type& r)
        {
            r.set (http::field::origin, origin);
            r.set (http::field::cookie, cookie);
        }));
    ws.read_message_max (64 * 1024 * 1024);
    ws.handshake (ticket.host + ":" + ticket.port, "/__vesk/socket");
    ws.text (true);

    beast::flat_buffer buffer;
    int pushes = 0;
    while (pushes < 10)
    {
        buffer.clear();
        ws.read (buffer);
        if (beast::buffers_to_string (buffer.data()).rfind ("{\"push\":\"veskTransport\"", 0) == 0)
            ++pushes;
    }
}

// Sends one call and returns its reply frame, skipping the pushes in between.
std::string call (Socket& ws, int id, const std::string& fn, const std::string& args)
{
    const auto head = "{\"result\":" + std::to_string (id) + ",";
    ws.write (net::buffer ("{\"call\":" + std::to_string (id) + ",\"fn\":\"" + fn + "\",\"args\":" + args + "}"));
    beast::flat_buffer buffer;
    for (;;)
    {
        buffer.clear();
        ws.read (buffer);
        auto frame = beast::buffers_to_string (buffer.data());
        if (frame.rfind (head, 0) == 0)
            return frame;
    }
}

std::vector<double> pageRoundTrips (net::io_context& ioc, const Ticket& ticket, int calls)
{
    Socket ws (ioc);
    openPage (ws, ioc, ticket);
    const auto args = std::string ("[\"") + command + "\",{}]";
    std::vector<double> times;
    for (int id = 1; id <= calls + 50; ++id) // the first 50 warm up
    {
        const auto start = Clock::now();
        call (ws, id, "veskCommand", args);
        if (id > 50)
            times.push_back (millisecondsSince (start));
    }
    ws.close (websocket::close_code::normal);
    return times;
}

std::string jsonText (const std::string& text)
{
    std::string quoted = "\"";
    for (const auto c : text)
    {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The text of the first "id" after "key":[ in a frame, empty if there is none.
std::string firstIdIn (const std::string& frame, const std::string& key)
{
    const auto list = frame.find ("\"" + key + "\":[");
    const auto id = list == std::string::npos ? list : frame.find ("\"id\":\"", list);
    if (id == std::string::npos)
        return {};
    const auto start = id + 6;
    return frame.substr (start, frame.find ('"', start) - start);
}

// "file.import" of each file onto one new track, the whole round trip as the page sees it.
int runImport (const std::string& urlFile, const std::vector<std::string>& files)
{
    Ticket ticket;
    if (! readTicketUrl (urlFile, ticket))
    {
        std::fprintf (stderr, "no ticket URL in %s\n", urlFile.c_str());
        return 1;
    }
    net::io_context ioc;
    Socket ws (ioc);
    openPage (ws, ioc, ticket);
    int id = 0;
    std::vector<double> times;
    call (ws, ++id, "veskCommand", "[\"track.add\",{\"name\":\"bench\"}]");
    const auto track = firstIdIn (call (ws, ++id, "veskGetDocument", "[]"), "tracks");
    if (track.empty())
    {
        std::fprintf (stderr, "no track in the document\n");
        return 1;
    }
    for (const auto& file : files)
    {
        // One after the other on the track, 1000 beats apart.
        const auto args = "[\"file.import\",{\"path\":" + jsonText (file) + ",\"trackId\":" + jsonText (track)
                          + ",\"start\":" + std::to_string (1000 * times.size()) + "}]";
        const auto start = Clock::now();
        const auto reply = call (ws, ++id, "veskCommand", args);
        const auto ms = millisecondsSince (start);
        if (reply.find ("\"ok\":true") == std::string::npos)
        {
            std::fprintf (stderr, "import failed: %s\n", reply.substr (0, 300).c_str());
            return 1;
        }
        std::printf ("  import %zu: %.1f ms\n", times.size() + 1, ms);
        times.push_back (ms);
    }
    ws.close (websocket::close_code::normal);
    const auto f = figuresOf (times);
    std::printf ("import of %zu files through the page: median %.1f ms, worst %.1f ms (keep about 90 ms)\n",
                 times.size(), f.p50, f.worst);
    return 0;
}

// A TCP echo on loopback: same frame, same client, no host behind it.
std::vector<double> echoRoundTrips (net::io_context& ioc, int calls)
{
    tcp::acceptor acceptor (ioc, {net::ip::make_address_v4 ("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread server (
        [&acceptor]
        {
            tcp::socket peer = acceptor.accept();
            noDelay (peer);
            char data[4096];
            beast::error_code ec;
            for (;;)
            {
                const auto got = peer.read_some (net::buffer (data), ec);
                if (ec)
                    return;
                net::write (peer, net::buffer (data, got), ec);
            }
        });
    tcp::socket socket (ioc);
    socket.connect ({net::ip::make_address_v4 ("127.0.0.1"), port});
    noDelay (socket);
    std::vector<double> times;
    std::string reply;
    for (int id = 1; id <= calls + 50; ++id)
    {
        const auto frame =
            "{\"call\":" + std::to_string (id) + ",\"fn\":\"veskCommand\",\"args\":[\"" + command + "\",{}]}";
        reply.resize (frame.size());
        const auto start = Clock::now();
        net::write (socket, net::buffer (frame));
        net::read (socket, net::buffer (reply));
        if (id > 50)
            times.push_back (millisecondsSince (start));
    }
    socket.close();
    server.join();
    return times;
}

int runClient (const std::string& urlFile, int calls)
{
    Ticket ticket;
    if (! readTicketUrl (urlFile, ticket))
    {
        std::fprintf (stderr, "no ticket URL in %s\n", urlFile.c_str());
        return 1;
    }
    net::io_context ioc;
    const auto page = figuresOf (pageRoundTrips (ioc, ticket, calls));
    const auto echo = figuresOf (echoRoundTrips (ioc, calls));
    std::printf ("%d calls of \"%s\" from a bare WebSocket client\n", calls, command);
    print ("page", page);
    print ("echo", echo);
    std::printf ("ratio p50 %.1fx p99 %.1fx\n", page.p50 / echo.p50, page.p99 / echo.p99);
    return 0;
}

// The "after" query of a socket's target: how many microseconds each echo waits, busy, as a
// host would while it handles the call.
std::chrono::microseconds echoDelayOf (std::string_view target)
{
    const auto at = target.find ("after=");
    const auto digits = at == std::string_view::npos ? std::string() : std::string (target.substr (at + 6));
    return std::chrono::microseconds (std::atol (digits.c_str()));
}

// Echoes every text frame back until stdin closes; then the process ends with its threads.
int runWebSocketEcho (const std::string& portFile)
{
    static net::io_context ioc;
    static tcp::acceptor acceptor (ioc, {net::ip::make_address_v4 ("127.0.0.1"), 0});
    std::ofstream (portFile) << acceptor.local_endpoint().port() << "\n";
    std::thread (
        []
        {
            for (;;)
            {
                beast::error_code ec;
                tcp::socket peer (ioc);
                acceptor.accept (peer, ec);
                if (ec)
                    return;
                std::thread (
                    [socket = std::move (peer)]() mutable
                    {
                        noDelay (socket);
                        beast::flat_buffer buffer;
                        http::request<http::string_body> request;
                        beast::error_code error;
                        http::read (socket, buffer, request, error);
                        if (error)
                            return;
                        if (! websocket::is_upgrade (request))
                        {
                            // A blank page of this origin, so that a browser may open the socket.
                            http::response<http::string_body> page (http::status::ok, request.version());
                            page.set (http::field::content_type, "text/html");
                            page.body() = "<!doctype html><title>echo</title>";
                            page.keep_alive (false);
                            page.prepare_payload();
                            http::write (socket, page, error);
                            return;
                        }
                        const auto delay = echoDelayOf (request.target());
                        websocket::stream<tcp::socket> ws (std::move (socket));
                        ws.accept (request, error);
                        while (! error)
                        {
                            buffer.clear();
                            ws.read (buffer, error);
                            if (! error)
                            {
                                for (const auto until = Clock::now() + delay; Clock::now() < until;)
                                {
                                }
                                ws.text (ws.got_text());
                                ws.write (buffer.data(), error);
                            }
                        }
                    })
                    .detach();
            }
        })
        .detach();
    std::string line;
    while (std::getline (std::cin, line))
    {
    }
    std::fflush (stdout);
    std::_Exit (0);
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try
    {
        if (mode == "client" && argc > 2)
            return runClient (argv[2], argc > 3 ? std::atoi (argv[3]) : 2000);
        if (mode == "import" && argc > 3)
            return runImport (argv[2], std::vector<std::string> (argv + 3, argv + argc));
        if (mode == "wsecho" && argc > 2)
            return runWebSocketEcho (argv[2]);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf (stderr, "usage: %s client <url-file> [calls] | import <url-file> <file>... | wsecho <port-file>\n",
                  argv[0]);
    return 2;
}
