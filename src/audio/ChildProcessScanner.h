#pragma once

#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{
// Scans each plug-in file in a child process (the "vesk-plugin-scan" helper), so that a plug-in
// that crashes or hangs while it is loaded takes only the child down. A file whose child dies
// reports a crash, and the known list blacklists it. A file whose child takes too long is only
// slow, perhaps on a loaded machine: its child is ended, the file is left out of this scan and
// tried again at the next. When the helper cannot be found the file is scanned in this process,
// as the directory scanner would without us.
class ChildProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    static constexpr int defaultTimeoutMs = 15000;

    // A child that takes longer than this for one file is ended.
    explicit ChildProcessScanner (int timeoutMilliseconds = defaultTimeoutMs) : timeoutMs (timeoutMilliseconds) {}

    int timeoutMilliseconds() const { return timeoutMs; }
    void setTimeoutMilliseconds (int milliseconds) { timeoutMs = milliseconds; }

    // Once stop is set, a working child is ended and its file left out, neither listed nor
    // blacklisted. Null for none; it must outlive the scans.
    void setStop (const std::atomic<bool>* stop) { stopping = stop; }

    // The files whose child was ended for taking too long since the last call.
    juce::StringArray takeTimedOut();

    // Called every few tens of milliseconds while a child works, on the scanning thread.
    void setWhileWaiting (std::function<void()> callback) { whileWaiting = std::move (callback); }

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
    juce::CriticalSection lock;
    juce::StringArray timedOut;
    std::function<void()> whileWaiting;
    const std::atomic<bool>* stopping = nullptr;
};
} // namespace vesk
