/*
 * Builds and recognises the arguments of the web view child started from this executable, and runs
 * that child's start-up in main. The start-up ties the child to its parent, then either relays
 * between a view and an earlier view process or returns to its caller. webViewChildArguments()
 * fixes argv[1] to argv[3], relayWhenAsked() reads argv[4], and webViewChildren() finds such
 * children through /proc.
 */
#include "platform/page/WebViewChild.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace vesk
{
namespace
{
constexpr const char* childArgument = "--juce-gtkwebkitfork-child";
constexpr const char* relayPrefix = "vesk-relay:";

// The parent's id from /proc/<pid>/stat (the field after the parenthesised name).
int parentOf (const std::string& pid)
{
    std::ifstream stat ("/proc/" + pid + "/stat");
    const std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    // rfind finds the last ')' because the process name may itself contain one. Four bytes on,
    // past a blank, the one-letter state and another blank, the parent id starts: "12 (a) b) S 7
    // ..." gives 7. A file that could not be read is empty and gives -1.
    const auto close = text.rfind (')');
    if (close == std::string::npos || close + 4 > text.size())
        return -1;
    return std::atoi (text.c_str() + close + 4);
}

bool runsAsWebViewChild (const std::string& pid)
{
    std::ifstream file ("/proc/" + pid + "/cmdline");
    const std::string line ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    const auto first = line.find ('\0');
    // cmdline separates arguments with NUL bytes, so the text after the first NUL is argv[1]. It
    // is compared as a prefix of the child argument's length.
    return first != std::string::npos && line.compare (first + 1, std::strlen (childArgument), childArgument) == 0;
}
bool writeAll (int fd, const char* data, ssize_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, static_cast<size_t> (size));
        // A write cut short by a signal is retried, and a partial write carries on from where it
        // stopped.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies what each side sends to the other until either side closes.
void relay (int fromView, int toView, int fromProcess, int toProcess)
{
    // Blocking mode lets poll do the waiting, and lets writeAll wait on a full pipe instead of
    // failing.
    for (const auto fd : {fromView, toView, fromProcess, toProcess})
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    pollfd sides[2] = {{fromView, POLLIN, 0}, {fromProcess, POLLIN, 0}};
    const int targets[2] = {toProcess, toView};
    char buffer[4096];
    for (;;)
    {
        if (::poll (sides, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (sides[i].revents == 0)
                continue;
            const auto got = ::read (sides[i].fd, buffer, sizeof (buffer));
            if (got < 0 && errno == EINTR)
                continue;
            // A read of zero means that side closed. A hangup also sets revents and then reads
            // zero, so either side going ends the relay in both directions.
            if (got <= 0 || ! writeAll (targets[i], buffer, got))
                return;
        }
    }
}

// The framework's child arguments: the command pipe, the event pipe, then its one free slot.
void relayWhenAsked (int argc, char** argv)
{
    if (argc < 5 || std::strncmp (argv[4], relayPrefix, std::strlen (relayPrefix)) != 0)
        return;
    int commandFd = -1;
    int eventFd = -1;
    // "vesk-relay:7,9" gives command fd 7 and event fd 9. The view's own pipes are taken from
    // argv[2] and argv[3].
    if (std::sscanf (argv[4] + std::strlen (relayPrefix), "%d,%d", &commandFd, &eventFd) != 2)
        std::_Exit (1);
    std::signal (SIGPIPE, SIG_IGN); // a side that has gone ends the relay through the failed write
    relay (std::atoi (argv[2]), std::atoi (argv[3]), eventFd, commandFd);
    std::_Exit (0);
}
} // namespace

std::string webViewRelayArgument (int commandFd, int eventFd)
{
    return relayPrefix + std::to_string (commandFd) + "," + std::to_string (eventFd);
}

std::vector<std::string> webViewChildArguments (const std::string& executable, int commandFd, int eventFd)
{
    return {executable, childArgument, std::to_string (commandFd), std::to_string (eventFd)};
}

void tieWebViewChildToParent (int argc, char** argv)
{
    if (argc < 2 || std::strcmp (argv[1], childArgument) != 0)
        return;
    const auto parent = ::getppid();
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent died before the tie was made
        std::_Exit (0);
    relayWhenAsked (argc, argv);
    if (const char* simulate = std::getenv ("VESK_SIMULATE_WEBVIEW_CHILD"))
    {
        if (std::strcmp (simulate, "exit") == 0)
            std::_Exit (1);
        if (std::strcmp (simulate, "hang") == 0)
            for (;;)
                ::pause();
    }
}

std::vector<int> webViewChildren()
{
    std::vector<int> found;
    const auto self = ::getpid();
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return found;
    while (const auto* entry = ::readdir (proc))
    {
        const std::string name (entry->d_name);
        if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        // Only entries whose names are all digits are processes. One that exits during the scan
        // reads as parent -1 and is skipped.
        if (parentOf (name) == self && runsAsWebViewChild (name))
            found.push_back (std::atoi (name.c_str()));
    }
    ::closedir (proc);
    return found;
}
} // namespace vesk
