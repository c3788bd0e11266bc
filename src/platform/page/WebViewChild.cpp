#include "platform/page/WebViewChild.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace vesk
{
namespace
{
constexpr const char* childArgument = "--juce-gtkwebkitfork-child";

// The parent's id from /proc/<pid>/stat (the field after the parenthesised name).
int parentOf (const std::string& pid)
{
    std::ifstream stat ("/proc/" + pid + "/stat");
    const std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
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
    return first != std::string::npos && line.compare (first + 1, std::strlen (childArgument), childArgument) == 0;
}
} // namespace

void tieWebViewChildToParent (int argc, char** argv)
{
    if (argc < 2 || std::strcmp (argv[1], childArgument) != 0)
        return;
    const auto parent = ::getppid();
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent died before the tie was made
        std::_Exit (0);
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
        if (parentOf (name) == self && runsAsWebViewChild (name))
            found.push_back (std::atoi (name.c_str()));
    }
    ::closedir (proc);
    return found;
}
} // namespace vesk
