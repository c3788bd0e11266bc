#pragma once

#include "audio/Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk
{
// Makes the edit's plug-ins by type. Message thread.
class PluginCache
{
public:
    // The built-in types are "sampler" and "4osc"; any other type (or an external description,
    // which this cache does not load) gives null.
    Plugin::Ptr createNewPlugin (const juce::String& type, const juce::PluginDescription& description);
};
} // namespace vesk
