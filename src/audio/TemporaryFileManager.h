#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
class PropertyStorage;

// The engine's folder for working files. The folder comes from the "tempDirectory" setting (an
// absolute path, or one relative to the preferences folder); empty or unusable means
// <preferences>/Temporary. Files handed out by getUniqueFile are deleted by cleanUp.
// Message thread only.
class TemporaryFileManager
{
public:
    explicit TemporaryFileManager (PropertyStorage& storage);

    // Chooses the folder again from the setting.
    void updateTempDirectory();

    // Sets the setting and chooses again; false when the folder cannot be used (the setting is
    // then removed and the default is used).
    bool setTempDirectory (const juce::File& folder);

    juce::File getTempDirectory() const { return folder; }

    // A new, non-existing file in the folder, named prefix + unique part + suffix.
    juce::File getUniqueFile (const juce::String& prefix, const juce::String& suffix);

    // Deletes the files this manager handed out that still exist.
    void cleanUp();

private:
    PropertyStorage& storage;
    juce::File folder;
    juce::Array<juce::File> handedOut;
};
} // namespace vesk
