#include "bridge/BridgeHost.h"
#include "platform/Trace.h"

namespace vesk
{
namespace
{
// The test modes run unattended: nobody is there to answer a box.
bool unattendedRun()
{
    for (auto* name : {"VESK_SCRIPT", "VESK_PLAYTEST", "VESK_SELFTEST"})
        if (juce::SystemStats::getEnvironmentVariable (name, {}).isNotEmpty())
            return true;
    return false;
}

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

void BridgeHost::requestQuit()
{
    if (unattendedRun())
    {
        quitUnattended (false);
        return;
    }
    keepRunningTake();
    if (quitQuestionOpen)
        return;
    quitQuestionOpen = dirty;
    confirmDiscardChanges (
        "Quit", [this] { finishQuit(); }, [this] { quitQuestionOpen = false; });
}

void BridgeHost::quitUnattended (bool autosaveModified)
{
    const bool tookRecording = keepRunningTake();
    if (dirty && (autosaveModified || tookRecording))
        writeAutosave();
    finishQuit();
}

void BridgeHost::quitApplication (int exitCode)
{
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
