/*
 * Pure rules for the page server: which connection of a standing gives way to a new one, the pause
 * after failed accepts, and a token bucket for trace lines. Times are passed in, so each rule can
 * be tested with a fixed clock.
 */
#include "platform/page/PageConnectionRules.h"

#include <algorithm>
#include <utility>

namespace vesk::page
{
std::optional<std::size_t> connectionToClose (const std::vector<ConnectionState>& connections, Standing standing,
                                              Clock::time_point now, Clock::duration grace)
{
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < connections.size(); ++i)
    {
        const auto& c = connections[i];
        if (c.standing != standing)
            continue;
        // Page connections that are busy, or idle within grace, are never chosen.
        if (standing == Standing::page && (! c.awaitingRequest || now - c.lastRequest <= grace))
            continue;
        // The oldest lastRequest wins, and ties keep the first index.
        if (! chosen || c.lastRequest < connections[*chosen].lastRequest)
            chosen = i;
    }
    return chosen;
}

std::chrono::milliseconds AcceptBackoff::failed()
{
    // Capped at 16 shifts: 10, 20, 40, 80, 160 and 320 ms, then 500 from the seventh failure on.
    const auto steps = std::min (failures, 16);
    ++failures;
    return std::min (ceiling, first * (1 << steps));
}

TraceLimiter::TraceLimiter (int burstIn, Clock::duration intervalIn)
    : burst (burstIn), interval (intervalIn), tokens (burstIn)
{
}

void TraceLimiter::refill (Clock::time_point now)
{
    // The first call only starts the clock; the bucket starts full.
    if (! started)
    {
        started = true;
        lastRefill = now;
        return;
    }
    const auto earned = (now - lastRefill) / interval;
    if (earned <= 0)
        return;
    // Full: the clock jumps to now and spare time is dropped. With 1 of 5 tokens, 2.5 s at 1 s
    // intervals adds 2 and keeps 0.5 s for later.
    if (earned >= burst - tokens)
    {
        tokens = burst;
        lastRefill = now;
    }
    else
    {
        tokens += static_cast<int> (earned);
        lastRefill += earned * interval;
    }
}

bool TraceLimiter::admit (Clock::time_point now, int& held)
{
    refill (now);
    held = 0;
    if (tokens == 0)
    {
        ++heldBack;
        return false;
    }
    --tokens;
    // The admitted line carries the count of lines held back before it.
    held = takeHeld();
    return true;
}

int TraceLimiter::takeHeld()
{
    return std::exchange (heldBack, 0);
}
} // namespace vesk::page
