#include "audio/TemporaryFileManager.h"

#include "audio/PropertyStorage.h"

namespace vesk
{
namespace
{
const char* const settingName = "tempDirectory";

bool isUsableFolder (const juce::File& folder)
{
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;
    return folder.isDirectory() && folder.hasWriteAccess();
}
} // namespace

TemporaryFileManager::TemporaryFileManager (PropertyStorage& s) : storage (s)
{
    updateTempDirectory();
}

void TemporaryFileManager::updateTempDirectory()
{
    const auto prefs = storage.getPreferencesFolder();
    const auto fallback = prefs.getChildFile ("Temporary");
    const auto text = storage.getProperty (settingName).trim();

    folder = fallback;
    if (text.isEmpty())
    {
        if (storage.hasProperty (settingName))
            storage.removeProperty (settingName);
        return;
    }
    const auto chosen = prefs.getChildFile (text);
    if (isUsableFolder (chosen))
        folder = chosen;
    else
        storage.removeProperty (settingName);
}

bool TemporaryFileManager::setTempDirectory (const juce::File& newFolder)
{
    storage.setProperty (settingName, newFolder.getFullPathName());
    updateTempDirectory();
    return folder == newFolder;
}

juce::File TemporaryFileManager::getUniqueFile (const juce::String& prefix, const juce::String& suffix)
{
    folder.createDirectory();
    auto& random = juce::Random::getSystemRandom();
    for (;;)
    {
        const auto name = prefix + juce::String::toHexString (random.nextInt64()) + suffix;
        const auto file = folder.getChildFile (name);
        if (! file.exists())
        {
            handedOut.add (file);
            return file;
        }
    }
}

void TemporaryFileManager::cleanUp()
{
    for (const auto& file : handedOut)
        if (file.existsAsFile())
            file.deleteFile();
    handedOut.clear();
}
} // namespace vesk
