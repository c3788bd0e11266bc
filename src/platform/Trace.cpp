#include "platform/Trace.h"

#include "platform/Folders.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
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
// file than it (the log was replaced, moved or removed).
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
    bool isCurrent() const
    {
        struct stat named
        {
        };
        return fd >= 0 && ::stat (path.c_str(), &named) == 0 && named.st_dev == device && named.st_ino == inode;
    }

    bool reopen()
    {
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
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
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
