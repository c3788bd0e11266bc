/*
 * Covers VST3 plug-in support in the engine host: splitting path lists, and scanning the default
 * folders, an environment variable and a paths file. It also checks surviving a scanner crash and
 * keeping the known list in a cache that later hosts restore. writeCache builds that cache from
 * bundles under /usr/lib/vst3, so a host constructed afterwards knows those plug-ins without
 * scanning. PluginHostingTest runs a host on the Null device: tests add a plug-in slot to the
 * document, rebuild through applyDocument, and call settle before reading parameters or capturing
 * state.
 */
#include "EngineTestSupport.h"
#include "audio/ExternalPlugin.h"
#include "engine/PluginFiles.h"
#include "support/NullDeviceWaits.h"

#include <cstdlib>

namespace vesk
{
namespace
{
using test::countLinesStartingWith;
using test::makeTempFolder;
using test::TraceCapture;

// A folder named at build time through VESK_CRASHING_VST3_FOLDER; it holds Crashing.vst3, which
// the scan test expects to end up blacklisted.
const juce::File crashingFolder (VESK_CRASHING_VST3_FOLDER);

// Asks JUCE's VST3 format for the types in the bundle of that name under /usr/lib/vst3 and keeps
// the first. A missing bundle yields a default, empty description.
juce::PluginDescription describe (const juce::String& name)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/usr/lib/vst3/" + name + ".vst3");
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// Writes the plug-in cache as a scan would leave it, with these plug-ins in this order.
void writeCache (const juce::StringArray& names)
{
    // Types are added in the order given, which lets the cache test write an order different from
    // name order.
    juce::KnownPluginList list;
    for (auto& name : names)
        list.addType (describe (name));
    // The XML goes straight to the file a host reads its cache from when it is constructed.
    list.createXml()->writeTo (knownPluginsFile());
}

TEST (PluginPathList, SplitsAtSemicolonsOutsideQuotes)
{
    // Quotes keep semicolons inside one entry and are removed. Entries are trimmed outside quotes,
    // and empty ones, including "", are dropped, while spaces inside quotes survive, as " /q "
    // shows. Blank text gives an empty list.
    const std::vector<std::pair<juce::String, juce::StringArray>> cases = {
        {"/a/vst;/b/more", {"/a/vst", "/b/more"}},
        {"\"/my;plugs\";/x", {"/my;plugs", "/x"}},
        {"  /a  ; ;\"\"; \" /q \"", {"/a", " /q "}},
        {"   ", {}},
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ (splitPluginPathList (text), expected) << text;
}

TEST (EnginePluginScan, ExtraFoldersFileKeepsTrimmedNonEmptyLines)
{
    EngineHost host (Engine::Devices::none);
    // With no paths file, the list is empty.
    EXPECT_TRUE (host.readExtraPluginFolders().isEmpty());
    // Lines are trimmed, CR and blank lines are dropped, and a relative path is kept as written.
    pluginPathsFile().replaceWithText ("  /opt/vst3  \r\n\r\n   \nrelative/dir\n");
    EXPECT_EQ (host.readExtraPluginFolders(), juce::StringArray ("/opt/vst3", "relative/dir"));
}

// A scan over the default folders, VESK_VST3_PATH (the crashing bundle's folder) and the paths file
// (a folder holding a copy of one bundle): the crash is survived and blacklisted, and the cache a
// new engine host restores holds what was found.
TEST (EnginePluginScan, ScansEveryFolderSurvivesACrashAndCachesTheList)
{
    const auto extra = makeTempFolder ("extra");
    // A second copy of one default bundle goes into the extra folder, so that plug-in should be
    // listed twice.
    ASSERT_TRUE (juce::File ("/usr/lib/vst3/ZamDelay.vst3").copyDirectoryTo (extra.getChildFile ("ZamDelay.vst3")));
    // The padded path checks trimming; relative/dir, and relative/junk in the variable, add
    // entries that hold no bundle.
    pluginPathsFile().replaceWithText (" " + extra.getFullPathName() + " \nrelative/dir\n");
    const auto variable = crashingFolder.getFullPathName() + ";relative/junk";
    ::setenv ("VESK_VST3_PATH", variable.toRawUTF8(), 1);

    juce::StringArray names;
    int known = 0;
    {
        EngineHost host (Engine::Devices::none);
        const TraceCapture capture;
        names = host.scanPlugins();
        known = names.size();
        // Exactly two lines: the variable echoed as read, and one blacklist line for the crashing
        // bundle. The default folders and the paths file add none.
        EXPECT_EQ (capture.lines(),
                   juce::StringArray ("plugin scan: VESK_VST3_PATH added -> " + variable,
                                      "plugin scan: 1 plug-in(s) blacklisted after crashing the scanner"));
        // listKnownPlugins afterwards returns the same names the scan returned.
        EXPECT_EQ (host.listKnownPlugins(), names);
    }
    ::unsetenv ("VESK_VST3_PATH");
    // At least 18 names, counting what is installed under /usr/lib/vst3 on the test machine.
    EXPECT_GE (known, 18);
    EXPECT_TRUE (names.contains ("ZamComp"));
    EXPECT_EQ (std::count (names.begin(), names.end(), "ZamDelay"), 2) << "the default copy and the extra folder's";

    const auto cache = knownPluginsFile().loadFileAsString();
    EXPECT_TRUE (cache.startsWith ("<?xml")) << cache.substring (0, 40);
    // The cache is XML written with CRLF line endings.
    EXPECT_TRUE (cache.contains ("\r\n"));
    // The dead man's file is left blank after a scan that finished.
    EXPECT_TRUE (pluginScanInProgressFile().loadFileAsString().trim().isEmpty());

    // Capture starts before the host is built, because restoring happens in its constructor.
    const TraceCapture capture;
    EngineHost restored (Engine::Devices::none);
    EXPECT_EQ (capture.lines(),
               juce::StringArray ("plugin cache: restored " + juce::String (known) + " plug-in(s) without scanning"));
    // The blacklist survives in the cache: the restored host lists only the crashing bundle's full
    // path.
    EXPECT_EQ (restored.getEngine().getPluginManager().knownPlugins.getBlacklistedFiles(),
               juce::StringArray (crashingFolder.getChildFile ("Crashing.vst3").getFullPathName()));
}

TEST (EnginePluginScan, ADeadMansFileWithNamesIsReportedAndBlacklisted)
{
    // One pass writes a path with spaces around it, which must be trimmed and reported; the other
    // writes only whitespace, which must report nothing.
    for (auto [content, reported] : {std::pair<const char*, bool>{"  /gone/Bad.vst3 \n", true}, {" \n ", false}})
    {
        // With no cache, the host starts with an empty list, so no restore mixes with the scan.
        knownPluginsFile().deleteFile();
        EngineHost host (Engine::Devices::none);
        // The file is written after the host is built, so only scanPlugins reads it, as if the
        // last run's scan had died on that bundle.
        pluginScanInProgressFile().replaceWithText (content);
        const TraceCapture capture;
        host.scanPlugins();
        const auto lines = capture.lines();
        EXPECT_EQ (lines.contains ("plugin scan: previous scan died on -> /gone/Bad.vst3 (it will be blacklisted)"),
                   reported);
        EXPECT_EQ (countLinesStartingWith (lines, "plugin scan: previous scan died"), reported ? 1 : 0);
        // The vanished bundle is blacklisted even though it no longer exists.
        EXPECT_EQ (lines.contains ("plugin scan: 1 plug-in(s) blacklisted after crashing the scanner"), reported);
        EXPECT_TRUE (pluginScanInProgressFile().loadFileAsString().isEmpty()) << "a clean scan leaves it empty";

        const TraceCapture next;
        // The first scan cleared the file, so a second one has nothing to report.
        host.scanPlugins();
        EXPECT_EQ (countLinesStartingWith (next.lines(), "plugin scan: previous scan died"), 0)
            << "a vanished bundle is reported once";
    }
}

TEST (EnginePluginCache, EmptyOrDamagedCacheRestoresNothing)
{
    // A well-formed but empty list is restored and traced with a count of 0. Text that is not XML
    // restores nothing and traces no restore line. Either way the host knows no plug-ins.
    for (auto [content, line] :
         {std::pair<const char*, bool>{"<?xml version=\"1.0\"?><KNOWNPLUGINS/>", true}, {"not xml at all", false}})
    {
        knownPluginsFile().replaceWithText (content);
        const TraceCapture capture;
        EngineHost host (Engine::Devices::none);
        EXPECT_EQ (capture.lines().contains ("plugin cache: restored 0 plug-in(s) without scanning"), line);
        EXPECT_EQ (host.listKnownPlugins().size(), 0);
    }
}

// An exact name wins over a partial one, partial names take the first in the order of name, and
// that order survives every restore of the cache (the list would reverse itself at each one).
TEST (EnginePluginCache, ANameResolvesTheSameWayInEveryRun)
{
    // Written out of name order; every host lists the names sorted, so lookup does not depend on
    // file order.
    writeCache ({"ZamCompX2", "ZamComp", "ZamDelay"});
    // Matching ignores case. An exact name wins: "zamcomp" picks the bare name even though the X2
    // name contains it. A partial name takes the first match in name order: "comp" matches both
    // and gets the one that sorts first.
    const std::vector<std::pair<juce::String, juce::String>> cases = {
        {"ZamComp", "ZamComp"}, {"zamcomp", "ZamComp"},     {"comp", "ZamComp"},
        {"X2", "ZamCompX2"},    {"zamcompx2", "ZamCompX2"}, {"DELAY", "ZamDelay"},
    };
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run));
        EngineHost host (Engine::Devices::none);
        EXPECT_EQ (host.listKnownPlugins(), juce::StringArray ("ZamComp", "ZamCompX2", "ZamDelay"));
        for (auto& [name, expected] : cases)
        {
            // A successful lookup must leave the error string as it was.
            juce::String error = "untouched";
            const auto plugin = host.createPluginByIdentifier (name, error);
            ASSERT_NE (plugin, nullptr) << name;
            EXPECT_EQ (plugin->getName(), expected) << name;
            EXPECT_EQ (error, "untouched");
        }
        // An empty name and an unknown one both fail with "plugin not found: " followed by the
        // name, which adds nothing for the empty one.
        for (auto name : {juce::String(), juce::String ("Reverb of Doom")})
        {
            juce::String error;
            EXPECT_EQ (host.createPluginByIdentifier (name, error), nullptr);
            EXPECT_EQ (error, "plugin not found: " + name);
        }
        // Saving each run makes the next host restore a cache this host wrote, which is where the
        // order could flip.
        host.savePluginCache(); // as the scan of a run leaves it for the next
    }
}

