#include "shell/VeskWindow.h"

namespace
{
constexpr juce::uint32 windowBackground = 0xff100d1c;

// Stands where the bridge host will be: the page's size and colours.
class PlaceholderContent : public juce::Component
{
public:
    PlaceholderContent() { setSize (1440, 900); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (windowBackground));
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.setFont (28.0f);
        g.drawText ("VESK", getLocalBounds(), juce::Justification::centred);
    }
};
} // namespace

VeskWindow::VeskWindow()
    : juce::DocumentWindow ("VESK", juce::Colour (windowBackground), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new PlaceholderContent(), true);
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
