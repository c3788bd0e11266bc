/*
 * Keeps the engine's list of known VST3 plug-ins and creates plug-ins from it. A scan runs in
 * three steps: preparePluginScan gathers the search folders, marks a scan as under way and hands
 * back a job; the job runs; then finishPluginScan copies the job's list into the known list, sorts
 * it, saves it as the XML cache and clears the record of missing plug-ins. scanPlugins does all
 * three steps in one blocking call. restorePluginCache loads the saved cache instead of scanning.
 * Name lookups go through the same stable order, so a given name picks the same description from
 * the same list each time.
 */
#include "audio/ExternalPlugin.h"
#include "audio/PluginFolderScan.h"
#include "engine/EngineHost.h"
#include "engine/PluginFiles.h"
#include "engine/PluginScanJob.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
// One order for plug-in descriptions that no scan or restore changes: by name (ignoring case, then
// with it), then by identifier and file.
bool comesBefore (const juce::PluginDescription& a, const juce::PluginDescription& b)
{
    if (const auto byName = a.name.compareIgnoreCase (b.name); byName != 0)
        return byName < 0;
    // Names equal but for case, such as "Synth" and "synth", are then ordered by plain comparison,
    // so their order does not depend on the input.
    if (const auto byCase = a.name.compare (b.name); byCase != 0)
        return byCase < 0;
    if (const auto byId = a.createIdentifierString().compare (b.createIdentifierString()); byId != 0)
        return byId < 0;
    return a.fileOrIdentifier.compare (b.fileOrIdentifier) < 0;
}

juce::Array<juce::PluginDescription> inStableOrder (juce::Array<juce::PluginDescription> descriptions)
{
    // stable_sort keeps the input order only for descriptions that tie on all four keys.
    std::stable_sort (descriptions.begin(), descriptions.end(), comesBefore);
    return descriptions;
}

// The description a name asks for: one named exactly that (ignoring case), else, when partial
// names may match, the first whose name contains it; null when none does.
const juce::PluginDescription* findByName (const juce::Array<juce::PluginDescription>& descriptions,
                                           const juce::String& name, bool partial)
{
    // An exact match wins over a partial one, even when the partial match comes earlier in the
    // order.
    for (auto& description : descriptions)
        if (description.name.equalsIgnoreCase (name))
            return &description;
    // An empty name is never matched partially, because every name contains it.
    if (partial && name.isNotEmpty())
        for (auto& description : descriptions)
            if (description.name.containsIgnoreCase (name))
                return &description;
    return nullptr;
}
} // namespace

juce::StringArray EngineHost::readExtraPluginFolders() const
{
    // One folder per line, trimmed, with blank lines dropped; a missing file gives no folders.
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
    // A cache that cannot be parsed is ignored, and the list stays as it was.
    const auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return;
    list.recreateFromXml (*xml);
    sortKnownPlugins();
    trace ("plugin cache: restored " + juce::String (list.getNumTypes()) + " plug-in(s) without scanning");
}

void EngineHost::savePluginCache()
{
    if (const auto xml = engine->getPluginManager().knownPlugins.createXml())
        xml->writeTo (knownPluginsFile());
}

juce::StringArray EngineHost::scanPlugins (const PluginFolderScan::Visiting& visiting)
{
    if (scanningPlugins) // one scan at a time: the one under way ends with its own list
        return listKnownPlugins();
    auto job = preparePluginScan();
    // A constant false is passed as the job's flag, so nothing here can change it while the job
    // runs.
    const std::atomic<bool> never{false};
    job->run (visiting, never);
    // The job runs on the calling thread, so this returns only once it has finished.
    return finishPluginScan (*job);
}

