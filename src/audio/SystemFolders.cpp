/*
 * Decides whether a folder must be kept off limits as the engine's temporary folder. It resolves
 * the path and treats an unresolvable one, and the root, as protected. It then compares both the
 * resolved path and the path as given against fixed system folders, the user's special folders and
 * every folder above the engine's default, by whole path and ignoring case.
 */
#include "audio/SystemFolders.h"

#include <filesystem>
#include <system_error>

namespace vesk
{
namespace
{
bool samePath (const juce::File& a, const juce::File& b)
{
    // Whole paths are compared ignoring case: "/Home" matches "/home", but "/home/music" does not.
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

// Folders of the system itself: every one directly below the root, and the common ones below /usr
// and /var that hold shared data.
juce::Array<juce::File> fixedSystemFolders()
{
    juce::Array<juce::File> folders;
#if ! JUCE_WINDOWS
    for (const auto* path :
         {"/bin",       "/boot",     "/dev",       "/etc",     "/home",    "/lib",    "/lib32",   "/lib64",
          "/libx32",    "/media",    "/mnt",       "/opt",     "/proc",    "/root",   "/run",     "/sbin",
          "/snap",      "/srv",      "/sys",       "/tmp",     "/usr",     "/var",    "/usr/bin", "/usr/lib",
          "/usr/local", "/usr/sbin", "/usr/share", "/var/lib", "/var/tmp", "/var/log"})
        folders.add (juce::File (path));
#endif
    folders.add (systemBinariesFolder());
    return folders;
}

juce::Array<juce::File> userFolders()
{
    using Location = juce::File::SpecialLocationType;
    const Location locations[] = {juce::File::userHomeDirectory,
                                  juce::File::userDesktopDirectory,
                                  juce::File::userDocumentsDirectory,
                                  juce::File::userMusicDirectory,
                                  juce::File::userMoviesDirectory,
                                  juce::File::userPicturesDirectory,
                                  juce::File::userApplicationDataDirectory,
                                  juce::File::globalApplicationsDirectory};
    juce::Array<juce::File> folders;
    for (auto location : locations)
        if (const auto known = juce::File::getSpecialLocation (location); known != juce::File())
            folders.add (known);
    if (const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory); home != juce::File())
        folders.add (home.getChildFile ("Downloads"));
    return folders;
}

// The folder and each one above it, up to the root.
void addWithParents (juce::Array<juce::File>& folders, juce::File folder)
{
    // The loop stops at the root, whose parent is itself: /a/b adds /a/b, /a and /.
    while (folder != juce::File())
    {
        folders.add (folder);
        const auto parent = folder.getParentDirectory();
        if (parent == folder)
            break;
        folder = parent;
    }
}

bool isOneOf (const juce::File& path, const juce::Array<juce::File>& folders)
{
    for (const auto& known : folders)
        if (samePath (path, known) || samePath (path, canonicalFolder (known)))
            return true;
    return false;
}
} // namespace

juce::File canonicalFolder (const juce::File& folder)
{
    std::error_code failed;
    // weakly_canonical resolves the part of the path that exists and keeps the rest lexically; any
    // error gives an empty file.
    const auto real = std::filesystem::weakly_canonical (folder.getFullPathName().toStdString(), failed);
    if (failed)
        return {};
    auto text = juce::String::fromUTF8 (real.lexically_normal().string().c_str());
    // Trailing separators are trimmed, but a lone "/" is kept, since the loop needs more than one
    // character.
    while (text.length() > 1 && text.endsWithChar (juce::File::getSeparatorChar()))
        text = text.dropLastCharacters (1);
    return juce::File (text);
}

bool isSystemFolder (const juce::File& folder, const juce::File& engineDefault)
{
    const auto real = canonicalFolder (folder);
    if (real == juce::File())
        return true;
    // When neither the path nor its parent is a directory, there is nothing there to protect, so
    // it is not a system folder.
    if (! real.isDirectory() && ! real.getParentDirectory().isDirectory())
        return false;
    if (samePath (real.getParentDirectory(), real))
        return true;

    auto folders = fixedSystemFolders();
    folders.addArray (userFolders());
    if (engineDefault != juce::File())
        addWithParents (folders, engineDefault.getParentDirectory());
    return isOneOf (real, folders) || isOneOf (folder, folders);
}
} // namespace vesk