TEST (EnginePluginCache, ANameWantedWhileNothingIsKnownScansFirst)
{
    EngineHost host (Engine::Devices::none);
    // The list starts empty, so asking for a name makes the host scan first, and the scan also
    // writes the cache file.
    ASSERT_TRUE (host.listKnownPlugins().isEmpty());
    juce::String error;
    const auto plugin = host.createPluginByIdentifier ("ZamTube", error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->getName(), "ZamTube");
    EXPECT_TRUE (knownPluginsFile().existsAsFile());
}

// A host on the Null device whose list knows ZamComp and ZamDelay, and a document with the ramp
// region on track A. A plug-in's saved state follows a parameter once the plug-in has processed
// audio, which the running device sees to.
class PluginHostingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cache is written before the host is built, so the host restores both plug-ins from
        // it instead of scanning.
        writeCache ({"ZamComp", "ZamDelay"});
        host = std::make_unique<EngineHost> (Engine::Devices::nullDevice);
        folder = makeTempFolder ("hosting");
        document = test::oneRegionDocument (test::writeRampSource (folder.getChildFile ("ramp.wav")), 0.0, 4.0);
    }

    // at() throws std::out_of_range when the slot does not exist, so indexing past the slots fails
    // the test.
    PluginSlot& slot (int index = 0) { return document.tracks[0].plugins.at ((size_t) index); }

    // Adds a plug-in to track A and rebuilds; the slot's id.
    juce::String addAndApply (const juce::String& name)
    {
        // A failed add is recorded without stopping the test. The id returned is that of the last
        // slot, the one just added.
        EXPECT_TRUE (host->addVst3Plugin (document, "trk_a", name));
        host->applyDocument (document);
        settle();
        return document.tracks[0].plugins.back().id;
    }

    // Lets the playback graph take the last rebuild and the plug-ins process a few blocks.
    void settle()
    {
        // Messages are dispatched before pumping so the rebuild reaches the playback graph, and
        // again afterwards so anything posted during the eight blocks is handled.
        test::dispatchPending();
        ASSERT_TRUE (test::pumpUntilBlocks (host->getEngine().getDeviceManager().getNullDevice(), 8));
        test::dispatchPending();
    }

    // A linear search by displayed parameter name, returning -1 when no parameter carries it.
    static int indexOf (Plugin& plugin, const juce::String& name)
    {
        for (int i = 0; i < plugin.getNumAutomatableParameters(); ++i)
            if (plugin.getAutomatableParameter (i)->getParameterName() == name)
                return i;
        return -1;
    }

    std::unique_ptr<EngineHost> host;
    juce::File folder;
    Document document;
};

