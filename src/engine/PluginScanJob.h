#pragma once

#include "audio/ChildProcessScanner.h"
#include "audio/PluginFolderScan.h"

#include <atomic>

namespace vesk
{
// One scan with copies of its own: the known list as it was when the scan began, a scanner that
// loads each file in a child process, the folders and the dead-man's file. It touches nothing of
// the engine, so it may run on a worker while the message thread goes on; the engine adopts the
// list afterwards.
class PluginScanJob
{
public:
    PluginScanJob (const juce::KnownPluginList& known, juce::FileSearchPath folders, juce::File deadMansPedal,
                   int timeoutMs);

    // Scans the folders into the list. visiting is told of each file before it is loaded and told
    // again while a child works on it. Once stop is set the scan ends early, listing nothing more.
    void run (const PluginFolderScan::Visiting& visiting, const std::atomic<bool>& stop);

    const juce::KnownPluginList& getList() const { return list; }
    // The files whose child took too long.
    juce::StringArray takeTimedOut() { return scanner->takeTimedOut(); }
    int timeoutMilliseconds() const { return scanner->timeoutMilliseconds(); }

private:
    juce::KnownPluginList list;
    ChildProcessScanner* scanner; // owned by the list
    juce::VST3PluginFormat format;
    juce::FileSearchPath folders;
    juce::File deadMansPedal;

    JUCE_DECLARE_NON_COPYABLE (PluginScanJob)
};
} // namespace vesk
