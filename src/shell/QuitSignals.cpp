/*
 * Routes SIGTERM and SIGINT to the message thread. The handler sets quitAsked and writes the
 * signal number as one byte into a non-blocking pipe whose read end the Linux event loop watches;
 * drain then empties the pipe and posts the callback with the last signal read. signalPipe
 * publishes the write end to the handler and is cleared before the pipe closes.
 */
#include "shell/QuitSignals.h"

#include "platform/QuitRequest.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <juce_events/juce_events.h>
#include <unistd.h>

namespace
{
constexpr std::array<int, 2> quitSignals{SIGTERM, SIGINT};

// -1 while no pipe exists; the handler then writes nothing.
std::atomic<int> signalPipe{-1};
std::array<struct sigaction, quitSignals.size()> previousActions{};

void writeSignalToPipe (int signal)
{
    // write may change errno, and the interrupted code must find it as it was.
    const auto savedErrno = errno;
    vesk::quitAsked.store (true);
    const auto fd = signalPipe.load();
    const auto byte = (unsigned char) signal;
    if (fd >= 0)
    {
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals (std::function<void (int)> callback) : onSignal (std::move (callback))
{
    int ends[2];
    // When the pipe cannot be made, no handler is installed and isWatching stays false.
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = ends[0];
    writeEnd = ends[1];
    signalPipe = writeEnd;

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { drain(); });

    struct sigaction action
    {
    };
    action.sa_handler = writeSignalToPipe;
    sigemptyset (&action.sa_mask);
    // SA_RESTART lets system calls the signal interrupted carry on.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction (quitSignals[i], &action, &previousActions[i]);
}

QuitSignals::~QuitSignals()
{
    if (readEnd < 0)
        return;
    for (size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction (quitSignals[i], &previousActions[i], nullptr);
    // Cleared before the descriptors close, so the handler no longer writes to them.
    signalPipe = -1;
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (readEnd);
    ::close (writeEnd);
}

// Message thread: reads every pending signal, then answers the last one once the loop is free.
void QuitSignals::drain()
{
    unsigned char byte = 0;
    int last = 0;
    for (;;)
    {
        const auto got = ::read (readEnd, &byte, 1);
        if (got == 1)
        {
            last = byte;
            continue;
        }
        // An interrupted read is retried; an empty pipe fails without EINTR and ends the loop.
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    // The loop has the signal now: the quit's own work (keeping a take, say) must not give up.
    vesk::quitAsked.store (false);
    if (last != 0 && onSignal)
        juce::MessageManager::callAsync ([callback = onSignal, last] { callback (last); });
}
