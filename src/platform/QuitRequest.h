#pragma once

#include <atomic>

namespace vesk
{
// Set when the process is asked to quit by a signal, whose handler may set nothing else, until the
// message loop takes the signal: long work that keeps the loop from it (decoding a whole file, say)
// looks at this and gives up, so that the loop comes back to the quit.
inline std::atomic<bool> quitAsked{false};
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");
} // namespace vesk
