#pragma once

// The page server's secrets: one-time tickets that a view exchanges for a session cookie, and the
// session secrets that every request must then carry. Any thread; no secret ever leaves in a trace.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{
// Hex text of 32 fresh bytes from the OS random source; empty when the source fails.
std::string randomSecret();

// Compares without stopping at the first difference; only the length may show.
bool constantTimeEqual (std::string_view a, std::string_view b);

class PageSecrets
{
public:
    // A fresh ticket, valid for the ticket lifetime and once; empty when the random source fails.
    std::string issueTicket();

    // Empty when the ticket was good, else the reason it was refused ("unknown ticket", ...). A
    // good ticket is spent and fills session with a new session secret.
    std::string redeem (std::string_view ticket, std::string& session);

    bool isSession (std::string_view cookie) const;

    void setTicketLifetimeMs (int milliseconds);

    static constexpr std::size_t sessionsKept = 8;

private:
    using Clock = std::chrono::steady_clock;
    struct Ticket
    {
        std::string value;
        Clock::time_point expires;
        bool used = false;
    };

    mutable std::mutex lock;
    std::vector<Ticket> tickets;
    std::vector<std::string> sessions;
    int ticketLifetimeMs = 60000;
};
} // namespace vesk
