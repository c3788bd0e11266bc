/*
 * Tests the guard around the engine's temporary folder. isSystemFolder decides whether a path is a
 * system or user folder after case folding, dot segments and symbolic links are taken into
 * account. The Engine's start-up and TemporaryFileManager::cleanUp are expected to refuse or skip
 * such folders. Each settings case stores the tempDirectory property with one Engine and lets that
 * Engine go, then starts a second Engine whose start-up reads the setting, so the two scopes must
 * stay in that order. LogCapture is the current juce::Logger while it lives, so exact log lines
 * can be compared, and the clean-up tests seed the folder with named files of chosen ages and
 * count what survives.
 */
#include "AudioTestSupport.h"
#include "audio/SystemFolders.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
// The separator character the engine's messages contain, built with fromUTF8 so the String holds
// that character whatever encoding the source file is read in; expected log lines are built around
// it.
const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x94");

// Lines written to juce::Logger while it exists.
struct LogCapture : juce::Logger
{
    // Registers this object as the global logger. The destructor sets the logger to none rather
    // than back to any earlier logger, so only one LogCapture should be alive at a time.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    // Each message becomes one entry, so comparing the whole StringArray checks the count and
    // order of lines as well as their text.
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File documents()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

// The folder with its own name in capitals (the parent keeps its case, so that it exists).
juce::File inCapitals (const juce::File& folder)
{
    // For example, a folder named Documents becomes a sibling named DOCUMENTS under the same
    // parent. That sibling need not exist on a case-sensitive file system, which is why the parent
    // keeps its case.
    return folder.getParentDirectory().getChildFile (folder.getFileName().toUpperCase());
}

// Creates the parent folders, writes the content, and sets the last access time after writing so
// the file carries the chosen age; the clean-up tests below choose ages through this.
juce::File makeFile (const juce::File& file, juce::Time accessed)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("x");
    file.setLastAccessTime (accessed);
    return file;
}

// Counts only files directly inside folder, not in subfolders, using a wildcard: prefix "clip_"
// becomes the pattern "clip_*".
int countStartingWith (const juce::File& folder, const juce::String& prefix)
{
    return folder.findChildFiles (juce::File::findFiles, false, prefix + "*").size();
}
} // namespace

// Each case pairs a folder with the verdict isSystemFolder must give. Home and Documents count
// even with their case changed, a folder below Documents does not, and a missing folder is still
// judged when its parent exists.
TEST (SystemFolders, WholePathsIgnoringCaseAndNotWhatIsInside)
{
    // Documents may not exist on a test machine; creating it gives the capitalised and Scratch
    // cases a real folder to refer to.
    ASSERT_TRUE (documents().createDirectory().wasOk());
    struct Case
    {
        juce::File folder;
        bool system;
    };
    const Case cases[] = {
        {juce::File ("/"), true},
        {home(), true},
        {inCapitals (home()), true},
        {inCapitals (documents()), true},
        {documents().getChildFile ("Scratch"), false},
        {home().getChildFile ("Downloads"), true}, // not made yet, but its parent exists
        {juce::File::getSpecialLocation (juce::File::userMusicDirectory), true},
        {juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory), true},
        {juce::File ("/usr/bin"), true},
        {juce::File ("/no-such-root-folder/child"), false},
        {makeTempFolder ("plain"), false},
    };
    // The path is streamed into the failure message so a failing case names itself.
    for (const auto& c : cases)
        EXPECT_EQ (isSystemFolder (c.folder), c.system) << c.folder.getFullPathName();
}

