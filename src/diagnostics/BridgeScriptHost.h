#pragma once

#include "bridge/BridgeHost.h"
#include "diagnostics/ScriptHost.h"

namespace vesk
{
// The bridge host as the script runner sees it.
class BridgeScriptHost : public ScriptHost
{
public:
    explicit BridgeScriptHost (BridgeHost& bridgeHost) : bridge (bridgeHost) {}

    juce::var runCommandAndNotify (const juce::String& name, const juce::var& args) override;
    const Document& getDocument() const override;

private:
    BridgeHost& bridge;
};

// BridgeHost::runScript: starts a runner for the file on the bridge host.
void runScript (BridgeHost& bridge, const juce::File& scriptFile);

// Start-up: when VESK_SCRIPT is not empty, posts a message that, once handled, runs the named
// script on the bridge host 2500 ms later.
void scheduleScriptFromEnvironment (BridgeHost& bridge);
} // namespace vesk
