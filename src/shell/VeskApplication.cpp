#include "shell/VeskApplication.h"

#include "platform/MessageBoxes.h"
#include "platform/RuntimeProbe.h"
#include "platform/UrlOpener.h"
#include "shell/CommandLine.h"

VeskApplication::~VeskApplication()
{
    mainWindow.reset();
}

void VeskApplication::initialise (const juce::String& commandLine)
{
    juce::String reason;
    if (vesk::probeWebView2Runtime (reason))
    {
        reportMissingRuntime (reason);
        return;
    }

    mainWindow.reset();
    mainWindow = std::make_unique<VeskWindow>();

    juce::Timer::callAfterDelay (9000,
                                 []
                                 {
                                     // The update check starts here.
                                 });

    if (commandLine.isNotEmpty())
        commandLineTokens = vesk::tokeniseCommandLine (commandLine);
}

void VeskApplication::shutdown()
{
    mainWindow.reset();
}

void VeskApplication::reportMissingRuntime (const juce::String& reason)
{
    vesk::showOkCancelWarning (vesk::runtimeMissingTitle, vesk::runtimeMissingMessage (reason),
                               [] (bool ok)
                               {
                                   if (ok)
                                       vesk::openUrlInBrowser (vesk::webViewRuntimeDownloadUrl);
                                   juce::JUCEApplicationBase::quit();
                               });
}
