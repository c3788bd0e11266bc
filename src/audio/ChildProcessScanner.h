#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{
// Scans each plug-in file in a child process (the "vesk-plugin-scan" helper), so that a plug-in
// that crashes or hangs while it is loaded takes only the child down. A file whose child dies or
// times out reports a crash, and the known list blacklists it. When the helper cannot be found the
// file is scanned in this process, as the directory scanner would without us.
class ChildProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    static constexpr int defaultTimeoutMs = 60000;

    // A child that takes longer than this for one file is ended and the file counts as crashed.
    explicit ChildProcessScanner (int timeoutMilliseconds = defaultTimeoutMs) : timeoutMs (timeoutMilliseconds) {}

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    // The helper beside the running executable, else the one the build made; none when neither exists.
    static juce::File findHelper();

    // The helper's side: scans one file with the named format and writes the descriptions found as
    // XML to the output file. Returns the process exit code.
    static int runHelper (const juce::String& formatName, const juce::String& fileOrIdentifier,
                          const juce::File& output);

private:
    int timeoutMs;
};
} // namespace vesk
