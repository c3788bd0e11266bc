/*
 * Produces random hex secrets and keeps two lists under one mutex: issued tickets with their
 * expiry and used flag, and the latest sessionsKept session secrets. redeem turns a matching
 * unused, unexpired ticket into a new session secret, and isSession checks a cookie against the
 * kept sessions.
 */
#include "platform/page/PageSecrets.h"

#include <cerrno>
#include <sys/random.h>

namespace vesk
{
namespace
{
constexpr std::size_t secretBytes = 32;
}

std::string randomSecret()
{
    unsigned char bytes[secretBytes];
    std::size_t filled = 0;
    while (filled < secretBytes)
    {
        // getrandom may return fewer bytes or be interrupted; the loop resumes at filled, and any
        // other error gives an empty result.
        const auto got = ::getrandom (bytes + filled, secretBytes - filled, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return {};
        }
        filled += static_cast<std::size_t> (got);
    }
    static const char* digits = "0123456789abcdef";
    std::string text;
    // Each byte becomes two hex digits, high nibble first, so 32 bytes make 64 characters; byte
    // 0xA7 gives "a7".
    for (auto b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool constantTimeEqual (std::string_view a, std::string_view b)
{
    // Unequal lengths return at once, so only the length may show in timing.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char> (a[i] ^ b[i]);
    return difference == 0;
}

std::string PageSecrets::issueTicket()
{
    auto ticket = randomSecret();
    if (ticket.empty())
        return {};
    const std::lock_guard<std::mutex> guard (lock);
    const auto now = Clock::now();
    // Expired tickets are pruned only here, when a new one is issued.
    std::erase_if (tickets, [now] (const Ticket& t) { return now > t.expires; });
    tickets.push_back ({ticket, now + std::chrono::milliseconds (ticketLifetimeMs), false});
    return ticket;
}

std::string PageSecrets::redeem (std::string_view ticket, std::string& session)
{
    if (ticket.empty())
        return "missing ticket";
    const std::lock_guard<std::mutex> guard (lock);
    const auto now = Clock::now();
    for (auto& t : tickets)
    {
        if (! constantTimeEqual (t.value, ticket))
            continue;
        if (t.used)
            return "used ticket";
        // Marked used before the expiry check, so an expired ticket offered again reports "used
        // ticket".
        t.used = true;
        if (now > t.expires)
            return "expired ticket";
        session = randomSecret();
        if (session.empty())
            return "no random source";
        sessions.push_back (session);
        // Adding a ninth session drops the oldest, whose cookie then stops working.
        if (sessions.size() > sessionsKept)
            sessions.erase (sessions.begin());
        return {};
    }
    return "unknown ticket";
}

bool PageSecrets::isSession (std::string_view cookie) const
{
    const std::lock_guard<std::mutex> guard (lock);
    bool found = false;
    for (const auto& s : sessions)
        found = constantTimeEqual (s, cookie) || found;
    return found;
}

void PageSecrets::setTicketLifetimeMs (int milliseconds)
{
    const std::lock_guard<std::mutex> guard (lock);
    ticketLifetimeMs = milliseconds;
}
} // namespace vesk
