#pragma once

// A client that enters the page bridge as a browser would and reads its socket. No framework
// headers here, so the networking library stays in PageClient.cpp.

#include <memory>
#include <optional>
#include <string>

namespace vesk::test
{
class PageClient
{
public:
    PageClient();
    ~PageClient();

    // Exchanges the ticket of a ticket URL for the session cookie, then opens the socket.
    bool connect (const std::string& ticketUrl);

    bool send (const std::string& text);

    // The next text frame; empty when the socket closed, failed or timed out.
    std::optional<std::string> read (int timeoutMs = 3000);

    // A resource below the origin: the HTTP status and body.
    std::pair<int, std::string> get (const std::string& target);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vesk::test
