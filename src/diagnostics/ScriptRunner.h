#pragma once

#include "diagnostics/ScriptHost.h"

#include <juce_events/juce_events.h>
#include <memory>

namespace vesk
{
// Runs a JSON command script unattended: one step every 60 ms through the host's dispatch (a step
// whose reply comes later holds the next until it does), checks
// the replies against the script's expectations, writes "<name>-report.json" beside the script and
// quits the application 400 ms later, with exit code 1 when a step failed, the script could not be
// read or the report could not be written. The runner owns itself. Message thread only.
class Runner : private juce::Timer
{
public:
    static constexpr int tickMs = 60;
    static constexpr int quitDelayMs = 400;
    static constexpr int shortestWaitMs = 10;

    // Creates a runner for the script file and starts it; it deletes itself when it finishes.
    static void start (ScriptHost& host, const juce::File& scriptFile);
    // The same, with a host the runner keeps until it is deleted (an adapter made for this run).
    static void start (std::unique_ptr<ScriptHost> host, const juce::File& scriptFile);

    ~Runner() override;

    // True while a script runs (from its start until it finishes). Message thread only.
    static bool isAnyRunning();

    // The step's arguments with their placeholders replaced from the host's current document.
    juce::var resolvePlaceholders (const juce::var& args) const;

    // "smoke.json" gives "smoke-report.json" in the same folder.
    static juce::File reportFileFor (const juce::File& scriptFile);

private:
    Runner (ScriptHost& host, const juce::File& scriptFile);

    void timerCallback() override;
    void runCommandStep (const juce::var& step, const juce::String& name, juce::var record);
    void recordReply (const juce::var& step, const juce::var& reply, juce::DynamicObject& record);
    void runWaitStep (const juce::var& step, juce::DynamicObject& record);
    void loadScript();
    juce::var buildReport() const;
    void finish();

    std::unique_ptr<ScriptHost> ownedHost;
    juce::WeakReference<ScriptHost> host;
    juce::File scriptFile;
    juce::var script;
    juce::Array<juce::var>* steps = nullptr;
    juce::Array<juce::var> results;
    int nextStep = 0;
    int failed = 0;
    bool scriptUsable = false; // read, parsed, and an object with a "steps" array
    static inline int running = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Runner)
    JUCE_DECLARE_NON_COPYABLE (Runner)
};

constexpr int scriptStartDelayMs = 2500;

// The file VESK_SCRIPT names, a relative name taken from the working folder; none when unset.
juce::File scriptFileFromEnvironment();

// Start-up: when VESK_SCRIPT is not empty, posts a message that, once handled, starts a runner
// for the named file 2500 ms later.
void scheduleScriptFromEnvironment (ScriptHost& host);
} // namespace vesk
