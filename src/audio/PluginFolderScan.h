#pragma once

#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{
// One scan of plug-in folders into a known list with JUCE's directory scanner: recursive, with a
// dead-man's file (files named there from a crashed scan are blacklisted and not loaded again), no
// plug-ins that need asynchronous creation, files whose listing is current skipped. Stops when no
// candidate is left or after maxVisits visits, and then leaves the dead-man's file empty. Returns
// the visits made. visiting, when given, is told of each file before it is loaded, with the part
// of the candidates done. Once stop (when given) is set, no further file is visited.
struct PluginFolderScan
{
    static constexpr int defaultMaxVisits = 800;
    using Visiting = std::function<void (const juce::String& file, float progress)>;

    static int run (juce::KnownPluginList& list, juce::AudioPluginFormat& format, const juce::FileSearchPath& folders,
                    const juce::File& deadMansPedal, int maxVisits = defaultMaxVisits, const Visiting& visiting = {},
                    const std::atomic<bool>* stop = nullptr);
};
} // namespace vesk
