/*
 * Ends the application with the given exit code; without a running application instance it does
 * nothing.
 */
#include "diagnostics/ScriptHost.h"

#include <juce_events/juce_events.h>

namespace vesk
{
void ScriptHost::quitApplication (int exitCode)
{
    auto* app = juce::JUCEApplicationBase::getInstance();
    if (app == nullptr)
        return;
    app->setApplicationReturnValue (exitCode);
    juce::JUCEApplicationBase::quit();
}
} // namespace vesk
