#include "DocumentFixtures.h"
#include "document/DocumentJson.h"
#include "document/ProjectFile.h"
#include "support/TestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk
{
namespace
{
juce::String entryText (const juce::File& file, const juce::String& name)
{
    juce::ZipFile zip (file);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName (name)));
    return in != nullptr ? in->readEntireStreamAsString() : juce::String();
}

juce::StringArray entryNames (const juce::File& file)
{
    juce::ZipFile zip (file);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);
    return names;
}

TEST (ProjectFile, RoundTripKeepsEveryField)
{
    const auto folder = test::makeTempFolder ("roundtrip");
    const auto file = folder.getChildFile ("Song.vesk");
    const auto original = test::fullDocument();
    juce::String error;
    ASSERT_TRUE (saveProject (original, file, error)) << error;
    EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
    EXPECT_EQ (entryNames (file).joinIntoString (","),
               "project.json,plugin-state/plg_1_6.bin,plugin-state/plg_1_6.engine.xml");

    Document loaded;
    ASSERT_TRUE (loadProject (file, loaded, error)) << error;
    EXPECT_EQ (test::comparableJson (loaded), test::comparableJson (original));
    EXPECT_EQ (loaded.revision, 0);
    const auto& slot = loaded.tracks[1].plugins[0];
    EXPECT_EQ (slot.state, original.tracks[1].plugins[0].state);
    EXPECT_TRUE (slot.engineState.isEquivalentTo (original.tracks[1].plugins[0].engineState));

    const auto text = entryText (file, "project.json");
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));
    EXPECT_TRUE (text.contains ("\"frames\": 5000000000")) << text;
    EXPECT_TRUE (text.contains ("\"when\": 3000000000000"));
    const auto xml = entryText (file, "plugin-state/plg_1_6.engine.xml");
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << xml;

    // Keys and their order, object by object.
    const auto json = juce::JSON::parse (text);
    const auto& kit = json["tracks"][0];
    const auto& clip = json["tracks"][1]["clips"][0];
    const std::pair<juce::var, const char*> objects[] = {
        {json, "formatVersion,meta,timebase,tracks,sources"},
        {json["meta"], "name,modified,createdBy"},
        {json["timebase"], "tempoMap,timeSignature"},
        {json["timebase"]["tempoMap"][0], "beat,bpm"},
        {json["timebase"]["timeSignature"][0], "beat,num,den"},
        {kit, "id,name,kind,instrument,preset,colour,hue,mute,solo,recordArm,volumeDb,pan,automation,pads,clips,"
              "plugins"},
        {kit["automation"][0], "target,points"},
        {kit["automation"][0]["points"][0], "beat,value"},
        {kit["pads"][0], "index,name,sourceId,key,gainDb,note"},
        {kit["clips"][0], "id,name,sourceId,start,length,offset,gain,fadeIn,fadeOut,gainDb,reversed,normalized,"
                          "normalizeGainDb,isMidi,notes,provenance"},
        {kit["clips"][1]["notes"][0], "pitch,start,length,velocity"},
        {kit["clips"][1]["provenance"][0], "action,detail,when"},
        {clip, "id,name,sourceId,start,length,offset,gain,fadeIn,fadeOut,gainDb,reversed,normalized,normalizeGainDb,"
               "isMidi,provenance"},
        {json["tracks"][1]["plugins"][0], "id,format,identifier,bypassed,stateRef,engineStateRef"},
        {json["sources"][0], "id,path,sampleRate,frames,channels,hash"},
    };
    for (const auto& [object, keys] : objects)
        EXPECT_EQ (test::keysOf (object).joinIntoString (","), keys);
    EXPECT_EQ ((int) kit["pads"][0]["note"], 39);
    EXPECT_EQ (kit["clips"][0]["notes"].size(), 0);
    EXPECT_EQ (json["tracks"][1]["plugins"][0]["stateRef"].toString(), "plugin-state/plg_1_6.bin");
    EXPECT_EQ (json["tracks"][1]["plugins"][0]["engineStateRef"].toString(), "plugin-state/plg_1_6.engine.xml");
}

