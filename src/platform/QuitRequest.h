#pragma once

#include <atomic>

namespace vesk
{
// Set, never cleared, when the process is asked to quit by a signal, whose handler may set nothing
// else: long work on any thread (decoding a whole file, say) looks at it and gives up, so that the
// message loop comes back to the quit.
inline std::atomic<bool> quitAsked{false};
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");
} // namespace vesk
