/*
 * Keeps named string settings in an XML properties file called Settings.xml inside the given
 * folder, creating the folder first. Each set or remove writes the file straight away rather than
 * on a timer.
 */
#include "audio/PropertyStorage.h"

namespace vesk
{
namespace
{
juce::PropertiesFile::Options optionsFor (const juce::File& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Settings";
    options.filenameSuffix = ".xml";
    options.folderName = folder.getFullPathName();
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A negative delay turns off the properties file's own timed save, so the explicit saves in
    // setProperty and removeProperty are the only writes.
    options.millisecondsBeforeSaving = -1;
    return options;
}
} // namespace

PropertyStorage::PropertyStorage (const juce::File& preferencesFolder) : folder (preferencesFolder)
{
    folder.createDirectory();
    // Given an explicit file, the properties file opens it directly; the options only set its
    // format and saving.
    file = std::make_unique<juce::PropertiesFile> (folder.getChildFile ("Settings.xml"), optionsFor (folder));
}

juce::String PropertyStorage::getProperty (const juce::String& name, const juce::String& fallback) const
{
    return file->getValue (name, fallback);
}

void PropertyStorage::setProperty (const juce::String& name, const juce::String& value)
{
    file->setValue (name, value);
    file->saveIfNeeded();
}

void PropertyStorage::removeProperty (const juce::String& name)
{
    file->removeValue (name);
    file->saveIfNeeded();
}

bool PropertyStorage::hasProperty (const juce::String& name) const
{
    return file->containsKey (name);
}
} // namespace vesk