TEST_F (PluginHostingTest, AddingStoresTheAskedNameAndTheFirstStateInANewSlot)
{
    // Failed adds, for an unknown track or an unresolvable name, must leave the revision and the
    // slots untouched.
    const auto revision = document.revision;
    EXPECT_FALSE (host->addVst3Plugin (document, "trk_none", "ZamComp"));
    EXPECT_FALSE (host->addVst3Plugin (document, "trk_a", "Nothing Like It"));
    EXPECT_EQ (document.revision, revision);
    EXPECT_TRUE (document.tracks[0].plugins.empty());

    // A successful add bumps the revision by exactly one. It stores the name as asked ("comp"),
    // not the resolved name, together with the plug-in's first state and an engine state tree.
    ASSERT_TRUE (host->addVst3Plugin (document, "trk_a", "comp"));
    EXPECT_EQ (document.revision, revision + 1);
    ASSERT_EQ (document.tracks[0].plugins.size(), 1u);
    EXPECT_TRUE (slot().id.startsWith ("plg_"));
    EXPECT_EQ (slot().format, "vst3");
    EXPECT_EQ (slot().identifier, "comp");
    EXPECT_FALSE (slot().bypassed);
    EXPECT_GT (slot().state.getSize(), 0u);
    EXPECT_TRUE (slot().engineState.isValid());
    EXPECT_EQ (host->findLivePlugin (slot().id), nullptr) << "live only after the rebuild";

    host->applyDocument (document);
    auto* live = host->findLivePlugin (slot().id);
    ASSERT_NE (live, nullptr);
    EXPECT_EQ (live->getName(), "ZamComp");
    // After the rebuild, the plug-in resolved from "comp" sits first in trk_a's list.
    EXPECT_EQ (host->findTrack ("trk_a")->getPluginList().indexOf (live), 0);
}

