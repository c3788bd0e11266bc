/*
 * Runs the application's lifecycle. initialise checks for the page runtime, builds the one window
 * and the quit-signal handler, schedules a delayed update check and passes command-line tokens to
 * the bridge host. Quit requests from the system and from signals go to the window's bridge host
 * when there is one, and to quit() otherwise. The update check runs on its own thread and posts
 * any announcement back to the message thread. shutdown and the destructor both release the signal
 * handler before the window.
 */
#include "shell/VeskApplication.h"

#include "bridge/BridgeHost.h"
#include "platform/MessageBoxes.h"
#include "platform/Trace.h"
#include "platform/UrlOpener.h"
#include "platform/page/RuntimeProbe.h"
#include "shell/CommandLine.h"
#include "shell/UpdateCheck.h"

#include <csignal>

namespace
{
constexpr int updateCheckDelayMs = 9000;
constexpr int feedTimeoutMs = 6000;
} // namespace

// The signal handler goes first because its callback reads mainWindow.
VeskApplication::~VeskApplication()
{
    quitSignals.reset();
    mainWindow.reset();
}

void VeskApplication::initialise (const juce::String& commandLine)
{
    juce::String reason;
    // When the probe returns true, the warning is shown and initialise returns with no window, no
    // signal handler and no update check.
    if (vesk::probeWebView2Runtime (reason))
    {
        reportMissingRuntime (reason);
        return;
    }

    // A write to the web view's child after it died must fail with an error, not end the run.
    std::signal (SIGPIPE, SIG_IGN);

    // Any earlier window is destroyed before the new one is built, so two never exist at once.
    mainWindow.reset();
    mainWindow = std::make_unique<VeskWindow>();
    quitSignals = std::make_unique<QuitSignals> ([this] (int) { quitOnSignal(); });

    // Only the version is captured, not this, and checkForUpdate is static, so the delayed thread
    // touches no application state.
    juce::Timer::callAfterDelay (updateCheckDelayMs, [version = getApplicationVersion()]
                                 { juce::Thread::launch ([version] { checkForUpdate (version); }); });

    if (commandLine.isNotEmpty())
    {
        commandLineTokens = vesk::tokeniseCommandLine (commandLine);
        if (auto* bridge = mainWindow->getBridge())
            bridge->openFromCommandLine (commandLineTokens, juce::File::getCurrentWorkingDirectory());
    }
}

void VeskApplication::shutdown()
{
    quitSignals.reset();
    mainWindow.reset();
}

void VeskApplication::systemRequestedQuit()
{
    // mainWindow is null before initialise and after a failed runtime probe, so the null check
    // comes before getBridge.
    if (auto* bridge = mainWindow != nullptr ? mainWindow->getBridge() : nullptr)
        bridge->requestQuit();
    else
        quit();
}

void VeskApplication::quitOnSignal()
{
    vesk::trace ("quit: asked by a signal");
    if (auto* bridge = mainWindow != nullptr ? mainWindow->getBridge() : nullptr)
        bridge->quitUnattended (true);
    else
        quit();
}

void VeskApplication::reportMissingRuntime (const juce::String& reason)
{
    vesk::showOkCancelWarning (vesk::runtimeMissingTitle, vesk::runtimeMissingMessage (reason),
                               [] (bool ok)
                               {
                                   if (ok)
                                       vesk::openUrlInBrowser (vesk::webViewRuntimeDownloadUrl);
                                   // Quits whether or not the user chose to open the download
                                   // page.
                                   juce::JUCEApplicationBase::quit();
                               });
}

// Background thread: reads the feed and hands an announcement to the message thread. Every
// failure is silent.
void VeskApplication::checkForUpdate (const juce::String& runningVersion)
{
    const auto text = vesk::fetchUpdateFeed (vesk::updateFeedAddress(), feedTimeoutMs);
    if (! text)
        return;

    const auto seenFile = vesk::updateSeenFile();
    // The notice and the seen-file are copied into the message-thread call, since the prompt is
    // GUI work.
    if (auto notice = vesk::readUpdateFeed (*text, runningVersion, seenFile))
        juce::MessageManager::callAsync ([runningVersion, notice = *notice, seenFile]
                                         { vesk::showUpdatePrompt (runningVersion, notice, seenFile); });
}
