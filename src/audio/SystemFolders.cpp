#include "audio/SystemFolders.h"

namespace vesk
{
namespace
{
bool samePath (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

juce::File systemBinariesFolder()
{
#if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsSystemDirectory);
#else
    return juce::File ("/usr/bin");
#endif
}
} // namespace

bool isSystemFolder (const juce::File& folder)
{
    // A link is judged by where it leads as well.
    if (folder.isSymbolicLink() && folder.getLinkedTarget() != folder && isSystemFolder (folder.getLinkedTarget()))
        return true;
    if (! folder.isDirectory() && ! folder.getParentDirectory().isDirectory())
        return false;
    if (samePath (folder.getParentDirectory(), folder))
        return true;

    using Location = juce::File::SpecialLocationType;
    const Location locations[] = {juce::File::userHomeDirectory,
                                  juce::File::userDesktopDirectory,
                                  juce::File::userDocumentsDirectory,
                                  juce::File::userMusicDirectory,
                                  juce::File::userMoviesDirectory,
                                  juce::File::userPicturesDirectory,
                                  juce::File::userApplicationDataDirectory,
                                  juce::File::globalApplicationsDirectory};
    for (auto location : locations)
    {
        const auto known = juce::File::getSpecialLocation (location);
        if (known != juce::File() && samePath (folder, known))
            return true;
    }
    if (samePath (folder, systemBinariesFolder()))
        return true;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home == juce::File())
        return folder.getFullPathName().equalsIgnoreCase ("Downloads");
    return samePath (folder, home.getChildFile ("Downloads"));
}
} // namespace vesk
