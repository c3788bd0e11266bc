#include "audio/PluginFolderScan.h"

namespace vesk
{
int PluginFolderScan::run (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
                           const juce::FileSearchPath& folders, const juce::File& deadMansPedal, int maxVisits,
                           const Visiting& visiting, const std::atomic<bool>* stop)
{
    juce::PluginDirectoryScanner scanner (list, format, folders, true, deadMansPedal, false);
    int visits = 0;
    juce::String name;
    while (visits < maxVisits && (stop == nullptr || ! *stop))
    {
        ++visits;
        if (visiting)
            visiting (scanner.getNextPluginFileThatWillBeScanned(), scanner.getProgress());
        if (! scanner.scanNextFile (true, name))
            break;
    }
    // This scan did not crash. Whatever the file still names crashed an earlier one and is on the
    // blacklist since the scanner started, also when its file has gone and so was never visited.
    if (deadMansPedal.getFullPathName().isNotEmpty())
        deadMansPedal.replaceWithText ({});
    return visits;
}
} // namespace vesk
