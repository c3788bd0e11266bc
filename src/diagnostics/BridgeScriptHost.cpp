/*
 * Adapts the bridge host to the script runner's host interface by forwarding command dispatch and
 * document access to it, and starts scripts against it; runScript hands the runner an adapter of
 * its own, which the runner keeps until the quit.
 */
#include "diagnostics/BridgeScriptHost.h"

#include "diagnostics/ScriptRunner.h"

namespace vesk
{
juce::var BridgeScriptHost::runCommandAndNotify (const juce::String& name, const juce::var& args)
{
    return bridge.runCommandAndNotify (name, args);
}

const Document& BridgeScriptHost::getDocument() const
{
    return bridge.getDocument();
}

void runScript (BridgeHost& bridge, const juce::File& scriptFile)
{
    Runner::start (std::make_unique<BridgeScriptHost> (bridge), scriptFile);
}

void scheduleScriptFromEnvironment (BridgeHost& bridge)
{
    const auto file = scriptFileFromEnvironment();
    if (file == juce::File())
        return;
    // The SafePointer is checked only when the delay ends, so a bridge host destroyed during the
    // 2500 ms wait starts no script.
    juce::MessageManager::callAsync (
        [target = juce::Component::SafePointer<BridgeHost> (&bridge), file]
        {
            juce::Timer::callAfterDelay (scriptStartDelayMs,
                                         [target, file]
                                         {
                                             if (target != nullptr)
                                                 runScript (*target, file);
                                         });
        });
}
} // namespace vesk