TEST (ProjectFile, SlotsWithoutStateGiveOnlyTheJsonEntry)
{
    const auto file = test::makeTempFolder ("plain").getChildFile ("Plain.vesk");
    Document document;
    document.addTrack ("A", "audio").plugins.push_back ({});
    juce::String error;
    ASSERT_TRUE (saveProject (document, file, error)) << error;
    EXPECT_EQ (entryNames (file).joinIntoString (","), "project.json");
}

const juce::String version1 = R"({"formatVersion": 1, "tracks": [{"plugins": [{"id": "plg_1"}]}]})";

TEST (ProjectFile, LoadErrors)
{
    const auto folder = test::makeTempFolder ("errors");
    const auto plainText = folder.getChildFile ("text.vesk");
    plainText.replaceWithText ("just some text");
    const auto nested = juce::String::repeatedString ("[", 100000);

    const std::pair<juce::File, const char*> cases[] = {
        {folder.getChildFile ("missing.vesk"), "empty or unreadable .vesk container"},
        {plainText, "empty or unreadable .vesk container"},
        {folder, "empty or unreadable .vesk container"},
        {test::ZipBytes().writeTo (folder.getChildFile ("empty.vesk")), "empty or unreadable .vesk container"},
        {test::ZipBytes().add ("Project.json", "{}").add ("a.txt", "x").writeTo (folder.getChildFile ("case.vesk")),
         "no project.json in container"},
        {test::ZipBytes().add ("project.json", "not json").writeTo (folder.getChildFile ("bad.vesk")),
         "project.json is not an object"},
        {test::ZipBytes().add ("project.json", "[1]").writeTo (folder.getChildFile ("array.vesk")),
         "project.json is not an object"},
        {test::ZipBytes().add ("project.json", "{}").writeTo (folder.getChildFile ("noversion.vesk")),
         "no formatVersion in project.json (not a VESK project?)"},
        {test::ZipBytes().add ("project.json", R"({"formatVersion": 2})").writeTo (folder.getChildFile ("new.vesk")),
         "this project was saved by a newer version of VESK (project format 2, this build writes 1). Update VESK to "
         "open it. The file has not been modified."},
        {test::ZipBytes().add ("project.json", nested).writeTo (folder.getChildFile ("deep.vesk")),
         "project.json is nested too deeply"},
        {test::ZipBytes()
             .addWithDeclaredSize ("project.json", version1, (juce::uint32) maxProjectEntryBytes + 1)
             .writeTo (folder.getChildFile ("huge.vesk")),
         "container entry too large: project.json"},
        {test::ZipBytes()
             .addWithDeclaredSize ("project.json", version1, (juce::uint32) version1.length() + 1)
             .writeTo (folder.getChildFile ("short.vesk")),
         "cannot read project.json"},
        {test::ZipBytes()
             .add ("project.json", version1)
             .addWithDeclaredSize ("plugin-state/plg_1.bin", "x", 0xffffffffu)
             .writeTo (folder.getChildFile ("hugestate.vesk")),
         "container entry too large: plugin-state/plg_1.bin"},
    };
    for (const auto& [file, expectedError] : cases)
    {
        Document document;
        juce::String error;
        EXPECT_FALSE (loadProject (file, document, error)) << file.getFileName();
        EXPECT_EQ (error, expectedError) << file.getFileName();
    }
}

