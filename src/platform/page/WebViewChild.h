#pragma once

#include <vector>

namespace vesk
{
// The web view runs in a child process started from this same executable. Called first thing in
// main: in that child, the child is tied to its parent so it ends when the parent dies, instead
// of living on with the parent's output streams. VESK_SIMULATE_WEBVIEW_CHILD set to "exit" or
// "hang" makes the child fail that way (tests of a view that cannot start).
void tieWebViewChildToParent (int argc, char** argv);

// The process ids of this process's web view children.
std::vector<int> webViewChildren();
} // namespace vesk
