/*
 * Picks the temporary folder from a stored setting taken relative to the preferences folder,
 * falling back to a Temporary folder there and erasing settings that are empty, protected or
 * unusable. getUniqueFile names files with a random 64-bit hex part inside that folder. cleanUp
 * re-checks the resolved folder and deletes preview files whose item is not in use. It then walks
 * the other files oldest access first, deleting by kind, age and how full the folder still is, and
 * finally removes empty edit_ folders.
 */
#include "audio/TemporaryFileManager.h"

#include "audio/PropertyStorage.h"
#include "audio/SystemFolders.h"

namespace vesk
{
namespace
{
const char* const settingName = "tempDirectory";
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");
constexpr double secondsPerDay = 86400.0;
constexpr double longAgeDays = 60.0;
constexpr double shortAgeDays = 1.0;

// A missing folder is created; it is usable only when it then exists and is writable.
bool isUsableFolder (const juce::File& folder)
{
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;
    return folder.isDirectory() && folder.hasWriteAccess();
}

bool isTemporaryKind (const juce::File& file)
{
    static const char* const prefixes[] = {"temp_",        "preview_", "clip_", "proxy_",
                                           "trackFreeze_", "freeze_",  "comp_", "render_"};
    const auto name = file.getFileName();
    for (auto* prefix : prefixes)
        if (name.startsWith (prefix))
            return true;
    const auto parent = file.getParentDirectory().getFileName();
    // Files of any name count when they sit directly in an edit_ folder or a thumbnails folder.
    return parent.startsWith ("edit_") || parent == "thumbnails";
}

double ageInDays (const juce::File& file, juce::Time now)
{
    return (now - file.getLastAccessTime()).inSeconds() / secondsPerDay;
}

bool shouldDelete (const juce::File& file, bool spaceIsShort, juce::Time now)
{
    if (! isTemporaryKind (file))
        return false;
    const auto name = file.getFileName();
    // Preview files are never deleted here, since cleanUp handles them by use. temp_ files always
    // go, and others go past 60 days, or past 1 day when space is short. So a clip_ file last read
    // 3 days ago stays unless space is short.
    if (name.startsWith ("preview_"))
        return false;
    if (name.startsWith ("temp_"))
        return true;
    const auto age = ageInDays (file, now);
    return age > longAgeDays || (spaceIsShort && age > shortAgeDays);
}

// Files directly inside the folder, then those directly inside each of its subfolders. Linked
// folders are not entered: what they point at is not ours.
juce::Array<juce::File> candidateFiles (const juce::File& folder)
{
    using Find = juce::File::TypesOfFileToFind;
    auto files = folder.findChildFiles (Find::findFiles, false, "*", juce::File::FollowSymlinks::no);
    for (auto& sub : folder.findChildFiles (Find::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (! sub.isSymbolicLink())
            files.addArray (sub.findChildFiles (Find::findFiles, false, "*", juce::File::FollowSymlinks::no));
    return files;
}
} // namespace

TemporaryFileManager::TemporaryFileManager (PropertyStorage& s, std::function<bool (const juce::String&)> itemInUse)
    : storage (s), isItemInUse (std::move (itemInUse))
{
    updateTempDirectory();
}

juce::File TemporaryFileManager::defaultFolder() const
{
    return storage.getPreferencesFolder().getChildFile ("Temporary");
}

void TemporaryFileManager::updateTempDirectory()
{
    const auto prefs = storage.getPreferencesFolder();
    const auto fallback = defaultFolder();
    const auto text = storage.getProperty (settingName).trim();

    folder = fallback;
    if (text.isEmpty())
    {
        if (storage.hasProperty (settingName))
            storage.removeProperty (settingName);
        return;
    }
    const auto chosen = prefs.getChildFile (text);
    // Passing the default as engineDefault also protects every folder above it.
    if (isSystemFolder (chosen, fallback))
    {
        juce::Logger::writeToLog ("*** ERROR: Temp directory resolved to a system folder: " + chosen.getFullPathName()
                                  + " " + emDash + " resetting to default");
        storage.removeProperty (settingName);
        return;
    }
    // A folder that cannot be created or written leaves the default in place and drops the
    // setting.
    if (isUsableFolder (chosen))
        folder = chosen;
    else
        storage.removeProperty (settingName);
}

bool TemporaryFileManager::setTempDirectory (const juce::File& newFolder)
{
    storage.setProperty (settingName, newFolder.getFullPathName());
    updateTempDirectory();
    // Returns false when the chosen folder was rejected and the default is used instead.
    return folder == newFolder;
}

juce::File TemporaryFileManager::getUniqueFile (const juce::String& prefix, const juce::String& suffix)
{
    folder.createDirectory();
    auto& random = juce::Random::getSystemRandom();
    for (;;)
    {
        // A name that collides with an existing file is drawn again.
        const auto name = prefix + juce::String::toHexString (random.nextInt64()) + suffix;
        const auto file = folder.getChildFile (name);
        if (! file.exists())
            return file;
    }
}

void TemporaryFileManager::cleanUp()
{
    juce::Logger::writeToLog ("Cleaning up temp files..");
    // Judged and cleaned where it really is now: a link or a ".." may lead somewhere else than
    // when the folder was chosen.
    const auto real = canonicalFolder (folder);
    if (isSystemFolder (real, defaultFolder()))
    {
        juce::Logger::writeToLog ("*** ERROR: Skipping temp cleanup " + emDash
                                  + " temp directory is a system folder: " + folder.getFullPathName());
        return;
    }
    if (! real.isDirectory())
        return;

    auto candidates = candidateFiles (real);
    candidates.removeIf (
        [this] (const juce::File& file)
        {
            const auto stem = file.getFileNameWithoutExtension();
            if (! stem.startsWith ("preview_"))
                return false;
            // The part after preview_ names the item: preview_abc.wav asks about abc. Files still
            // in use stay in the list, where shouldDelete keeps them.
            if (isItemInUse && isItemInUse (stem.fromFirstOccurrenceOf ("preview_", false, false)))
                return false;
            file.deleteFile();
            return true;
        });

    struct Candidate
    {
        juce::File file;
        juce::int64 size;
        juce::Time accessed;
    };
    std::vector<Candidate> files;
    juce::int64 total = 0;
    for (auto& file : candidates)
    {
        files.push_back ({file, file.getSize(), file.getLastAccessTime()});
        total += files.back().size;
    }
    // Files are sorted oldest access first, so old files are judged while the most pressure
    // remains.
    std::stable_sort (files.begin(), files.end(), [] (auto& a, auto& b) { return a.accessed < b.accessed; });

    // The byte limit is a quarter of the volume's free space, capped at maxBytes.
    const auto limit = std::min (real.getBytesFreeOnVolume() / 4, maxBytes);
    auto count = (juce::int64) files.size();
    const auto now = juce::Time::getCurrentTime();
    for (auto& candidate : files)
    {
        // total and count cover this file and every newer one, whether or not earlier ones were
        // deleted. Once those fit within the limits, only temp_ files and files past 60 days are
        // deleted.
        const bool spaceIsShort = total > limit || count > maxFiles;
        if (shouldDelete (candidate.file, spaceIsShort, now))
            candidate.file.deleteFile();
        total -= candidate.size;
        --count;
    }

    // This runs last, so edit_ folders emptied above are removed too; linked folders are left
    // alone.
    for (auto& sub : real.findChildFiles (juce::File::findDirectories, false, "edit_*", juce::File::FollowSymlinks::no))
        if (! sub.isSymbolicLink() && sub.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            sub.deleteFile();
}
} // namespace vesk
