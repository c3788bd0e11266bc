#pragma once

// A plain client for the page server's tests. No framework headers here, so the networking
// library stays in PageTestClient.cpp.

#include <memory>
#include <optional>
#include <string>

namespace vesk::test
{
struct HttpReply
{
    int status = 0; // 0 when no reply came
    std::string head;
    std::string body;

    // The value of a header (name compared without case), empty when absent.
    std::string header (const std::string& name) const;
};

// Sends bytes exactly as given and reads until the server closes the connection.
HttpReply rawRequest (int port, const std::string& bytes);

// "GET <target> HTTP/1.1" with the given Host, an optional cookie and Connection: close.
std::string getRequest (const std::string& target, const std::string& host, const std::string& cookie = {});

// A WebSocket client; all calls block, each read at most timeoutMs.
class SocketClient
{
public:
    SocketClient();
    ~SocketClient();

    // The HTTP status of the upgrade: 101 when admitted. A small receive buffer makes the
    // server's sends back up quickly when this client stops reading.
    int connect (int port, const std::string& host, const std::string& origin, const std::string& cookie,
                 int receiveBufferBytes = 0);

    bool send (const std::string& text);

    // The next text frame; empty when the socket closed, failed or timed out.
    std::optional<std::string> read (int timeoutMs = 5000);

    // The code of the close frame the server sent; 0 when none came.
    int closeCode() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vesk::test
