#pragma once

// The loopback HTTP and WebSocket server behind the page. Plain C++ on purpose: the networking
// library stays inside the server's own files and never meets the framework's headers. Its rooms:
// PageSecrets (tickets and sessions), PageRequestRules (what a request head may ask),
// PageConnectionRules (the connection cap, accept pauses, refusal lines), PageOutbox (what waits
// for the page's socket), PageSocketSession and PageHttpSession (the two kinds of connection)
// and PageServerCore (what they share); this file holds the acceptor and the I/O loop.

#include "platform/page/PageOutbox.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vesk
{
namespace page
{
class ServerCore;
}

class PageServer
{
public:
    struct Resource
    {
        std::string bytes;
        std::string mimeType;
    };

    // Answers one resource request; no resource means 404. Callable from any thread, once.
    using Responder = std::function<void (std::optional<Resource>)>;

    // Tells the server that the host is done with a frame; call it once, from any thread. While
    // many frames wait for it, the server stops reading from that socket.
    using FrameDone = std::function<void()>;

    // Called on the server's I/O thread; each must return quickly.
    struct Handlers
    {
        // A text frame from the page's socket, with the connection it came on.
        std::function<void (std::uint64_t connection, std::string text, FrameDone done)> frame;
        // A path (with its query) that the server does not answer itself.
        std::function<void (std::string target, Responder respond)> resource;
        // One diagnostic line (never holds a secret).
        std::function<void (std::string line)> trace;
    };

    explicit PageServer (Handlers handlers);
    ~PageServer();

    PageServer (const PageServer&) = delete;
    PageServer& operator= (const PageServer&) = delete;

    // Binds 127.0.0.1 on an ephemeral port and starts the I/O thread.
    bool start (std::string& error);

    // Closes every connection and joins the I/O thread. Safe at any moment, and more than once.
    void stop();

    bool isRunning() const;
    int port() const;

    // "http://127.0.0.1:<port>"
    std::string origin() const;

    // A fresh one-time ticket (valid 60 s, single use) and the URL that exchanges it.
    std::string issueTicket();
    std::string ticketUrl (const std::string& ticket) const;

    // Queues a text frame for a connection (0: the current one). Frames leave in the order they
    // were queued; a latestWins frame replaces one of its slot that waits unwritten (see
    // PageOutbox). When more than a few MB of pushes wait behind the frame being written, the
    // socket is closed with code 4000 and the page connects again; replies are never dropped for
    // it (the socket stops reading calls while many wait instead). A socket replaced by a newer
    // one is closed with 4001. Returns false when that connection is not open.
    bool send (std::uint64_t connection, std::string text, Delivery delivery, std::string slot = {});
    // An empty text with the room of a large frame already written, when there is one: writing
    // into memory the process already touched spares the page faults of a fresh allocation. Only
    // frames of at least spareBufferBytes leave their room.
    std::string takeSpareBuffer();
    static constexpr std::size_t spareBufferBytes = 64 * 1024;

    // The connection currently admitted, 0 when none.
    std::uint64_t currentConnection() const;

    // How long tickets stay valid; tests shorten it.
    void setTicketLifetimeMs (int milliseconds);

    // The shim served at "/__vesk/bridge.js".
    static const std::string& shimScript();

private:
    std::shared_ptr<page::ServerCore> impl;
};
} // namespace vesk
