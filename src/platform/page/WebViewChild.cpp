#include "platform/page/WebViewChild.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace vesk
{
void tieWebViewChildToParent (int argc, char** argv)
{
    if (argc < 2 || std::strcmp (argv[1], "--juce-gtkwebkitfork-child") != 0)
        return;
    const auto parent = ::getppid();
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent died before the tie was made
        std::_Exit (0);
}
} // namespace vesk
