/*
 * Builds the edit's built-in plug-ins from a type string; the description is never consulted, so
 * any other type gives null.
 */
#include "audio/PluginCache.h"

#include "audio/FourOscPlugin.h"
#include "audio/SamplerPlugin.h"

namespace vesk
{
Plugin::Ptr PluginCache::createNewPlugin (const juce::String& type, const juce::PluginDescription& description)
{
    juce::ignoreUnused (description);
    if (type == SamplerPlugin::pluginType)
        return new SamplerPlugin();
    if (type == FourOscPlugin::pluginType)
        return new FourOscPlugin();
    return nullptr;
}
} // namespace vesk
