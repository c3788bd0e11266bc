// The framework's X11 declarations are needed here only: its display and its lock.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "shell/NativeSizeLimits.h"

namespace
{
// The X display and window a peer's hints are read from and written to; a null display or a zero
// window means there is nothing to address.
struct Target
{
    ::Display* display = nullptr;
    ::Window window = 0;
};

Target targetOf (juce::ComponentPeer& peer)
{
    // No X window system instance means no display, so the empty target is returned.
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr)
        return {};
    return {system->getDisplay(), (::Window) (juce::pointer_sized_uint) peer.getNativeHandle()};
}
} // namespace

void applyNativeSizeLimits (juce::ComponentPeer& peer)
{
    auto* constrainer = peer.getConstrainer();
    const auto [display, window] = targetOf (peer);
    if (constrainer == nullptr || display == nullptr || window == 0)
        return;

    // The same sizes as the framework's own constraint hints: scaled, less the native frame.
    const auto frameSize = peer.getFrameSizeIfPresent();
    const auto frame = frameSize ? *frameSize : juce::BorderSize<int>();
    const auto factor = peer.getPlatformScaleFactor();
    // Scales a size by the platform factor, then takes off the frame, never below 1: factor 2, a
    // minimum width of 400 and a left and right border of 10 give 790.
    const auto across = [&] (int size, int border) { return juce::jmax (1, (int) (factor * size) - border); };

    // Every X call below runs under the framework's X lock.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return;
    long supplied = 0;
    // When the window has no hints yet, the flags start empty so that only the minimum and maximum
    // are claimed.
    if (XGetWMNormalHints (display, window, hints, &supplied) == 0)
        hints->flags = 0;
    hints->min_width = across (constrainer->getMinimumWidth(), frame.getLeftAndRight());
    hints->min_height = across (constrainer->getMinimumHeight(), frame.getTopAndBottom());
    hints->max_width = across (constrainer->getMaximumWidth(), frame.getLeftAndRight());
    hints->max_height = across (constrainer->getMaximumHeight(), frame.getTopAndBottom());
    // Added to the flags read back, so hints the framework wrote stay in force.
    hints->flags |= PMinSize | PMaxSize;
    XSetWMNormalHints (display, window, hints);
    // Flushed so the window manager gets the hints now rather than with the next request.
    XFlush (display);
    XFree (hints);
}

std::optional<NativeSizeLimits> readNativeSizeLimits (juce::ComponentPeer& peer)
{
    const auto [display, window] = targetOf (peer);
    if (display == nullptr || window == 0)
        return std::nullopt;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return std::nullopt;
    long supplied = 0;
    std::optional<NativeSizeLimits> limits;
    // Counted only when both the minimum and the maximum flags are set.
    if (XGetWMNormalHints (display, window, hints, &supplied) != 0 && (hints->flags & PMinSize) != 0
        && (hints->flags & PMaxSize) != 0)
        limits = NativeSizeLimits{hints->min_width, hints->min_height, hints->max_width, hints->max_height};
    XFree (hints);
    return limits;
}