// Each case gives the stored setting, the folder the engine must end up using, whether the error
// line is logged, and whether the setting survives start-up. A relative setting such as "Scratch"
// resolves below the preferences folder, and a path below a plain file falls back silently and
// loses its setting.
TEST (TemporaryFolderGuard, ASettingThatIsASystemOrUnusableFolderFallsBackToTheDefault)
{
    ASSERT_TRUE (documents().createDirectory().wasOk());
    // A regular file named blocker makes every path below it impossible to create, which gives the
    // unusable-folder case.
    const auto blocker = makeTempFolder ("guard").getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file, so nothing can be made below it"));
    // Relative settings resolve against this preferences folder, and its Temporary child is the
    // default the engine falls back to.
    const auto prefs = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VESK");
    const auto fallback = prefs.getChildFile ("Temporary");

    struct Case
    {
        juce::String setting;
        juce::File expected;
        bool logged, kept;
    };
    const Case cases[] = {
        {"/", fallback, true, false},
        {inCapitals (documents()).getFullPathName(), fallback, true, false},
        {documents().getChildFile ("Scratch").getFullPathName(), documents().getChildFile ("Scratch"), false, true},
        {"Scratch", prefs.getChildFile ("Scratch"), false, true},
        {home().getChildFile ("Downloads").getFullPathName(), fallback, true, false},
        {blocker.getChildFile ("sub/deeper").getFullPathName(), fallback, false, false},
    };
    for (const auto& c : cases)
    {
        {
            // This engine only stores the setting. It is destroyed when the block closes, so the
            // next engine reads the setting during its own construction.
            Engine first ("VESK", Engine::Devices::none);
            first.getPropertyStorage().setProperty ("tempDirectory", c.setting);
        }
        // The capture must exist before the engine is built, because the check and its log line
        // happen while it is being constructed.
        const LogCapture log;
        Engine engine ("VESK", Engine::Devices::none);
        EXPECT_EQ (engine.getTemporaryFileManager().getTempDirectory(), c.expected) << c.setting;
        EXPECT_EQ (engine.getPropertyStorage().hasProperty ("tempDirectory"), c.kept) << c.setting;
        // Builds the path the message is expected to name. An absolute setting comes back
        // unchanged, because getChildFile ignores the base for absolute paths, and "Scratch"
        // becomes prefs/Scratch.
        const auto resolved = prefs.getChildFile (c.setting).getFullPathName();
        // A case that is not logged expects an empty capture, so the blocker case must log nothing
        // at all.
        const juce::StringArray expectedLines =
            c.logged ? juce::StringArray ("*** ERROR: Temp directory resolved to a system folder: " + resolved + " "
                                          + dash + " resetting to default")
                     : juce::StringArray();
        EXPECT_EQ (log.lines, expectedLines) << c.setting;
    }
}

// Each of the four prefixes gets 300 files that are two hours old. temp_ files are expected to go
// whatever their age, while clip_ and render_ files stay because they are younger than a day, and
// preview_9 files go.
TEST (TemporaryFolderGuard, CleanUpDeletesTempFilesAndUnusedPreviewsButLetsFreshFilesBe)
{
    Engine engine ("VESK", Engine::Devices::none);
    // The Edit and its track must stay alive through cleanUp so the track's preview counts as used
    // by an open edit.
    Edit edit (engine);
    auto* track = edit.insertNewAudioTrack();
    auto& temp = engine.getTemporaryFileManager();
    const auto folder = temp.getTempDirectory();
    const auto now = juce::Time::getCurrentTime();
    for (int i = 0; i < 300; ++i)
        for (auto* prefix : {"temp_", "clip_", "render_", "preview_9"})
            makeFile (folder.getChildFile (prefix + juce::String (i) + ".wav"), now - juce::RelativeTime::hours (2));
    // This preview carries the open track's item id and is 400 days old, yet it must survive.
    const auto used = makeFile (folder.getChildFile ("preview_" + juce::String (track->getItemId()) + ".wav"),
                                now - juce::RelativeTime::days (400));
    // notes.txt matches no working-file prefix, so it must stay even at 400 days old.
    const auto mine = makeFile (folder.getChildFile ("notes.txt"), now - juce::RelativeTime::days (400));

    const LogCapture log;
    temp.cleanUp();
    // Exactly one line is expected: the clean-up announces itself and logs nothing more in this
    // case.
    EXPECT_EQ (log.lines, juce::StringArray ("Cleaning up temp files.."));
    EXPECT_EQ (countStartingWith (folder, "temp_"), 0);
    EXPECT_EQ (countStartingWith (folder, "clip_"), 300) << "none is older than a day";
    EXPECT_EQ (countStartingWith (folder, "render_"), 300);
    EXPECT_EQ (countStartingWith (folder, "preview_9"), 0) << "no open edit uses item 9..";
    EXPECT_TRUE (used.existsAsFile()) << "a preview an open edit uses stays, however old";
    EXPECT_TRUE (mine.existsAsFile()) << "not a temporary file";
}

