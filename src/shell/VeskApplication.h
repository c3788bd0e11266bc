#pragma once

#include "platform/Product.h"
#include "shell/QuitSignals.h"
#include "shell/VeskWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

class VeskApplication : public juce::JUCEApplication
{
public:
    VeskApplication() = default;
    ~VeskApplication() override;

    const juce::String getApplicationName() override { return vesk::productName; }
    const juce::String getApplicationVersion() override { return vesk::productVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    // The window's close button and the menu's Exit come here: the bridge host asks first.
    void systemRequestedQuit() override;

    // Reads the update feed on a background thread; announces a new version on the message thread.
    static void checkForUpdate (const juce::String& runningVersion);

    // The command line's tokens, kept for the bridge host.
    const juce::StringArray& getCommandLineTokens() const noexcept { return commandLineTokens; }

private:
    void reportMissingRuntime (const juce::String& reason);

    // A quit nobody can answer: keeps the running take and the modified session's autosave.
    void quitOnSignal();

    std::unique_ptr<VeskWindow> mainWindow;
    std::unique_ptr<QuitSignals> quitSignals;
    juce::StringArray commandLineTokens;
};
