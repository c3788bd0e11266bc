#include "audio/ExternalPlugin.h"
#include "audio/PluginFolderScan.h"
#include "engine/EngineHost.h"
#include "engine/PluginFiles.h"
#include "platform/Folders.h"
#include "platform/Trace.h"

namespace vesk
{
juce::StringArray EngineHost::readExtraPluginFolders() const
{
    const auto file = pluginPathsFile();
    if (! file.existsAsFile())
        return {};
    juce::StringArray folders;
    for (auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
        if (line.trim().isNotEmpty())
            folders.add (line.trim());
    return folders;
}

void EngineHost::restorePluginCache()
{
    auto& list = engine->getPluginManager().knownPlugins;
    const auto file = knownPluginsFile();
    if (! file.existsAsFile())
        return;
    const auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return;
    list.recreateFromXml (*xml);
    trace ("plugin cache: restored " + juce::String (list.getNumTypes()) + " plug-in(s) without scanning");
}

void EngineHost::savePluginCache()
{
    if (const auto xml = engine->getPluginManager().knownPlugins.createXml())
        xml->writeTo (knownPluginsFile());
}

juce::StringArray EngineHost::scanPlugins()
{
    juce::VST3PluginFormat format;
    auto folders = format.getDefaultLocationsToSearch();

    // Folders from outside are used only when they are absolute paths.
    const auto variable = juce::SystemStats::getEnvironmentVariable ("VESK_VST3_PATH", {});
    if (variable.isNotEmpty())
    {
        for (auto& entry : splitPluginPathList (variable))
            if (const auto folder = absolutePathFromOutside (entry))
                folders.add (*folder);
        trace ("plugin scan: VESK_VST3_PATH added -> " + variable);
    }
    for (auto& line : readExtraPluginFolders())
        if (const auto folder = absolutePathFromOutside (line))
            folders.add (*folder);

    const auto deadMansPedal = pluginScanInProgressFile();
    if (deadMansPedal.existsAsFile())
        if (const auto died = deadMansPedal.loadFileAsString().trim(); died.isNotEmpty())
            trace ("plugin scan: previous scan died on -> " + died + " (it will be blacklisted)");

    auto& list = engine->getPluginManager().knownPlugins;
    PluginFolderScan::run (list, format, folders, deadMansPedal);

    if (const auto blacklisted = list.getBlacklistedFiles().size(); blacklisted > 0)
        trace ("plugin scan: " + juce::String (blacklisted) + " plug-in(s) blacklisted after crashing the scanner");

    savePluginCache();
    return listKnownPlugins();
}

juce::StringArray EngineHost::listKnownPlugins() const
{
    juce::StringArray names;
    for (auto& description : engine->getPluginManager().knownPlugins.getTypes())
        names.add (description.name);
    return names;
}

Plugin::Ptr EngineHost::createPluginByIdentifier (const juce::String& identifier, juce::String& error)
{
    auto& plugins = engine->getPluginManager();
    if (plugins.knownPlugins.getNumTypes() == 0)
        scanPlugins();

    for (auto& description : plugins.knownPlugins.getTypes())
    {
        if (description.name.equalsIgnoreCase (identifier)
            || (identifier.isNotEmpty() && description.name.containsIgnoreCase (identifier)))
        {
            juce::String loadError; // the caller's error text stays as it was
            return ExternalPlugin::create (plugins, description, getSampleRate(), getBlockSize(), loadError);
        }
    }
    error = "plugin not found: " + identifier;
    return nullptr;
}
} // namespace vesk
