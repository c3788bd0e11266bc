#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{
// The known external plug-ins and the formats that can load them (VST3).
struct PluginManager
{
    PluginManager() { formatManager.addFormat (new juce::VST3PluginFormat()); }

    juce::KnownPluginList knownPlugins;
    juce::AudioPluginFormatManager formatManager;
};
} // namespace vesk