TEST_F (PluginHostingTest, ParameterReplyListsEveryAutomatableParameter)
{
    const auto id = addAndApply ("ZamComp");
    const auto reply = host->pluginParamsJson (id);
    // The reply's keys come in a fixed order: ok, name, params, vendor, hasEditor.
    EXPECT_EQ (test::keysOf (reply), juce::StringArray ("ok", "name", "params", "vendor", "hasEditor"));
    EXPECT_EQ (reply["name"].toString(), "ZamComp");
    EXPECT_EQ (reply["vendor"].toString(), "Damien Zammit");
    auto* live = host->findLivePlugin (id);
    const auto* params = reply["params"].getArray();
    ASSERT_NE (params, nullptr);
    // One entry per automatable parameter, each with index, name, value and text. Entry 1 carries
    // index 1 and the live parameter's name.
    ASSERT_EQ (params->size(), live->getNumAutomatableParameters());
    const auto& first = params->getReference (1);
    EXPECT_EQ (test::keysOf (first), juce::StringArray ("index", "name", "value", "text"));
    EXPECT_EQ ((int) first["index"], 1);
    EXPECT_EQ (first["name"].toString(), live->getAutomatableParameter (1)->getParameterName());

    // An unknown slot id gives only ok false and an error.
    const auto missing = host->pluginParamsJson ("plg_none");
    EXPECT_EQ (juce::JSON::toString (missing, true), R"({"ok": false, "error": "no such plug-in"})");
}

