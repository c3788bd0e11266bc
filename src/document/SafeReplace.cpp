#include "document/SafeReplace.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk
{
namespace
{
// As many links in a chain as the system itself follows.
constexpr int maxLinkHops = 40;

// Paths are kept as the system sees them: a link's text is joined to the link's folder without
// resolving ".." by hand, which would be wrong after a linked folder.
std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

bool isLink (const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat (path.c_str(), &info) == 0 && S_ISLNK (info.st_mode);
}

std::optional<std::string> linkText (const std::string& path)
{
    std::string text (PATH_MAX, '\0');
    const auto length = ::readlink (path.c_str(), text.data(), text.size());
    if (length <= 0 || (size_t) length == text.size())
        return {};
    text.resize ((size_t) length);
    return text;
}

// The folder with every link in it resolved; as given when it does not exist.
std::string realFolder (const std::string& folder)
{
    char* real = ::realpath (folder.c_str(), nullptr);
    if (real == nullptr)
        return folder;
    std::string result (real);
    std::free (real);
    return result;
}

// The replacement takes the replaced file's permissions, and its owner and group where the process
// may give them; a file that is not there yet keeps what it was made with.
void keepModeOf (const juce::File& target, const juce::File& temporary)
{
    struct stat old
    {
    };
    if (::stat (target.getFullPathName().toRawUTF8(), &old) != 0)
        return;
    const auto path = temporary.getFullPathName().toRawUTF8();
    struct stat made
    {
    };
    if (::stat (path, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
    {
        [[maybe_unused]] const auto refused = ::chown (path, old.st_uid, old.st_gid); // not ours to give
    }
    ::chmod (path, old.st_mode & 07777);
}

void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::close (fd);
}
} // namespace

bool resolveSaveTarget (const juce::File& path, juce::File& target, juce::String& error)
{
    auto current = path.getFullPathName().toStdString();
    for (int hop = 0; hop <= maxLinkHops; ++hop)
    {
        if (! isLink (current))
        {
            const auto folder = realFolder (folderOf (current));
            target =
                juce::File (juce::String::fromUTF8 (((folder == "/" ? "" : folder) + "/" + nameOf (current)).c_str()));
            return true;
        }
        const auto text = linkText (current);
        if (! text)
        {
            error = "cannot read the link " + juce::String::fromUTF8 (current.c_str());
            return false;
        }
        current = text->front() == '/' ? *text : folderOf (current) + "/" + *text;
    }
    error = "cannot save through " + path.getFullPathName() + ": too many levels of symbolic links";
    return false;
}

juce::File temporaryFileFor (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    auto millis = juce::Time::currentTimeMillis();
    for (;;)
    {
        auto file =
            folder.getChildFile (target.getFileNameWithoutExtension() + ".saving-" + juce::String (millis) + ".tmp");
        if (! file.exists())
            return file;
        ++millis;
    }
}

bool moveIntoPlace (const juce::File& temporary, const juce::File& target)
{
    keepModeOf (target, temporary);
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;
    syncFolder (target.getParentDirectory());
    return true;
}
} // namespace vesk
