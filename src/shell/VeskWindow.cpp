#include "shell/VeskWindow.h"

#include "bridge/BridgeHost.h"
#include "shell/NativeSizeLimits.h"
#include "shell/VeskMenu.h"

namespace
{
constexpr juce::uint32 windowBackground = 0xff100d1c;
constexpr int hintCheckMs = 250;
} // namespace

VeskWindow::VeskWindow()
    : juce::DocumentWindow ("VESK", juce::Colour (windowBackground), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    bridge = new vesk::BridgeHost();
    setContentOwned (bridge, true);
    menu = std::make_unique<VeskMenu> (bridge);
    setMenuBar (menu.get());
    setResizable (true, false);
    setResizeLimits (960, 600, 10000, 10000);
    centreWithSize (getWidth(), getHeight());

    const bool minimise = testModeRequested();
    setVisible (true);
    keepNativeSizeLimits();
    startTimer (hintCheckMs);
    if (minimise)
        setMinimised (true);
}

VeskWindow::~VeskWindow()
{
    stopTimer();
    setMenuBar (nullptr);
    menu.reset();
}

void VeskWindow::closeButtonPressed()
{
    if (bridge != nullptr)
        bridge->requestQuit();
}

// Every bounds change through the framework rewrites the native size hints without the limits: the
// component's own, and the one the framework makes before a new native window's first paint.
void VeskWindow::paint (juce::Graphics& g)
{
    juce::DocumentWindow::paint (g);
    if (auto* peer = getPeer(); peer != nullptr && peer != peerHintedAtPaint)
    {
        peerHintedAtPaint = peer;
        applyNativeSizeLimits (*peer);
    }
}

void VeskWindow::resized()
{
    juce::DocumentWindow::resized();
    keepNativeSizeLimits();
}

void VeskWindow::moved()
{
    juce::DocumentWindow::moved();
    keepNativeSizeLimits();
}

void VeskWindow::keepNativeSizeLimits()
{
    if (auto* peer = getPeer())
        applyNativeSizeLimits (*peer);
}

// A resize or move from outside can reach resized() and moved() before the framework writes the
// hints again for it, so the hints are also checked a few times a second and mended when the
// limits are gone.
void VeskWindow::timerCallback()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;
    const auto limits = readNativeSizeLimits (*peer);
    if (! limits || limits->minWidth <= 1)
        applyNativeSizeLimits (*peer);
}

bool VeskWindow::testModeRequested()
{
    for (auto* name : {"VESK_SCRIPT", "VESK_PLAYTEST", "VESK_SELFTEST"})
        if (juce::SystemStats::getEnvironmentVariable (name, {}).isNotEmpty())
            return true;
    return false;
}
