#pragma once

#include <string>
#include <vector>

namespace vesk
{
// The web view runs in a child process started from this same executable. Called first thing in
// main: in that child, the child is tied to its parent so it ends when the parent dies, instead
// of living on with the parent's output streams. VESK_SIMULATE_WEBVIEW_CHILD set to "exit" or
// "hang" makes the child fail that way (tests of a view that cannot start). A child given a relay
// argument (below) does not start a view of its own: it passes the traffic between the view and
// a view process started earlier, until either side closes.
void tieWebViewChildToParent (int argc, char** argv);

// The argument that makes a web view child relay to the view process whose command pipe's write
// end is commandFd and whose event pipe's read end is eventFd (both open in the relay).
std::string webViewRelayArgument (int commandFd, int eventFd);

// The argument list of a web view child that reads its commands from commandFd and writes its
// events to eventFd; the executable's path comes first.
std::vector<std::string> webViewChildArguments (const std::string& executable, int commandFd, int eventFd);

// The process ids of this process's web view children.
std::vector<int> webViewChildren();
} // namespace vesk
