#pragma once

#include "audio/ChildProcessScanner.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{
// The known external plug-ins and the formats that can load them (VST3). Scans of the known list
// load each plug-in file in a child process.
struct PluginManager
{
    PluginManager()
    {
        formatManager.addFormat (new juce::VST3PluginFormat());
        auto childScanner = std::make_unique<ChildProcessScanner>();
        scanner = childScanner.get();
        knownPlugins.setCustomScanner (std::move (childScanner));
    }

    juce::KnownPluginList knownPlugins;
    ChildProcessScanner* scanner = nullptr; // owned by knownPlugins
    juce::AudioPluginFormatManager formatManager;
};
} // namespace vesk
