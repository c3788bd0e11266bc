#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VeskMenu;

namespace vesk
{
class BridgeHost;
}

// The one top-level window. Its content is the bridge host, which sizes itself; the window fits it.
class VeskWindow : public juce::DocumentWindow
{
public:
    VeskWindow();
    ~VeskWindow() override;

    void closeButtonPressed() override;

    vesk::BridgeHost* getBridge() const noexcept { return bridge; }
    VeskMenu* getMenu() const noexcept { return menu.get(); }

    // True when any of the test-mode variables has a non-empty value.
    static bool testModeRequested();

private:
    vesk::BridgeHost* bridge = nullptr;
    std::unique_ptr<VeskMenu> menu;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskWindow)
};
