#pragma once

#include <functional>
#include <juce_core/juce_core.h>

namespace vesk
{
class PropertyStorage;

// The engine's folder for working files. The folder comes from the "tempDirectory" setting (an
// absolute path, or one relative to the preferences folder); empty, unusable or a system folder
// means <preferences>/Temporary, and the setting is then removed. cleanUp deletes working files by
// kind, age and the space they take, only inside a folder that is no system folder (isSystemFolder,
// with the folders above the default counted too). Message thread only.
// Guard messages go to juce::Logger.
class TemporaryFileManager
{
public:
    // itemInUse answers whether an open edit uses the media item with that identifier (previews).
    explicit TemporaryFileManager (PropertyStorage& storage, std::function<bool (const juce::String&)> itemInUse = {});

    // Chooses the folder again from the setting.
    void updateTempDirectory();

    // Sets the setting and chooses again; false when the folder cannot be used (the setting is
    // then removed and the default is used).
    bool setTempDirectory (const juce::File& folder);

    juce::File getTempDirectory() const { return folder; }

    // A new, non-existing file in the folder, named prefix + unique part + suffix.
    juce::File getUniqueFile (const juce::String& prefix, const juce::String& suffix);

    // Deletes temporary files: "temp_" files always, unused previews, and other working files once
    // they age out (60 days, or 1 day while they number over 1000 or take more than
    // min(free space / 4, 750 MiB)); then removes empty "edit_" folders.
    void cleanUp();

    static constexpr int maxFiles = 1000;
    static constexpr juce::int64 maxBytes = 786432000;

private:
    // <preferences>/Temporary; the folders above it are never the temporary folder.
    juce::File defaultFolder() const;

    PropertyStorage& storage;
    std::function<bool (const juce::String&)> isItemInUse;
    juce::File folder;
};
} // namespace vesk
