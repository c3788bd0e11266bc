#pragma once

#include <functional>

// SIGTERM and SIGINT quit through the message loop: the handler only writes the signal's number
// to a pipe that the loop watches (all it does is async-signal-safe), and the given function runs
// on the message thread. While it exists it replaces the handlers; the old ones come back after.
// Create and destroy on the message thread; one at a time.
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void (int signal)> onSignal);
    ~QuitSignals();

    bool isWatching() const noexcept { return readEnd >= 0; }

private:
    void drain();

    std::function<void (int)> onSignal;
    int readEnd = -1;
    int writeEnd = -1;
};
