#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VeskMenu;

namespace vesk
{
class BridgeHost;
}

// The one top-level window. Its content is the bridge host, which sizes itself; the window fits it.
class VeskWindow : public juce::DocumentWindow, private juce::Timer
{
public:
    VeskWindow();
    ~VeskWindow() override;

    // Asks the bridge host to quit, which asks the user first when there are unsaved changes.
    void closeButtonPressed() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;

    vesk::BridgeHost* getBridge() const noexcept { return bridge; }
    VeskMenu* getMenu() const noexcept { return menu.get(); }

    // True when any of the test-mode variables has a non-empty value.
    static bool testModeRequested();

private:
    void keepNativeSizeLimits();
    void timerCallback() override;

    vesk::BridgeHost* bridge = nullptr;
    std::unique_ptr<VeskMenu> menu;
    const juce::ComponentPeer* peerHintedAtPaint = nullptr; // compared only, never used

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskWindow)
};