// More than 1000 candidate files are built here. The test expects files past the age limit to go
// first, then the least recently used clips, and empty edit_ folders to be removed while other
// folders stay.
TEST (TemporaryFolderGuard, TooManyFilesAgeOutFromTheLeastRecentlyUsedAndEmptyEditFoldersGo)
{
    Engine engine ("VESK", Engine::Devices::none);
    auto& temp = engine.getTemporaryFileManager();
    const auto folder = temp.getTempDirectory();
    const auto now = juce::Time::getCurrentTime();
    const auto twoDaysAgo = now - juce::RelativeTime::days (2);
    // clip_i is last accessed (1200 − i) seconds before twoDaysAgo, so clip_0 is 1200 s older than
    // that and clip_1199 only 1 s older.
    for (int i = 0; i < 1200; ++i) // clip_0 is the least recently used
        makeFile (folder.getChildFile ("clip_" + juce::String (i) + ".wav"),
                  twoDaysAgo - juce::RelativeTime::seconds (1200 - i));
    const auto ancient = makeFile (folder.getChildFile ("freeze_old.wav"), now - juce::RelativeTime::days (61));
    const auto inEdit = makeFile (folder.getChildFile ("edit_13/anything.dat"), now);
    // edit_12 is empty and is expected to be removed. keep_me is empty too, but it does not start
    // with edit_, so it must stay.
    ASSERT_TRUE (folder.getChildFile ("edit_12").createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("keep_me").createDirectory().wasOk());

    temp.cleanUp();
    EXPECT_FALSE (ancient.exists()) << "older than 60 days";
    // 1202 candidates: the old freeze file and then the oldest clips go while more than 1000 are left.
    EXPECT_EQ (countStartingWith (folder, "clip_"), 999);
    // Worked count: 1202 minus the freeze file leaves 1201, and removing clip_0 through clip_200
    // (201 files) leaves 1000. Of those, 999 are clips and one is edit_13/anything.dat, so
    // clip_200 is the last to go.
    EXPECT_FALSE (folder.getChildFile ("clip_200.wav").exists());
    EXPECT_TRUE (folder.getChildFile ("clip_201.wav").exists());
    EXPECT_TRUE (inEdit.existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("edit_12").exists());
    EXPECT_TRUE (folder.getChildFile ("edit_13").isDirectory());
    EXPECT_TRUE (folder.getChildFile ("keep_me").isDirectory());
}

// The temp folder is set through a link while the link leads to a plain scratch folder, and the
// link is then made to lead to Documents. cleanUp must judge the folder again at clean-up time and
// delete nothing.
TEST (TemporaryFolderGuard, AFolderThatLeadsToASystemFolderIsNeverCleaned)
{
    ASSERT_TRUE (documents().createDirectory().wasOk());
    // A temp_ file in Documents is the kind of file a clean-up run there would delete.
    const auto precious = makeFile (documents().getChildFile ("temp_precious.txt"), juce::Time::getCurrentTime());
    const auto scratch = makeTempFolder ("scratch");
    const auto link = scratch.getParentDirectory().getChildFile ("temp-link");
    ASSERT_TRUE (scratch.createSymbolicLink (link, true));
    Engine engine ("VESK", Engine::Devices::none);
    auto& temp = engine.getTemporaryFileManager();
    // At this point the link leads to the scratch folder, so the setting is accepted.
    ASSERT_TRUE (temp.setTempDirectory (link));

    // The link now leads to Documents.
    ASSERT_TRUE (link.deleteFile());
    ASSERT_TRUE (documents().createSymbolicLink (link, true));
    const LogCapture log;
    temp.cleanUp();
    EXPECT_TRUE (precious.existsAsFile());
    juce::StringArray expected;
    expected.add ("Cleaning up temp files..");
    // The skip message names the link's own path, not the folder it leads to.
    expected.add ("*** ERROR: Skipping temp cleanup " + dash
                  + " temp directory is a system folder: " + link.getFullPathName());
    EXPECT_EQ (log.lines, expected);
}

