#include "shell/VeskWindow.h"

#include "bridge/BridgeHost.h"
#include "shell/VeskMenu.h"

namespace
{
constexpr juce::uint32 windowBackground = 0xff100d1c;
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
    if (minimise)
        setMinimised (true);
}

VeskWindow::~VeskWindow()
{
    setMenuBar (nullptr);
    menu.reset();
}

void VeskWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

bool VeskWindow::testModeRequested()
{
    for (auto* name : {"VESK_SCRIPT", "VESK_PLAYTEST", "VESK_SELFTEST"})
        if (juce::SystemStats::getEnvironmentVariable (name, {}).isNotEmpty())
            return true;
    return false;
}