TEST_F (PluginHostingTest, SettingAParameterClampsToItsRange)
{
    const auto id = addAndApply ("ZamComp");
    auto* live = host->findLivePlugin (id);
    // Looked up by name, so the test does not depend on the parameter's position.
    const auto attack = indexOf (*live, "Attack");
    ASSERT_GE (attack, 0);
    // Values are clamped to 0..1: 1.7 becomes 1, -0.2 becomes 0, and 0.5 passes unchanged. The
    // call still succeeds when it clamps, and the JSON reply shows the clamped value.
    for (auto [value, expected] : {std::pair{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.5f, 0.5f}})
    {
        ASSERT_TRUE (host->setPluginParam (id, attack, value));
        EXPECT_NEAR (live->getAutomatableParameter (attack)->getCurrentValue(), expected, 1.0e-3) << value;
        const auto reply = host->pluginParamsJson (id);
        EXPECT_NEAR ((float) reply["params"][attack]["value"], expected, 1.0e-3);
    }
    // An index below 0 or equal to the parameter count is refused, as is an unknown slot id.
    EXPECT_FALSE (host->setPluginParam (id, -1, 0.5f));
    EXPECT_FALSE (host->setPluginParam (id, live->getNumAutomatableParameters(), 0.5f));
    EXPECT_FALSE (host->setPluginParam ("plg_none", 0, 0.5f));
}

// The live plug-in outlives rebuilds, so a parameter set on it stays; a document whose state for
// the slot differs (a project opened, a history step) brings its state in.
TEST_F (PluginHostingTest, LivePlugInsSurviveRebuildsUntilTheDocumentStateDiffers)
{
    const auto id = addAndApply ("ZamComp");
    const auto saved = document;
    auto* live = host->findLivePlugin (id);
    const auto attack = indexOf (*live, "Attack");
    // Settling lets the plug-in process audio, so its state reflects 0.8 before anything is
    // captured.
    ASSERT_TRUE (host->setPluginParam (id, attack, 0.8f));
    settle();

    // Bypassing only disables the live instance: the same object stays and keeps its parameter
    // value.
    slot().bypassed = true;
    host->applyDocument (document);
    EXPECT_EQ (host->findLivePlugin (id), live);
    EXPECT_FALSE (live->isEnabled());
    EXPECT_NEAR (live->getAutomatableParameter (attack)->getCurrentValue(), 0.8f, 1.0e-3);

    const auto revision = document.revision;
    // Capturing writes each live plug-in's state into its slot without bumping the revision, and
    // leaves the bypass flag as the document has it.
    host->capturePluginStates (document);
    EXPECT_EQ (document.revision, revision);
    EXPECT_TRUE (slot().bypassed);
    EXPECT_NE (slot().state, saved.tracks[0].plugins[0].state);
    slot().bypassed = false;
    host->applyDocument (document);
    EXPECT_TRUE (live->isEnabled());
    host->capturePluginStates (document);
    EXPECT_FALSE (slot().bypassed);

    // The saved copy's state differs from the live one, so the same instance reloads it and Attack
    // falls back from 0.8.
    host->applyDocument (saved);
    EXPECT_EQ (host->findLivePlugin (id), live);
    EXPECT_LT (live->getAutomatableParameter (attack)->getCurrentValue(), 0.7f) << "the saved state is back";

    auto removed = saved;
    removed.tracks[0].plugins.clear();
    // A document without the slot removes the live plug-in and leaves trk_a's list empty.
    host->applyDocument (removed);
    EXPECT_EQ (host->findLivePlugin (id), nullptr);
    EXPECT_EQ (host->findTrack ("trk_a")->getPluginList().size(), 0);
}

