#pragma once

// The page's WebSocket: calls read and handed to the host, frames written in order from the
// outbox. Networking-library code; only the server's own files include it.

#include "platform/page/PageServerCore.h"

#include <deque>

namespace vesk::page
{
class SocketSession : public Connection, public std::enable_shared_from_this<SocketSession>
{
public:
    SocketSession (ServerCore& serverIn, tcp::socket&& socketIn, std::uint64_t idIn);

    std::uint64_t connectionId() const { return id; }

    // Completes the upgrade, then admits the socket as the page's.
    void accept (Request request);

    void enqueue (std::string text, Delivery delivery, std::string slot);

    // Ends the socket with a close frame after the frame being written; the socket goes after
    // closeWait at the latest, read or not.
    void closeWith (std::uint16_t code, const char* reason);
    void closeNow() override;

    static constexpr std::uint16_t backlogCode = 4000;
    static constexpr std::uint16_t replacedCode = 4001;

private:
    void accepted (beast::error_code ec);
    void read();
    void received (beast::error_code ec);
    bool mustPause() const;
    void pauseOrRead();
    void resumeIfRoom();
    PageServer::FrameDone doneCallback (std::size_t bytes);
    void handled (std::size_t bytes);
    void write (std::string text);
    void written (beast::error_code ec);
    void end();

    ServerCore& server;
    websocket::stream<beast::tcp_stream> ws;
    net::steady_timer closeTimer;
    beast::flat_buffer buffer;
    std::uint64_t id;
    PageOutbox outbox; // waiting behind inFlight
    std::string inFlight;
    int unhandledFrames = 0;
    std::size_t unhandledBytes = 0;
    bool paused = false;                            // reading stopped until the host or page catches up
    std::shared_ptr<SocketSession> heldWhilePaused; // no read is pending to keep the session
    bool writing = false;
    bool closing = false;
    bool finished = false;
};
} // namespace vesk::page