// Plug-in entries that are missing or do not parse leave the slot without state; the project opens.
TEST (ProjectFile, PluginEntriesThatCannotBeUsed)
{
    const auto folder = test::makeTempFolder ("plugins");
    const auto root = R"({"formatVersion": 1, "tracks": [{"plugins": [{"id": "a"}, {"id": "b"}, {"id": "c"},
        {"id": "d"}, {"id": "e"}]}]})";
    const auto deep = juce::String::repeatedString ("<x>", 100000) + juce::String::repeatedString ("</x>", 100000);
    const auto entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE p [<!ENTITY a \"&a;\">]>\n<p v=\"&a;\"/>";
    const auto file = test::ZipBytes()
                          .add ("project.json", root)
                          .add ("plugin-state/a.bin", "bytes")
                          .add ("plugin-state/a.engine.xml", "<P gain=\"1\"><C/></P>")
                          .add ("plugin-state/b.engine.xml", "this is not XML")
                          .add ("plugin-state/c.engine.xml", deep)
                          .add ("plugin-state/d.engine.xml", entities)
                          .add ("plugin-state/E.bin", "wrong case")
                          .addWithDeclaredSize ("plugin-state/e.bin", "cut short", 100)
                          .writeTo (folder.getChildFile ("p.vesk"));
    Document document;
    juce::String error;
    ASSERT_TRUE (loadProject (file, document, error)) << error;
    const auto& slots = document.tracks[0].plugins;
    EXPECT_EQ (slots[0].state.toString(), "bytes");
    EXPECT_EQ (slots[0].engineState.getType().toString(), "P");
    EXPECT_EQ (slots[0].engineState.getNumChildren(), 1);
    for (size_t i = 1; i < 5; ++i)
    {
        EXPECT_EQ (slots[i].state.getSize(), 0u) << i;
        EXPECT_FALSE (slots[i].engineState.isValid()) << i;
    }
}

