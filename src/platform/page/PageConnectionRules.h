#pragma once

// How the page server keeps itself reachable under load: which idle connection gives way to a new
// one, how long a failed accept waits, and how often a refusal is traced. Pure; times come in.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace vesk::page
{
using Clock = std::chrono::steady_clock;

// An HTTP connection as the cap sees it.
struct ConnectionState
{
    bool awaitingRequest = false;  // between requests: nothing of it is with the host or on its way
    Clock::time_point lastRequest; // when it was accepted or last answered
};

// The connection to close so that a new one fits under the cap: the one idle longest, when it has
// waited for a request more than grace. None when every connection is busy or idle only briefly.
std::optional<std::size_t> connectionToClose (const std::vector<ConnectionState>& connections, Clock::time_point now,
                                              Clock::duration grace);

// The pause before accepting again after accepts failed in a row (out of file descriptors, say):
// short at first, doubling up to a ceiling, so that a failure that lasts does not spin the thread.
class AcceptBackoff
{
public:
    std::chrono::milliseconds failed();
    void succeeded() { failures = 0; }
    int failuresInARow() const { return failures; }

    static constexpr std::chrono::milliseconds first{10};
    static constexpr std::chrono::milliseconds ceiling{500};

private:
    int failures = 0;
};

// A token bucket for trace lines: a burst of lines at once, then one per interval. Lines held back
// are counted, so that the next line let through can say how many there were.
class TraceLimiter
{
public:
    TraceLimiter (int burst, Clock::duration interval);

    // True when a line may be written now; held is then the number held back since the last one.
    bool admit (Clock::time_point now, int& held);
    // The lines held back and not yet told; the count starts again.
    int takeHeld();

private:
    void refill (Clock::time_point now);

    int burst;
    Clock::duration interval;
    int tokens;
    Clock::time_point lastRefill{};
    bool started = false;
    int heldBack = 0;
};
} // namespace vesk::page
