#include "audio/PluginFolderScan.h"

namespace vesk
{
int PluginFolderScan::run (juce::KnownPluginList& list, juce::AudioPluginFormat& format,
                           const juce::FileSearchPath& folders, const juce::File& deadMansPedal, int maxVisits)
{
    juce::PluginDirectoryScanner scanner (list, format, folders, true, deadMansPedal, false);
    int visits = 0;
    juce::String name;
    while (visits < maxVisits)
    {
        ++visits;
        if (! scanner.scanNextFile (true, name))
            break;
    }
    return visits;
}
} // namespace vesk