// Paths are judged where they really lead: dot segments and symbolic links are resolved first,
// and the engine's preferences folder and those above it are system folders too.
TEST (SystemFolders, DotSegmentsAndLinksAreResolvedFirst)
{
    ASSERT_TRUE (documents().createDirectory().wasOk());
    const auto scratch = makeTempFolder ("resolved");
    // Makes a link called name inside scratch that leads to target. It uses EXPECT rather than
    // ASSERT because gtest's ASSERT macros cannot be used in a lambda that returns a value.
    const auto linkTo = [&scratch] (const juce::File& target, const juce::String& name)
    {
        const auto link = scratch.getChildFile (name);
        EXPECT_TRUE (target.createSymbolicLink (link, true)) << name;
        return link;
    };
    const auto prefs = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VESK");
    const auto engineDefault = prefs.getChildFile ("Temporary");
    ASSERT_TRUE (prefs.createDirectory().wasOk()); // as the engine's settings make it
    // Appends raw text to the path so that dot segments stay in it literally, instead of being
    // resolved by getChildFile before the check sees them.
    const auto path = [] (const juce::File& folder, const char* more)
    { return juce::File (folder.getFullPathName() + more); };
    ASSERT_TRUE (scratch.getChildFile ("real").createDirectory().wasOk());
    const auto loop = scratch.getChildFile ("loop");
    // The link leads to itself; the second test accepts the case where the link is already there.
    ASSERT_TRUE (loop.createSymbolicLink (loop, true) || loop.isSymbolicLink());

    struct Case
    {
        juce::File folder;
        bool system;
    };
    // Dots or links that reach home, Documents or Music are system folders, while a link to
    // scratch/real, or to its parent scratch, is not. The unresolvable loop counts as a system
    // folder, as do root folders and paths that dot back into them. With the engine's default
    // passed in, prefs and its parent are system folders, but the default and its siblings are
    // not.
    const Case cases[] = {
        {path (home(), "/."), true},
        {path (home(), "/sub/.."), true},
        {path (home(), "/./sub/../."), true},
        {path (documents(), "/../Documents/"), true},
        {path (scratch, "/../.."), true}, // the scratch folder is two below the home folder
        {linkTo (home(), "to-home"), true},
        {path (linkTo (documents(), "to-documents"), "/."), true},
        {path (linkTo (scratch.getChildFile ("real"), "to-real"), "/.."), false}, // the scratch folder
        {linkTo (scratch.getChildFile ("real"), "to-real-again"), false},
        {path (linkTo (home(), "home-again"), "/Music"), true},
        {loop, true}, // cannot be resolved
        {juce::File ("/home"), true},
        {juce::File ("/etc"), true},
        {juce::File ("/var"), true},
        {juce::File ("/opt"), true},
        {juce::File ("/usr"), true},
        {juce::File ("/tmp"), true},
        {juce::File ("/proc"), true},
        {juce::File ("/usr/share/../local"), true},
        {juce::File ("/tmp/../etc/."), true},
        {prefs, true},
        {prefs.getParentDirectory(), true},
        {engineDefault, false},
        {prefs.getChildFile ("Scratch"), false},
    };
    // Passing engineDefault is what makes prefs and the folders above it count as system folders.
    for (const auto& c : cases)
        EXPECT_EQ (isSystemFolder (c.folder, engineDefault), c.system) << c.folder.getFullPathName();
    EXPECT_FALSE (isSystemFolder (prefs)) << "without the engine's default the preferences folder is the user's";
}

// A setting that leads to a user's folder by dots or a link is refused, and the clean-up at
// shutdown deletes none of the user's files that look like working files.
TEST (TemporaryFolderGuard, DotsAndLinksNeverLeadTheCleanUpIntoTheUsersFolders)
{
    // Working-file names that are 90 days old are placed in home, Documents and Music. Each
    // setting reaches one of those folders by dots, a link or a relative path and must be refused
    // at start-up. After every engine shuts down, all nine files must still exist.
    ASSERT_TRUE (documents().createDirectory().wasOk());
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    ASSERT_TRUE (music.createDirectory().wasOk());
    const auto scratch = makeTempFolder ("links");
    const auto homeLink = scratch.getChildFile ("home-link");
    ASSERT_TRUE (home().createSymbolicLink (homeLink, true));
    const auto prefs = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VESK");
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::days (90);
    juce::Array<juce::File> precious;
    for (const auto& folder : {home(), documents(), music})
        for (auto* name : {"temp_draft.txt", "clip_take.wav", "render_mix.wav"})
            precious.add (makeFile (folder.getChildFile (name), old));

    // Relative settings resolve against the preferences folder, so ".." and "../.." reach its
    // parent and grandparent, and "." reaches the preferences folder itself.
    const juce::String settings[] = {home().getFullPathName() + "/.",
                                     home().getFullPathName() + "/sub/..",
                                     homeLink.getFullPathName(),
                                     homeLink.getFullPathName() + "/Music/../Documents",
                                     music.getFullPathName() + "/./",
                                     "..",
                                     "../..",
                                     "."};
    for (const auto& setting : settings)
    {
        {
            Engine first ("VESK", Engine::Devices::none);
            first.getPropertyStorage().setProperty ("tempDirectory", setting);
        }
        {
            const LogCapture log;
            Engine engine ("VESK", Engine::Devices::none);
            EXPECT_EQ (engine.getTemporaryFileManager().getTempDirectory(), prefs.getChildFile ("Temporary"))
                << setting;
            EXPECT_FALSE (engine.getPropertyStorage().hasProperty ("tempDirectory")) << setting;
            // Only the start of the first line is compared; later lines are not checked.
            EXPECT_TRUE (log.lines[0].startsWith ("*** ERROR: Temp directory resolved to a system folder: "))
                << setting;
        } // the engine cleans up as it goes
        // These checks run after the engine's block has closed, so its shutdown clean-up has
        // already run.
        for (const auto& file : precious)
            EXPECT_TRUE (file.existsAsFile()) << setting << ": " << file.getFullPathName();
    }
}
