/*
 * Locates the program's folders and answers questions about paths through stat. It checks whether
 * a path from outside is absolute, whether it names a regular file, and whether two paths share
 * one file or one volume.
 */
#include "platform/Folders.h"

#include <sys/stat.h>

namespace vesk
{
juce::File executableFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

juce::File appDataFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VESK");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File musicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}

std::optional<juce::File> absolutePathFromOutside (const juce::String& text)
{
    // An empty or relative text gives nothing, so it is never resolved against the working folder.
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
        return std::nullopt;
    return juce::File (text);
}

bool isExistingRegularFile (const juce::String& text)
{
    const auto file = absolutePathFromOutside (text);
    if (! file)
        return false;
    struct stat info
    {
    };
    // stat follows symbolic links, so a link that leads to a regular file counts as one, while a
    // folder, pipe or device does not.
    return ::stat (file->getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool isSameFileOnDisk (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    // A path that cannot be looked at gives false, even when both paths spell the same missing
    // file.
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

bool isOnSameVolume (const juce::File& a, const juce::File& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0 && first.st_dev == second.st_dev;
}
} // namespace vesk
