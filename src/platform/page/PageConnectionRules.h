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

// What an HTTP connection has shown so far. Each standing has its own cap, so that connections
// without a session can never take the page's places.
enum class Standing
{
    unproven, // has sent no request with a session (or ticket) yet
    page,     // has sent one: the page's own
    leaving,  // refused or done: only its reply is still draining
};

// An HTTP connection as the caps see it.
struct ConnectionState
{
    bool awaitingRequest = false;  // between requests: nothing of it is with the host or on its way
    Clock::time_point lastRequest; // when it was accepted or last answered
    Standing standing = Standing::unproven;
};

// The connection of the given standing to close so that one more of it fits under its cap.
// Unproven and leaving ones give way oldest first, whatever they do, so that a flood of them only
// ever pushes out its own kind. A page connection gives way only when it has waited for a request
// more than grace (the longest idle first); none when every one is busy or idle only briefly.
std::optional<std::size_t> connectionToClose (const std::vector<ConnectionState>& connections, Standing standing,
                                              Clock::time_point now, Clock::duration grace);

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
