#pragma once

namespace vesk
{
// The web view runs in a child process started from this same executable. Called first thing in
// main: in that child, the child is tied to its parent so it ends when the parent dies, instead
// of living on with the parent's output streams.
void tieWebViewChildToParent (int argc, char** argv);
} // namespace vesk