// Names from the page or the file system come back as they went in; a lone surrogate, which no
// UTF-8 text can hold, comes back as U+FFFD.
TEST (ProjectFile, NamesSurviveSaveAndOpen)
{
    const auto folder = test::makeTempFolder ("names");
    const auto lone = juce::String::charToString ((juce::juce_wchar) 0xD800);
    const struct
    {
        juce::String name;
        juce::String opened;
    } cases[] = {
        {juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x98\x80"),
         juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x98\x80")},
        {"quote \" back\\slash / line\nfeed\ttab", "quote \" back\\slash / line\nfeed\ttab"},
        {"bell" + juce::String::charToString (7), "bell" + juce::String::charToString (7)},
        {"B" + lone, juce::String::fromUTF8 ("B\xef\xbf\xbd")},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile ("n" + juce::String (index++) + ".vesk");
        Document document;
        document.name = c.name;
        document.addTrack (c.name, "audio");
        juce::String error;
        ASSERT_TRUE (saveProject (document, file, error)) << error;
        const auto text = entryText (file, "project.json");
        EXPECT_TRUE (text.containsOnly (juce::String::fromUTF8 ("\r\n") + "\t !\"#$%&'()*+,-./0123456789:;<=>?@"
                                        + "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"))
            << "written as ASCII";

        Document opened;
        ASSERT_TRUE (loadProject (file, opened, error)) << error;
        EXPECT_EQ (opened.name, c.opened);
        ASSERT_EQ (opened.tracks.size(), 1u);
        EXPECT_EQ (opened.tracks[0].name, c.opened);
    }
}

TEST (ProjectFile, SaveCreatesAndReplacesTheTarget)
{
    const auto folder = test::makeTempFolder ("replace");
    const auto target = folder.getChildFile ("Song.vesk");
    juce::String error;
    Document first;
    first.name = "first";
    ASSERT_TRUE (saveProject (first, target, error)) << error;
    Document second;
    second.name = "second";
    ASSERT_TRUE (saveProject (second, target, error)) << error;

    Document loaded;
    ASSERT_TRUE (loadProject (target, loaded, error));
    EXPECT_EQ (loaded.name, "second");
    EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
}

TEST (ProjectFile, SaveFailuresLeaveTheTargetAndNoTemporaryFile)
{
    const auto folder = test::makeTempFolder ("fail");
    juce::String error;

    // The target's folder does not exist: the temporary file cannot be opened.
    EXPECT_FALSE (saveProject (Document(), folder.getChildFile ("gone/Song.vesk"), error));
    EXPECT_EQ (error, "cannot open temporary file No such file or directory");

    // The target is a folder with content: the move fails.
    const auto target = folder.getChildFile ("Song.vesk");
    target.getChildFile ("inside").create();
    EXPECT_FALSE (saveProject (Document(), target, error));
    EXPECT_EQ (error, "could not move the completed file into place");
    EXPECT_TRUE (target.getChildFile ("inside").existsAsFile());
    EXPECT_EQ (test::filesIn (folder).size(), 0);
}

// Outcome of one save in a child process whose file-size limit makes writes fail.
struct LimitedSave
{
    bool ok = false;
    juce::int64 archiveSize = 0; // size of the same save without a limit, made just before
    juce::String error;
};

// limitFromSize turns the unlimited archive's size into the limit for the save under test.
LimitedSave saveInChild (const Document& document, const juce::File& target,
                         const std::function<rlim_t (juce::int64)>& limitFromSize)
{
    int channel[2];
    if (::pipe (channel) != 0)
        return {};
    const auto pid = ::fork();
    if (pid == 0)
    {
        ::close (channel[0]);
        juce::String error;
        const auto scratch = target.getSiblingFile ("scratch").getChildFile (target.getFileName());
        scratch.getParentDirectory().createDirectory();
        const bool measured = saveProject (document, scratch, error);
        const auto size = scratch.getSize();
        scratch.getParentDirectory().deleteRecursively();

        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit{limitFromSize (size), RLIM_INFINITY};
        const bool ok = measured && ::setrlimit (RLIMIT_FSIZE, &limit) == 0 && saveProject (document, target, error);
        const auto report = juce::String (ok ? 1 : 0) + "\n" + juce::String (size) + "\n" + error;
        [[maybe_unused]] const auto written = ::write (channel[1], report.toRawUTF8(), report.getNumBytesAsUTF8());
        ::_exit (0);
    }
    ::close (channel[1]);
    juce::MemoryOutputStream received;
    char buffer[512];
    for (ssize_t got; (got = ::read (channel[0], buffer, sizeof (buffer))) > 0;)
        received.write (buffer, (size_t) got);
    ::close (channel[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);

    const auto lines = juce::StringArray::fromLines (received.toString());
    return {lines[0] == "1", lines[1].getLargeIntValue(), lines[2]};
}

TEST (ProjectFile, SafeSaveUnderWriteFailures)
{
    const auto folder = test::makeTempFolder ("limits");
    const auto target = folder.getChildFile ("Song.vesk");
    auto document = test::fullDocument();
    juce::Random random (42);
    juce::MemoryBlock noise (100000);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    document.tracks[1].plugins[0].state = noise; // spans several 16 KiB buffers

    juce::String error;
    Document old;
    old.name = "old";
    ASSERT_TRUE (saveProject (old, target, error));
    juce::MemoryBlock oldBytes;
    target.loadFileAsData (oldBytes);

    struct Case
    {
        const char* name;
        std::function<rlim_t (juce::int64)> limit;
    };
    const Case cases[] = {
        {"nothing may be written", [] (juce::int64) { return (rlim_t) 0; }},
        {"part of one buffer", [] (juce::int64) { return (rlim_t) 100; }},
        {"one buffer", [] (juce::int64) { return (rlim_t) 16384; }},
        {"half", [] (juce::int64 size) { return (rlim_t) size / 2; }},
        {"all but the directory's end", [] (juce::int64 size) { return (rlim_t) size - 22; }},
        {"one byte short", [] (juce::int64 size) { return (rlim_t) size - 1; }},
    };
    for (const auto& c : cases)
    {
        // The archive's size can vary by a byte between saves (its write time is compressed), so a
        // case that happened to fit is tried again.
        LimitedSave result;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            target.replaceWithData (oldBytes.getData(), oldBytes.getSize());
            result = saveInChild (document, target, c.limit);
            if (! result.ok)
                break;
        }
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (result.ok);
        EXPECT_GT (result.archiveSize, 100000);
        EXPECT_TRUE (result.error.startsWith ("zip write failed")) << result.error;
        juce::MemoryBlock now;
        target.loadFileAsData (now);
        EXPECT_EQ (now, oldBytes);
        EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
    }

    const auto roomy = saveInChild (document, target, [] (juce::int64 size) { return (rlim_t) size + 4096; });
    EXPECT_TRUE (roomy.ok) << roomy.error;
    Document loaded;
    ASSERT_TRUE (loadProject (target, loaded, error)) << error;
    EXPECT_EQ (loaded.tracks[1].plugins[0].state, noise);
    EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
}
} // namespace
} // namespace vesk
