#pragma once

#include "document/Document.h"

#include <functional>
#include <juce_core/juce_core.h>

namespace vesk
{
// What the script runner needs from the application: the common command dispatch, the session
// document and a way to quit. The bridge host provides it; tests provide a small one of their own.
// Message thread only.
class ScriptHost
{
public:
    virtual ~ScriptHost() = default;

    // Runs one command through the common dispatch and pushes the document to the page at once.
    virtual juce::var runCommandAndNotify (const juce::String& name, const juce::var& args) = 0;
    // The same for a command whose reply may come later; done gets it on the message thread.
    virtual void runCommandAndNotifyAsync (const juce::String& name, const juce::var& args,
                                           std::function<void (const juce::var& reply)> done)
    {
        done (runCommandAndNotify (name, args));
    }

    virtual const Document& getDocument() const = 0;

    // Quits the running application with the given process exit code.
    virtual void quitApplication (int exitCode);

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (ScriptHost)
};
} // namespace vesk
