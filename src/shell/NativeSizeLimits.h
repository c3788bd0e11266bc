#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

// The framework's Linux window code writes the window manager's size hints twice whenever it sets
// a window's bounds, and the second write drops the minimum and maximum sizes. This puts the
// limits of the peer's constrainer back into the hints, keeping the hints' other fields.
void applyNativeSizeLimits (juce::ComponentPeer& peer);

// The minimum and maximum size in the window's hints; empty when the window has none (or there is
// no X display).
struct NativeSizeLimits
{
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};
std::optional<NativeSizeLimits> readNativeSizeLimits (juce::ComponentPeer& peer);