TEST_F (PluginHostingTest, ASlotRestoresFromItsStateWhereverItComesFrom)
{
    const auto id = addAndApply ("ZamComp");
    auto* first = host->findLivePlugin (id);
    const auto param = indexOf (*first, "Attack");
    host->setPluginParam (id, param, 0.6f);
    settle();
    // The changed state is captured into the document. The value must differ from the default,
    // otherwise a fresh instance would match it without restoring anything.
    host->capturePluginStates (document);
    const auto wanted = first->getAutomatableParameter (param)->getCurrentValue();
    ASSERT_NE (wanted, first->getAutomatableParameter (param)->getDefaultValue());

    // A second host with no device builds its own instance from the slot. The first pass keeps the
    // engine state tree; the second clears it, so only the plug-in's own saved state remains.
    EngineHost other (Engine::Devices::none);
    auto withoutTree = document;
    withoutTree.tracks[0].plugins[0].engineState = {};
    for (auto* copy : {&document, &withoutTree})
    {
        other.applyDocument (*copy);
        auto* restored = other.findLivePlugin (id);
        ASSERT_NE (restored, nullptr);
        EXPECT_NE (restored, first);
        EXPECT_NEAR (restored->getAutomatableParameter (param)->getCurrentValue(), wanted, 1.0e-3);
        // Applying an empty document clears the host, so the next copy builds a new instance
        // instead of reusing this one.
        other.applyDocument ({});
    }

    auto unknown = document;
    // With the tree cleared and an identifier that matches no known plug-in, the slot yields no
    // live plug-in.
    unknown.tracks[0].plugins[0].engineState = {};
    unknown.tracks[0].plugins[0].identifier = "Nothing Like It";
    other.applyDocument (unknown);
    EXPECT_EQ (other.findLivePlugin (id), nullptr);
}

TEST_F (PluginHostingTest, RendersPassThroughThePlugIn)
{
    // The dry render is taken before any plug-in is added, to serve as the reference.
    host->applyDocument (document);
    const auto dry = test::renderEdit (*host, folder.getChildFile ("dry.wav"));
    const auto id = addAndApply ("ZamComp");
    auto* live = host->findLivePlugin (id);
    // Makeup goes to its top normalized value, so the wet peak must exceed the dry peak by more
    // than half again.
    ASSERT_TRUE (host->setPluginParam (id, indexOf (*live, "Makeup"), 1.0f));
    const auto wet = test::renderEdit (*host, folder.getChildFile ("wet.wav"));
    ASSERT_GT (dry.getNumSamples(), 0);
    ASSERT_EQ (wet.getNumSamples(), dry.getNumSamples());
    EXPECT_GT (wet.getMagnitude (0, 0, wet.getNumSamples()), 1.5f * dry.getMagnitude (0, 0, dry.getNumSamples()));

    // Bypassing must bring the render's peak back to the dry one within 1e-4.
    slot().bypassed = true;
    host->applyDocument (document);
    const auto bypassed = test::renderEdit (*host, folder.getChildFile ("bypassed.wav"));
    EXPECT_NEAR (bypassed.getMagnitude (0, 0, bypassed.getNumSamples()), dry.getMagnitude (0, 0, dry.getNumSamples()),
                 1.0e-4);
}
} // namespace
} // namespace vesk
