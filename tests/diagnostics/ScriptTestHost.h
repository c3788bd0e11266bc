#pragma once

#include "diagnostics/ScriptHost.h"
#include "support/TestSupport.h"

#include <functional>
#include <optional>
#include <vector>

namespace vesk::test
{
// A small command set on a real document: "track.add", "clip.add", "clip.delete", the query
// "session.info" (a reply without "ok") and "echo" (returns its arguments).
class ScriptTestHost : public ScriptHost
{
public:
    struct Call
    {
        juce::String name;
        juce::var args;
        juce::uint32 atMs = 0;
    };

    juce::var runCommandAndNotify (const juce::String& name, const juce::var& args) override;
    const Document& getDocument() const override { return document; }
    void quitApplication (int exitCode) override { quitCode = exitCode; }

    Document document;
    std::vector<Call> calls;
    std::optional<int> quitCode;

private:
    juce::var run (const juce::String& name, const juce::var& args);
};

// Writes the script text to a file in a fresh folder.
juce::File writeScript (const juce::String& fileName, const juce::String& text);
} // namespace vesk::test
