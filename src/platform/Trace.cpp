#include "platform/Trace.h"

#include "platform/Folders.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk
{
namespace
{
// Every LF not preceded by CR becomes CR LF, on the UTF-8 bytes.
std::string withLineEndings (const char* text)
{
    std::string out;
    char previous = 0;
    for (; *text != 0; ++text)
    {
        if (*text == '\n' && previous != '\r')
            out += '\r';
        out += *text;
        previous = *text;
    }
    return out;
}

// The open trace file. Each line is one write to a descriptor opened for appending, so it is in
// the file when trace returns; the descriptor is opened again whenever the path names another
// file than it (the log was replaced, moved or removed). The path is looked up only after a watch
// on the folder saw an entry of that name change (a lookup per line cost as much as the write);
// like the path itself, the watch takes the folders above it to stay put.
class TraceSink
{
public:
    void write (const std::string& bytes)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (! isCurrent() && ! reopen())
            return;
        for (size_t done = 0; done < bytes.size();)
        {
            const auto written = ::write (fd, bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            done += (size_t) written;
        }
    }

private:
    bool isCurrent()
    {
        if (fd < 0)
            return false;
        if (! entryMayHaveChanged())
            return true;
        struct stat named
        {
        };
        return ::stat (path.c_str(), &named) == 0 && named.st_dev == device && named.st_ino == inode;
    }

    // Set up before the first open, so that no change after it goes unseen. Without a watch every
    // line looks the path up.
    void watchFolder()
    {
        watchStarted = true;
        watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        const auto slash = path.find_last_of ('/');
        if (watch < 0 || slash == std::string::npos)
            return stopWatching();
        name = path.substr (slash + 1);
        const auto folder = slash == 0 ? std::string ("/") : path.substr (0, slash);
        constexpr auto entryChanges =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (::inotify_add_watch (watch, folder.c_str(), entryChanges) < 0)
            stopWatching();
    }

    void stopWatching()
    {
        if (watch >= 0)
            ::close (watch);
        watch = -1;
    }

    // Reads every event waiting. True when one of them touched the log's entry, or when the watch
    // can no longer tell (the folder itself moved or went, or events were lost).
    bool entryMayHaveChanged()
    {
        if (watch < 0)
            return true;
        bool changed = false;
        bool lost = false;
        alignas (inotify_event) char events[4096];
        for (;;)
        {
            const auto got = ::read (watch, events, sizeof (events));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno != EAGAIN)
                lost = true;
            if (got <= 0)
                break;
            for (ssize_t at = 0; at + (ssize_t) sizeof (inotify_event) <= got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (events + at);
                constexpr auto watchLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
                if ((event->mask & watchLost) != 0)
                    lost = true;
                else if (event->len > 0 && name == event->name)
                    changed = true;
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }
        if (lost)
            stopWatching();
        return changed || lost;
    }

    bool reopen()
    {
        if (! watchStarted)
            watchFolder();
        if (fd >= 0)
            ::close (fd);
        fd = ::open (path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        struct stat opened
        {
        };
        if (fd >= 0 && (::fstat (fd, &opened) != 0 || ! S_ISREG (opened.st_mode)))
        {
            ::close (fd);
            fd = -1;
        }
        if (fd < 0)
            return false;
        device = opened.st_dev;
        inode = opened.st_ino;
        return true;
    }

    std::mutex lock;
    const std::string path = traceFile().getFullPathName().toStdString(); // the executable stays put
    std::string name;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;
    bool watchStarted = false;
};
} // namespace

juce::String traceLineEndings (const juce::String& text)
{
    const auto bytes = withLineEndings (text.toRawUTF8());
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

juce::File traceFile()
{
    return executableFolder().getChildFile ("VESK-TRACE.txt");
}

void trace (const juce::String& line)
{
    // Created safely even when two threads arrive at once, and never destroyed, so that a thread
    // still tracing while the program exits finds it.
    static auto& sink = *new TraceSink();
    sink.write (withLineEndings (line.toRawUTF8()) + "\r\n");
}
} // namespace vesk
