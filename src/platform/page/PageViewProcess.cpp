/*
 * Starts the web view's process with a command pipe and an event pipe, and watches the event pipe
 * from a timer instead of blocking. start() spawns the process and sets a deadline.
 * timerCallback() then decides between "window reported", "process gone" and "too late", and
 * finish() passes that outcome to done at most once. handOverArgument() and handedOver() pass this
 * side's pipe ends on to a relay child, and end() closes them and reaps the process.
 */
#include "platform/page/PageViewProcess.h"

#include "platform/page/WebViewChild.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vesk
{
namespace
{
constexpr int pollMs = 20;

void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Starts the process with its ends of the two pipes; -1 when it could not be started.
int spawn (int commandEnd, int eventEnd)
{
    const auto executable =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto arguments = webViewChildArguments (executable, commandEnd, eventEnd);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    // argv is built before fork, so the child only clears close-on-exec on its two ends and then
    // execs. The pipes are made with close-on-exec so that no other child inherits them, and 127
    // is the child's exit status when exec fails.
    const auto pid = ::fork();
    if (pid == 0)
    {
        ::fcntl (commandEnd, F_SETFD, 0);
        ::fcntl (eventEnd, F_SETFD, 0);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    return pid;
}
} // namespace

PageViewProcess::~PageViewProcess()
{
    stopTimer();
    end();
}

void PageViewProcess::start (int timeoutMsIn, Done doneIn)
{
    stopTimer();
    end();
    timeoutMs = timeoutMsIn;
    done = std::move (doneIn);
    int commands[2] = {-1, -1};
    int events[2] = {-1, -1};
    if (::pipe2 (commands, O_CLOEXEC) == 0 && ::pipe2 (events, O_CLOEXEC) == 0)
        pid = spawn (commands[0], events[1]);
    // The parent closes the child's ends so that the child holds the only write end of the event
    // pipe, and the child's exit then shows as a hangup.
    closeFd (commands[0]);
    closeFd (events[1]);
    commandFd = commands[1];
    eventFd = events[0];
    if (pid <= 0)
    {
        pid = -1;
        closePipes();
        finish (false, "its process did not start");
        return;
    }
    deadlineMs = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    startTimer (pollMs);
}

juce::String PageViewProcess::handOverArgument()
{
    if (commandFd < 0 || eventFd < 0)
        return {};
    ::fcntl (commandFd, F_SETFD, 0);
    ::fcntl (eventFd, F_SETFD, 0);
    return webViewRelayArgument (commandFd, eventFd);
}

void PageViewProcess::handedOver()
{
    closePipes();
}

void PageViewProcess::timerCallback()
{
    int waiting = 0;
    // Enough bytes waiting to hold an unsigned long counts as the window report. They are left
    // unread, so the relay later passes them on to the view.
    if (::ioctl (eventFd, FIONREAD, &waiting) == 0 && waiting >= static_cast<int> (sizeof (unsigned long)))
    {
        finish (true, {});
        return;
    }
    pollfd events{eventFd, POLLIN, 0};
    // POLLHUP on the read end means every write end is closed: the child exited, or its exec
    // failed.
    if (::poll (&events, 1, 0) > 0 && (events.revents & (POLLHUP | POLLERR)) != 0)
    {
        end();
        finish (false, "its process did not start");
        return;
    }
    if (juce::Time::getMillisecondCounterHiRes() >= deadlineMs)
    {
        end();
        finish (false, "its process did not answer within " + juce::String (timeoutMs / 1000) + " s");
    }
}

void PageViewProcess::finish (bool started, const juce::String& error)
{
    stopTimer();
    if (auto report = std::exchange (done, nullptr))
        report (started, error);
}

void PageViewProcess::closePipes()
{
    closeFd (commandFd);
    closeFd (eventFd);
}

// A process still running is killed: one that was handed over has been asked to quit by then.
void PageViewProcess::end()
{
    closePipes();
    if (pid <= 0)
        return;
    int status = 0;
    if (::waitpid (pid, &status, WNOHANG) == 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    pid = -1;
}
} // namespace vesk
