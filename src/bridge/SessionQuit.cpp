#include "bridge/BridgeHost.h"
#include "diagnostics/ScriptRunner.h"
#include "platform/Trace.h"

namespace vesk
{
namespace
{
void quitRunningApplication()
{
    if (juce::JUCEApplicationBase::getInstance() != nullptr)
        juce::JUCEApplicationBase::quit();
}
} // namespace

void BridgeHost::setQuitAction (std::function<void()> action)
{
    quitAction = std::move (action);
}

void BridgeHost::finishQuit()
{
    if (quitAction)
        quitAction();
    else
        quitRunningApplication();
}

// A test that runs now is unattended: nobody is there to answer a box. A test variable alone
// says nothing: the interactive part after a self test has someone at the keyboard.
bool BridgeHost::testIsRunning() const
{
    return Runner::isAnyRunning() || playTestRunning || selfTestRunning;
}

// A running take is an unsaved change; it is collected only once the quit goes ahead, so Cancel
// leaves the recording running.
void BridgeHost::requestQuit()
{
    if (testIsRunning())
    {
        quitUnattended (false);
        return;
    }
    if (quitQuestionOpen)
        return;
    if (saveWrite.isPending() || openRead.isPending()) // asked again with the file's effects in
    {
        quitAfterFileWork = true;
        return;
    }
    const bool unsaved = dirty || engine.isRecording() || engine.hasFinishedTakes();
    quitQuestionOpen = unsaved;
    const auto quit = [this]
    {
        quitQuestionOpen = false;
        finishFileWork();
        keepRunningTake();
        finishQuit();
    };
    if (! unsaved)
    {
        quit();
        return;
    }
    askDiscardChanges ("Quit", quit, [this] { quitQuestionOpen = false; });
}

void BridgeHost::quitUnattended (bool autosaveModified)
{
    finishFileWork(); // a save being written ends whole, its effects before the quit's
    const bool tookRecording = keepRunningTake();
    if (dirty && (autosaveModified || tookRecording))
        writeAutosave();
    finishQuit();
}

void BridgeHost::quitApplication (int exitCode)
{
    finishFileWork();
    if (keepRunningTake() && dirty)
        writeAutosave();
    ScriptHost::quitApplication (exitCode);
}

bool BridgeHost::keepRunningTake()
{
    if (engine.isRecording())
    {
        trace ("quit: stopping the recording to keep its take");
        runCommand ("record.stop", juce::var (new juce::DynamicObject()));
        pushDocumentChanged();
        return true;
    }
    if (! engine.hasFinishedTakes())
        return false;
    collectEndedRecording();
    pushDocumentChanged();
    return true;
}
} // namespace vesk
