/*
 * Keeps the per-user recent project list and names the autosave file, both in the app data folder.
 * addToRecents reads the list through loadRecents, so paths whose files are gone drop out each
 * time a file is added.
 */
#include "bridge/UserFiles.h"

#include "platform/Folders.h"

namespace vesk
{
namespace
{
constexpr int maxRecents = 8;
} // namespace

juce::File recentsFile()
{
    return appDataFolder().getChildFile ("recents.txt");
}

juce::File autosaveFile()
{
    return appDataFolder().getChildFile ("autosave.vesk");
}

juce::StringArray loadRecents()
{
    const auto file = recentsFile();
    if (! file.existsAsFile())
        return {};

    auto lines = juce::StringArray::fromLines (file.loadFileAsString());
    // Walks backwards so that removing an entry does not shift the entries still to be checked.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty() || ! isExistingRegularFile (lines[i]))
            lines.remove (i);
    return lines;
}

void addToRecents (const juce::File& file)
{
    const auto path = file.getFullPathName();
    auto entries = loadRecents();
    // Removing the path first keeps it once: adding the third entry again moves it to the top and
    // leaves the count unchanged.
    entries.removeString (path);
    entries.insert (0, path);
    while (entries.size() > maxRecents)
        entries.remove (entries.size() - 1);

    const auto target = recentsFile();
    // A folder that cannot be created abandons the write and leaves the old list as it is.
    if (! target.getParentDirectory().createDirectory())
        return;
    // Written beside the list and then moved over it, so a failed write leaves the old list.
    juce::TemporaryFile temp (target);
    if (temp.getFile().replaceWithText (entries.joinIntoString ("\r\n"), false, false, nullptr))
        temp.overwriteTargetFileWithTemporary();
}
} // namespace vesk
