#pragma once

// The page server's shared inside: the I/O context, the state its sessions share and the calls
// they make on it. Only the server's own files include this (it brings in the networking
// library, which never meets the framework's headers).

// Beast speaks std::string_view; <utility> must precede Asio here (it uses std::exchange).
// clang-format off
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include "platform/page/PageConnectionRules.h"
#include "platform/page/PageOutbox.h"
#include "platform/page/PageSecrets.h"
#include "platform/page/PageServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vesk::page
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::size_t frameLimit = 16 * 1024 * 1024; // one frame, either way
// The largest room kept for the next frame: a big session's document, pushed after every edit,
// is written into memory already touched instead of a fresh allocation each time.
constexpr std::size_t spareLimit = 256 * 1024 * 1024;

// Something stop() can close once the I/O thread has ended.
class Connection
{
public:
    virtual ~Connection() = default;
    virtual void closeNow() = 0;
};

class SocketSession;
class HttpSession;

class ServerCore : public std::enable_shared_from_this<ServerCore>
{
public:
    explicit ServerCore (PageServer::Handlers handlersIn);

    // Diagnostics (I/O thread for refuse).
    void trace (const std::string& line) const;
    void refuse (const std::string& reason);
    void traceHeldRefusals();

    std::string hostText() const { return "127.0.0.1:" + std::to_string (boundPort.load()); }
    std::string originText() const { return "http://" + hostText(); }

    // I/O thread: the sessions' calls.
    void track (const std::shared_ptr<Connection>& connection);
    // Moves an HTTP connection to the page's places (false when they are all busy: it is then to
    // close after its answer) or to the leaving ones; either may close another connection of that
    // standing to make room.
    bool promote (HttpSession& session);
    void leave (HttpSession& session);
    void admit (const std::shared_ptr<SocketSession>& session);
    void closed (std::uint64_t id);
    void deliver (std::uint64_t connection, std::string text, Delivery delivery, std::string slot);
    void answer (std::uint64_t request, std::optional<PageServer::Resource> resource);
    void startAccept();
    void runLoop();

    // Any thread: keeps the larger of a written frame's buffer and the one kept already.
    void recycle (std::string&& text);
    std::string takeSpare();

    // First of the I/O state, so that it is destroyed last: every socket belongs to it.
    net::io_context ioc{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    tcp::acceptor acceptor{ioc};
    net::steady_timer acceptPause{ioc};
    std::thread thread;
    PageServer::Handlers handlers;
    PageSecrets secrets;

    std::atomic<bool> running{false};
    std::atomic<int> boundPort{0};
    std::atomic<std::uint64_t> current{0};

    // I/O thread only.
    Clock::time_point awakeUntil{}; // poll rather than sleep until then: a reply or call is due
    std::weak_ptr<SocketSession> socket;
    std::vector<std::weak_ptr<Connection>> connections;
    std::vector<std::weak_ptr<HttpSession>> httpSessions; // connections not (yet) a page socket
    std::unordered_map<std::uint64_t, std::shared_ptr<HttpSession>> awaiting;
    std::uint64_t nextConnection = 1;
    std::uint64_t nextRequest = 1;

private:
    void accepted (tcp::socket peer);
    bool makeRoomFor (Standing standing);
    void acceptFailed (const beast::error_code& ec);

    AcceptBackoff backoff;
    TraceLimiter refusalLines;

    std::mutex spareLock;
    std::string spare;
};
} // namespace vesk::page
