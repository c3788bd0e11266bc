/*
 * Builds the engine's services and tracks which edits are open, so it can tell the temporary file
 * manager whether an item id is still in use. Devices open during construction unless none were
 * asked for. The destructor stops background jobs before releasing files and cleaning temporary
 * files, and closes devices last.
 */
#include "audio/Engine.h"

#include "audio/DiskReader.h"
#include "audio/Edit.h"

namespace vesk
{
namespace
{
juce::File preferencesFolderFor (const juce::String& applicationName)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (applicationName);
}
} // namespace

Engine::Engine (const juce::String& applicationName, Devices wanted)
    : name (applicationName), properties (preferencesFolderFor (applicationName)),
      temporaryFiles (properties, [this] (const juce::String& id) { return isItemInUse (id); }),
      diskReader (std::make_unique<DiskReader>())
{
    devices.setPropertyStorage (&properties);
    if (wanted != Devices::none)
        devices.initialise (wanted == Devices::nullDevice, deviceError);
}

void Engine::addOpenEdit (Edit& edit)
{
    openEdits.addIfNotAlreadyThere (&edit);
}

void Engine::removeOpenEdit (Edit& edit)
{
    openEdits.removeFirstMatchingValue (&edit);
}

bool Engine::isItemInUse (const juce::String& itemId) const
{
    // Only decimal digits count: empty text, "12a" or "-5" is never reported in use.
    if (! itemId.containsOnly ("0123456789") || itemId.isEmpty())
        return false;
    // Each open edit is asked in turn until one has a track, region or plug-in with the id.
    const auto id = itemId.getLargeIntValue();
    return std::any_of (openEdits.begin(), openEdits.end(), [id] (Edit* edit) { return edit->usesItemId (id); });
}

Engine::~Engine()
{
    jobs.removeAllJobs (true, 5000);
    audioFiles.releaseAllFiles();
    temporaryFiles.cleanUp();
    devices.closeDevices();
}
} // namespace vesk