std::unique_ptr<PluginScanJob> EngineHost::preparePluginScan()
{
    juce::VST3PluginFormat format;
    auto folders = format.getDefaultLocationsToSearch();

    // Folders from outside are used only when they are absolute paths.
    const auto variable = juce::SystemStats::getEnvironmentVariable ("VESK_VST3_PATH", {});
    if (variable.isNotEmpty())
    {
        // Entries that are not absolute paths are dropped without a trace.
        for (auto& entry : splitPluginPathList (variable))
            if (const auto folder = absolutePathFromOutside (entry))
                folders.add (*folder);
        trace ("plugin scan: VESK_VST3_PATH added -> " + traceSafe (variable));
    }
    for (auto& line : readExtraPluginFolders())
        if (const auto folder = absolutePathFromOutside (line))
            folders.add (*folder);

    // A file left here names the plug-in that a scan was on when it died; it is only traced here,
    // and the job gets the file's path.
    const auto deadMansPedal = pluginScanInProgressFile();
    if (deadMansPedal.existsAsFile())
        if (const auto died = deadMansPedal.loadFileAsString().trim(); died.isNotEmpty())
            trace ("plugin scan: previous scan died on -> " + traceSafe (died) + " (it will be blacklisted)");

    auto& plugins = engine->getPluginManager();
    // Until finishPluginScan clears this, scanPlugins returns the current list instead of starting
    // a second scan.
    scanningPlugins = true;
    return std::make_unique<PluginScanJob> (plugins.knownPlugins, folders, deadMansPedal,
                                            plugins.scanner->timeoutMilliseconds());
}

juce::StringArray EngineHost::finishPluginScan (PluginScanJob& job)
{
    scanningPlugins = false;
    auto& list = engine->getPluginManager().knownPlugins;
    // The job scans into its own list, and copying it through XML replaces the known list whole;
    // nothing is copied when createXml yields null.
    if (const auto xml = job.getList().createXml())
        list.recreateFromXml (*xml);
    sortKnownPlugins();
    for (auto& slow : job.takeTimedOut())
        trace ("plugin scan: " + traceSafe (slow) + " did not answer within "
               + juce::String (job.timeoutMilliseconds() / 1000) + " s (tried again at the next scan)");

    if (const auto blacklisted = list.getBlacklistedFiles().size(); blacklisted > 0)
        trace ("plugin scan: " + juce::String (blacklisted) + " plug-in(s) blacklisted after crashing the scanner");

    savePluginCache();
    missingPlugins.clear(); // the next rebuild tries them again
    return listKnownPlugins();
}

bool EngineHost::canScanPluginsOffMessageThread()
{
    // Off-thread scans depend only on whether the child-process helper file exists.
    return ChildProcessScanner::findHelper().existsAsFile();
}

void EngineHost::setPluginScanTimeout (int milliseconds)
{
    engine->getPluginManager().scanner->setTimeoutMilliseconds (milliseconds);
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
    // Identifiers are looked up as names with partial matching allowed, so any description whose
    // name contains the text can be picked.
    return createPluginByName (identifier, true, error);
}

Plugin::Ptr EngineHost::createPluginByName (const juce::String& identifier, bool partial, juce::String& error)
{
    auto& plugins = engine->getPluginManager();
    // An empty list starts a full blocking scan first; if a scan is already under way, scanPlugins
    // returns at once with the list as it is.
    if (plugins.knownPlugins.getNumTypes() == 0)
        scanPlugins();

    // Sorting first makes the first partial match the same for the same list, whatever order the
    // list is stored in.
    const auto descriptions = inStableOrder (plugins.knownPlugins.getTypes());
    const auto* description = findByName (descriptions, identifier, partial);
    if (description == nullptr)
    {
        error = "plugin not found: " + identifier;
        return nullptr;
    }
    juce::String loadError; // the caller's error text stays as it was
    return ExternalPlugin::create (plugins, *description, getSampleRate(), getBlockSize(), loadError);
}

// The list adds each description at its front, so restoring it from the cache would reverse it:
// it is kept in the stable order instead.
void EngineHost::sortKnownPlugins()
{
    auto& list = engine->getPluginManager().knownPlugins;
    const auto sorted = inStableOrder (list.getTypes());
    list.clear();
    // Adding from the last element back to the first leaves the list in sorted order, since each
    // added description goes to the front.
    for (int i = sorted.size(); --i >= 0;)
        list.addType (sorted.getReference (i));
}
} // namespace vesk
