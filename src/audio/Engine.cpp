#include "audio/Engine.h"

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
    : name (applicationName), properties (preferencesFolderFor (applicationName)), temporaryFiles (properties),
      audioFiles (temporaryFiles)
{
    devices.setPropertyStorage (&properties);
    if (wanted != Devices::none)
        devices.initialise (wanted == Devices::nullDevice, deviceError);
}

Engine::~Engine()
{
    jobs.removeAllJobs (true, 5000);
    audioFiles.releaseAllFiles();
    temporaryFiles.cleanUp();
    devices.closeDevices();
}
} // namespace vesk
