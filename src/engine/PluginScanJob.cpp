/*
 * Runs a plug-in folder scan on its own copy of the known list. The scan uses a child-process
 * scanner that the list owns and the job reaches through a raw pointer.
 */
#include "engine/PluginScanJob.h"

namespace vesk
{
PluginScanJob::PluginScanJob (const juce::KnownPluginList& known, juce::FileSearchPath foldersIn,
                              juce::File deadMansPedalIn, int timeoutMs)
    : folders (std::move (foldersIn)), deadMansPedal (std::move (deadMansPedalIn))
{
    // The list is copied by an XML round trip; if no XML comes back, the copy starts empty.
    if (const auto xml = known.createXml())
        list.recreateFromXml (*xml);
    auto owned = std::make_unique<ChildProcessScanner> (timeoutMs);
    // The pointer is taken before ownership moves into the list.
    scanner = owned.get();
    list.setCustomScanner (std::move (owned));
}

void PluginScanJob::run (const PluginFolderScan::Visiting& visiting, const std::atomic<bool>& stop)
{
    juce::String current;
    float done = 0.0f;
    // visit records the file and progress so that the while-waiting callback can repeat them while
    // a child runs.
    const auto visit = [&] (const juce::String& file, float progress)
    {
        current = file;
        done = progress;
        if (visiting)
            visiting (file, progress);
    };
    if (visiting)
        scanner->setWhileWaiting ([&] { visiting (current, done); });
    scanner->setStop (&stop);
    PluginFolderScan::run (list, format, folders, deadMansPedal, PluginFolderScan::defaultMaxVisits, visit, &stop);
    // Both callbacks refer to locals of this call and to stop, so they are cleared before run
    // returns.
    scanner->setWhileWaiting ({});
    scanner->setStop (nullptr);
}
} // namespace vesk
