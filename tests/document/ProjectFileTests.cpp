/*
 * Tests the .vesk project container from end to end: saveProject writes a zip archive holding
 * project.json and one entry for each stored plug-in state, and loadProject reads such an archive
 * back into a Document. Helpers open the written archives with JUCE's zip reader (entryText,
 * entryNames), and ArchiveBytes edits their raw bytes at ZIP record offsets to damage them in
 * chosen ways. The detail:: overloads take a ProjectLimits, so small caps can drive the size,
 * record and total-read limits, and they can report the slots that were left out. Tests that need
 * write or memory failures fork a child, set an rlimit there and send the outcome back over a
 * pipe. Trace output is captured with test::TraceCapture and filtered by pluginStateLines.
 */
#include "DocumentFixtures.h"
#include "document/DocumentJson.h"
#include "document/ProjectFile.h"
#include "document/ZipWriter.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk
{
namespace
{
// Reads one entry by exact name as text. It gives an empty string when no stream comes back, so a
// missing entry and an empty entry look alike to the caller.
juce::String entryText (const juce::File& file, const juce::String& name)
{
    juce::ZipFile zip (file);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (zip.getIndexOfFileName (name)));
    return in != nullptr ? in->readEntireStreamAsString() : juce::String();
}

// Caps on bytes; the other caps keep their real values.
ProjectLimits byteLimits (juce::int64 entryBytes, juce::int64 totalBytes)
{
    // Starts from a default ProjectLimits, so every cap except the two byte caps keeps the value
    // load and save normally use.
    ProjectLimits limits;
    limits.entryBytes = entryBytes;
    limits.totalBytes = totalBytes;
    return limits;
}

// Lists entry names in central-directory order. Several tests join this list and compare the
// joined text, so the order in which save writes its entries is part of what they check.
juce::StringArray entryNames (const juce::File& file)
{
    juce::ZipFile zip (file);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);
    return names;
}

// An archive's bytes, to damage on purpose. Fields are found as a reader finds them: the end
// record (no comment) gives the central directory, whose records give the local headers.
struct ArchiveBytes
{
    // Loads the whole archive into memory. All offsets below index into this block, and nothing
    // touches the file again until writeTo.
    explicit ArchiveBytes (const juce::File& file) { file.loadFileAsData (bytes); }

    // Reads a little-endian unsigned field of width bytes (2 or 4) at byte offset at, which is how
    // ZIP stores its numbers.
    juce::uint32 field (size_t at, int width) const { return test::fieldAt (bytes, at, width); }
    // Writes value back little-endian, lowest byte first. For example, 0x1234 with width 2 puts
    // 0x34 at at and 0x12 at at + 1. Bits above the width are dropped.
    void setField (size_t at, int width, juce::uint32 value)
    {
        for (int i = 0; i < width; ++i)
            bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
    }

    // The end-of-central-directory record has a fixed length of 22 bytes. It ends the file only
    // when the archive has no comment, which is the assumption this helper makes.
    size_t endRecord() const { return bytes.getSize() - 22; }
    // Finds central record number index. The directory's start is the 4-byte offset at +16 of the
    // end record. Each record is 46 fixed bytes plus the lengths of its name (+28), extra field
    // (+30) and comment (+32). For example, a first record named project.json (12 bytes) with no
    // extra field and no comment puts record 1 at start + 58.
    size_t centralRecord (int index) const
    {
        auto at = (size_t) field (endRecord() + 16, 4);
        for (int i = 0; i < index; ++i)
            at += 46 + field (at + 28, 2) + field (at + 30, 2) + field (at + 32, 2);
        return at;
    }
    // Gives the offset of an entry's compressed data. The local header's offset sits at +42 of the
    // central record. The data follows the 30-byte local header, its own name length (+26) and its
    // own extra length (+28). The local lengths are read because they need not match the central
    // ones.
    size_t data (int index) const
    {
        const auto header = (size_t) field (centralRecord (index) + 42, 4);
        return header + 30 + field (header + 26, 2) + field (header + 28, 2);
    }
    // Compressed size as the central directory states it, at +20 of the record.
    juce::uint32 compressedSize (int index) const { return field (centralRecord (index) + 20, 4); }

    // Changes the first copy of the text in the archive.
    void replace (const juce::String& from, const juce::String& to)
    {
        // Searches the raw archive bytes, so the text is found only where an entry is stored
        // without compression. The ASSERTs return from this void function early and mark the test
        // failed.
        const auto* begin = static_cast<const char*> (bytes.getData());
        const auto* end = begin + bytes.getSize();
        const auto* at = std::search (begin, end, from.toRawUTF8(), from.toRawUTF8() + from.length());
        ASSERT_NE (at, end) << from;
        // Equal lengths keep every offset and size in the archive valid, so the edit changes only
        // content, and with it the CRC match.
        ASSERT_EQ (from.length(), to.length());
        bytes.copyFrom (to.toRawUTF8(), (int) (at - begin), (size_t) to.length());
    }

    // Returns the file, so a damaged copy can be written and passed straight into loadProject.
    juce::File writeTo (const juce::File& file) const
    {
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    juce::MemoryBlock bytes;
};

// The trace lines about plug-in states since the capture began.
juce::StringArray pluginStateLines (const test::TraceCapture& capture, const juce::String& marker)
{
    // Keeps a line only when it holds both "plug-in state" and the marker. The marker is usually
    // "open:", "save:" or part of an entry name.
    juce::StringArray lines;
    for (const auto& line : capture.lines())
        if (line.contains ("plug-in state") && line.contains (marker))
            lines.add (line);
    return lines;
}

TEST (ProjectFile, RoundTripKeepsEveryField)
{
    const auto folder = test::makeTempFolder ("roundtrip");
    const auto file = folder.getChildFile ("Song.vesk");
    const auto original = test::fullDocument();
    juce::String error;
    // A save onto a path with nothing there yet. After it, the folder must hold the target alone,
    // so no temporary file is left beside it.
    ASSERT_TRUE (saveProject (original, file, error)) << error;
    EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
    // Entries come in this order: project.json first, then the slot's binary state, then its
    // engine XML.
    EXPECT_EQ (entryNames (file).joinIntoString (","),
               "project.json,plugin-state/plg_1_6.bin,plugin-state/plg_1_6.engine.xml");

    Document loaded;
    ASSERT_TRUE (loadProject (file, loaded, error)) << error;
    EXPECT_EQ (test::comparableJson (loaded), test::comparableJson (original));
    // A loaded document starts at revision 0 whatever the saved one held.
    EXPECT_EQ (loaded.revision, 0);
    const auto& slot = loaded.tracks[1].plugins[0];
    EXPECT_EQ (slot.state, original.tracks[1].plugins[0].state);
    EXPECT_TRUE (slot.engineState.isEquivalentTo (original.tracks[1].plugins[0].engineState));

    const auto text = entryText (file, "project.json");
    // The JSON text must not begin with that three-byte prefix.
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));
    // Both values exceed 32 bits (5000000000 > 4294967295), so this checks they are written as
    // exact integers and not rounded or cut.
    EXPECT_TRUE (text.contains ("\"frames\": 5000000000")) << text;
    EXPECT_TRUE (text.contains ("\"when\": 3000000000000"));
    const auto xml = entryText (file, "plugin-state/plg_1_6.engine.xml");
    // The engine XML starts with this declaration, followed by CRLF.
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << xml;

    // Keys and their order, object by object.
    const auto json = juce::JSON::parse (text);
    // kit is the first track, and clip is the first clip of the second track. They are used below
    // to reach nested objects.
    const auto& kit = json["tracks"][0];
    const auto& clip = json["tracks"][1]["clips"][0];
    // Each pair holds one JSON object and its keys in writing order, so a key added, removed or
    // moved anywhere shows up as a mismatch here.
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
    // test::keysOf gives the keys in order. Joining them with commas turns an order difference
    // into a plain string mismatch.
    for (const auto& [object, keys] : objects)
        EXPECT_EQ (test::keysOf (object).joinIntoString (","), keys);
    EXPECT_EQ ((int) kit["pads"][0]["note"], 39);
    // The first kit clip is written with an empty notes array, not without the key, as the key
    // list above also requires.
    EXPECT_EQ (kit["clips"][0]["notes"].size(), 0);
    EXPECT_EQ (json["tracks"][1]["plugins"][0]["stateRef"].toString(), "plugin-state/plg_1_6.bin");
    EXPECT_EQ (json["tracks"][1]["plugins"][0]["engineStateRef"].toString(), "plugin-state/plg_1_6.engine.xml");
}

TEST (ProjectFile, SlotsWithoutStateGiveOnlyTheJsonEntry)
{
    const auto file = test::makeTempFolder ("plain").getChildFile ("Plain.vesk");
    Document document;
    // A default slot has no state bytes and no valid engine tree, so save writes neither plug-in
    // entry for it.
    document.addTrack ("A", "audio").plugins.push_back ({});
    juce::String error;
    ASSERT_TRUE (saveProject (document, file, error)) << error;
    EXPECT_EQ (entryNames (file).joinIntoString (","), "project.json");
}

// The smallest project that loads: version 1 with one plug-in slot. Below it serves as the real
// content of entries whose declared size lies.
const juce::String version1 = R"({"formatVersion": 1, "tracks": [{"plugins": [{"id": "plg_1"}]}]})";

TEST (ProjectFile, LoadErrors)
{
    const auto folder = test::makeTempFolder ("errors");
    const auto plainText = folder.getChildFile ("text.vesk");
    plainText.replaceWithText ("just some text");
    // 100000 opening brackets, enough to pass the JSON nesting cap without a closing bracket being
    // needed.
    const auto nested = juce::String::repeatedString ("[", 100000);

    // The first four cases are a missing file, text that is not a zip, a folder and an empty
    // archive, and all give the same message. "Project.json" is refused because entry names are
    // matched with case. A declared size of one byte over the entry cap is refused before any
    // read. A declared size just one byte longer than the content reads as damage.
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
         "damaged entry project.json"},
    };
    // Each case gets a fresh Document and error, so no case can pass on what an earlier one left
    // behind.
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
    // Five slots, a to e. Only a has usable entries, and b to e each show one way an entry fails.
    const auto root = R"({"formatVersion": 1, "tracks": [{"plugins": [{"id": "a"}, {"id": "b"}, {"id": "c"},
        {"id": "d"}, {"id": "e"}]}]})";
    // 100000 nested elements, to exceed the XML depth the loader accepts.
    const auto deep = juce::String::repeatedString ("<x>", 100000) + juce::String::repeatedString ("</x>", 100000);
    // A DOCTYPE whose entity is defined in terms of itself and is then used in an attribute. Slot
    // d must still end with no engine state.
    const auto entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE p [<!ENTITY a \"&a;\">]>\n<p v=\"&a;\"/>";
    // "E.bin" differs from e's name only by case, so it does not count for e. e.bin declares 100
    // bytes but holds only nine, so it reads as damaged.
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
    // Slots b to e (indices 1 to 4) must have neither state bytes nor a valid engine tree.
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
    // A single high-surrogate code unit with no pair, which UTF-8 cannot encode.
    const auto lone = juce::String::charToString ((juce::juce_wchar) 0xD800);
    // Each case pairs the name that is saved with the name expected after opening. The two differ
    // only for the lone surrogate.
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
        // One file per case (n0.vesk, n1.vesk, …), so no case reads an archive an earlier case
        // wrote.
        const auto file = folder.getChildFile ("n" + juce::String (index++) + ".vesk");
        Document document;
        document.name = c.name;
        document.addTrack (c.name, "audio");
        juce::String error;
        ASSERT_TRUE (saveProject (document, file, error)) << error;
        const auto text = entryText (file, "project.json");
        // The set allows CR, LF, tab and printable ASCII only. Non-ASCII text, the bell and other
        // control characters must therefore reach project.json as JSON escapes.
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
    // A load of the replaced target must show the second save's name, so the second save really
    // replaced the file rather than leaving the first one.
    ASSERT_TRUE (loadProject (target, loaded, error));
    EXPECT_EQ (loaded.name, "second");
    // Only one file is left after replacing, with no temporary file beside it.
    EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
}

TEST (ProjectFile, SaveFailuresLeaveTheTargetAndNoTemporaryFile)
{
    const auto folder = test::makeTempFolder ("fail");
    juce::String error;

    // The target's folder does not exist: the temporary file cannot be opened.
    EXPECT_FALSE (saveProject (Document(), folder.getChildFile ("gone/Song.vesk"), error));
    // The message joins save's own text to the system's error text for the failed open.
    EXPECT_EQ (error, "cannot open temporary file No such file or directory");

    // The target is a folder with content: the move fails.
    const auto target = folder.getChildFile ("Song.vesk");
    // create() on the child also creates Song.vesk as a folder, so the target path is a non-empty
    // directory that a rename cannot replace.
    target.getChildFile ("inside").create();
    EXPECT_FALSE (saveProject (Document(), target, error));
    EXPECT_EQ (error, "could not move the completed file into place");
    EXPECT_TRUE (target.getChildFile ("inside").existsAsFile());
    // Zero files directly in the folder, so the temporary file was removed after the failed move.
    EXPECT_EQ (test::filesIn (folder).size(), 0);
}

// Outcome of one save in a child process whose file-size limit makes writes fail.
struct LimitedSave
{
    // Whether the limited save reported success.
    bool ok = false;
    juce::int64 archiveSize = 0; // size of the same save without a limit, made just before
    // Save's error text. Only its first line comes back through the pipe.
    juce::String error;
};

// limitFromSize turns the unlimited archive's size into the limit for the save under test.
LimitedSave saveInChild (const Document& document, const juce::File& target,
                         const std::function<rlim_t (juce::int64)>& limitFromSize)
{
    // If the pipe cannot be made, the default result (ok false, size 0) is returned, and the
    // caller's size check then fails.
    int channel[2];
    if (::pipe (channel) != 0)
        return {};
    const auto pid = ::fork();
    // In the child, the first save goes to a scratch folder beside the target. It measures the
    // archive size without touching the target, and only then is the limit set.
    if (pid == 0)
    {
        ::close (channel[0]);
        juce::String error;
        const auto scratch = target.getSiblingFile ("scratch").getChildFile (target.getFileName());
        scratch.getParentDirectory().createDirectory();
        const bool measured = saveProject (document, scratch, error);
        const auto size = scratch.getSize();
        // The scratch folder is removed before the limited save, so the parent sees only the
        // target in the folder.
        scratch.getParentDirectory().deleteRecursively();

        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing
        // the child, so save's own failure path runs.
        std::signal (SIGXFSZ, SIG_IGN);
        // The soft limit comes from the case's callback and the hard limit stays unlimited.
        const rlimit limit{limitFromSize (size), RLIM_INFINITY};
        // Short-circuit order matters: the limited save runs only if measuring worked and the
        // limit was set.
        const bool ok = measured && ::setrlimit (RLIMIT_FSIZE, &limit) == 0 && saveProject (document, target, error);
        // The report has three lines: 1 or 0, the measured size, then the error text.
        const auto report = juce::String (ok ? 1 : 0) + "\n" + juce::String (size) + "\n" + error;
        // _exit ends the child without running exit handlers or flushing stdio buffers it shares
        // with the test process it was forked from.
        [[maybe_unused]] const auto written = ::write (channel[1], report.toRawUTF8(), report.getNumBytesAsUTF8());
        ::_exit (0);
    }
    ::close (channel[1]);
    juce::MemoryOutputStream received;
    char buffer[512];
    // Reads until end-of-file or an error, so a report longer than one buffer is still received
    // whole.
    for (ssize_t got; (got = ::read (channel[0], buffer, sizeof (buffer))) > 0;)
        received.write (buffer, (size_t) got);
    ::close (channel[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);

    // Missing lines come back from StringArray as empty strings, so a child that wrote nothing
    // gives ok false and size 0.
    const auto lines = juce::StringArray::fromLines (received.toString());
    return {lines[0] == "1", lines[1].getLargeIntValue(), lines[2]};
}

TEST (ProjectFile, SafeSaveUnderWriteFailures)
{
    const auto folder = test::makeTempFolder ("limits");
    const auto target = folder.getChildFile ("Song.vesk");
    auto document = test::fullDocument();
    // A fixed seed gives the same noise on every run.
    juce::Random random (42);
    juce::MemoryBlock noise (100000);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    document.tracks[1].plugins[0].state = noise; // spans several 16 KiB buffers

    juce::String error;
    Document old;
    old.name = "old";
    // The target already holds a small saved project. Every limited save below must leave these
    // exact bytes in place.
    ASSERT_TRUE (saveProject (old, target, error));
    juce::MemoryBlock oldBytes;
    target.loadFileAsData (oldBytes);

    struct Case
    {
        const char* name;
        std::function<rlim_t (juce::int64)> limit;
    };
    // Every limit is below the measured archive size: from no bytes at all up to one byte short of
    // the whole. 22 is the length of the end record, so that case cuts off only the last record.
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
        // A retry happens only when the save succeeded. At most three attempts are made, and the
        // first failure ends the loop.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            // The target is put back to the old bytes before each attempt, so each one replaces
            // the same file.
            target.replaceWithData (oldBytes.getData(), oldBytes.getSize());
            result = saveInChild (document, target, c.limit);
            if (! result.ok)
                break;
        }
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (result.ok);
        // The measured archive must be larger than the 100000 random bytes, which barely compress.
        // This shows the measurement saved the real document.
        EXPECT_GT (result.archiveSize, 100000);
        EXPECT_TRUE (result.error.startsWith ("zip write failed")) << result.error;
        juce::MemoryBlock now;
        target.loadFileAsData (now);
        // The failed save must leave the target byte for byte as it was.
        EXPECT_EQ (now, oldBytes);
        EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
    }

    // 4096 bytes of room above the measured size covers the byte-level variation between saves, so
    // this save must succeed.
    const auto roomy = saveInChild (document, target, [] (juce::int64 size) { return (rlim_t) size + 4096; });
    EXPECT_TRUE (roomy.ok) << roomy.error;
    Document loaded;
    ASSERT_TRUE (loadProject (target, loaded, error)) << error;
    // The plug-in state must come back whole after a save that spanned several buffers.
    EXPECT_EQ (loaded.tracks[1].plugins[0].state, noise);
    EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
}
// Damage anywhere in project.json fails the open; damage to the archive's frame reads as no
// container. Every case starts from a saved project, whose project.json is deflated.
TEST (ProjectFile, DamagedProjectJsonFailsTheOpen)
{
    const auto folder = test::makeTempFolder ("damaged");
    const auto saved = folder.getChildFile ("saved.vesk");
    juce::String error;
    // The saved archive is the starting point of every case. Its first entry is project.json, as
    // the round-trip test shows.
    ASSERT_TRUE (saveProject (test::fullDocument(), saved, error)) << error;

    struct Case
    {
        const char* name;
        std::function<void (ArchiveBytes&)> damage;
        const char* error;
    };
    // The central record of entry 0, which is project.json.
    const auto central = [] (ArchiveBytes& a) { return a.centralRecord (0); };
    // The offsets used are in a central record: +8 general flags (bit 0 marks encryption), +10
    // method, +16 CRC, +20 compressed size, +24 uncompressed size, +42 local header offset. In the
    // end record they are: +8 and +10 entry counts, +12 directory size, +16 directory offset. A
    // stated size of 0xffffffff gives the size message rather than damage, so the cap is checked
    // before any data is read.
    const Case cases[] = {
        {"flipped bit in the deflated data",
         [] (ArchiveBytes& a) { a.bytes[a.data (0) + a.compressedSize (0) / 2] ^= 0x10; },
         "damaged entry project.json"},
        {"other CRC", [&] (ArchiveBytes& a) { a.setField (central (a) + 16, 4, a.field (central (a) + 16, 4) ^ 1); },
         "damaged entry project.json"},
        {"stated size one short",
         [&] (ArchiveBytes& a) { a.setField (central (a) + 24, 4, a.field (central (a) + 24, 4) - 1); },
         "damaged entry project.json"},
        {"stated size one long",
         [&] (ArchiveBytes& a) { a.setField (central (a) + 24, 4, a.field (central (a) + 24, 4) + 1); },
         "damaged entry project.json"},
        {"compressed size halved",
         [&] (ArchiveBytes& a) { a.setField (central (a) + 20, 4, a.compressedSize (0) / 2); },
         "damaged entry project.json"},
        {"compressed size past the directory",
         [&] (ArchiveBytes& a) { a.setField (central (a) + 20, 4, a.compressedSize (0) + 100000); },
         "damaged entry project.json"},
        {"local header not where it is said to be", [&] (ArchiveBytes& a) { a.setField (central (a) + 42, 4, 7); },
         "damaged entry project.json"},
        {"compressed size of 4 GiB", [&] (ArchiveBytes& a) { a.setField (central (a) + 20, 4, 0xffffffffu); },
         "damaged entry project.json"},
        {"stated size above the cap", [&] (ArchiveBytes& a) { a.setField (central (a) + 24, 4, 0xffffffffu); },
         "container entry too large: project.json"},
        {"unknown compression method", [&] (ArchiveBytes& a) { a.setField (central (a) + 10, 2, 12); },
         "cannot read project.json"},
        {"encrypted", [&] (ArchiveBytes& a) { a.setField (central (a) + 8, 2, 1); }, "cannot read project.json"},
        {"cut in half", [] (ArchiveBytes& a) { a.bytes.setSize (a.bytes.getSize() / 2); },
         "empty or unreadable .vesk container"},
        {"last byte gone", [] (ArchiveBytes& a) { a.bytes.setSize (a.bytes.getSize() - 1); },
         "empty or unreadable .vesk container"},
        {"directory counts more entries",
         [] (ArchiveBytes& a)
         {
             a.setField (a.endRecord() + 8, 2, 40);
             a.setField (a.endRecord() + 10, 2, 40);
         },
         "empty or unreadable .vesk container"},
        {"directory past the end", [] (ArchiveBytes& a) { a.setField (a.endRecord() + 16, 4, 0xfffffff0u); },
         "empty or unreadable .vesk container"},
        {"directory record cut short",
         [] (ArchiveBytes& a) { a.setField (a.endRecord() + 12, 4, a.field (a.endRecord() + 12, 4) - 10); },
         "empty or unreadable .vesk container"},
    };
    // Each case starts from a fresh copy of the saved bytes and writes it over the same case.vesk.
    for (const auto& c : cases)
    {
        ArchiveBytes archive (saved);
        c.damage (archive);
        Document document;
        EXPECT_FALSE (loadProject (archive.writeTo (folder.getChildFile ("case.vesk")), document, error)) << c.name;
        EXPECT_EQ (error, c.error) << c.name;
    }

    // One changed byte in a stored project.json would still be JSON, with a track renamed.
    ArchiveBytes stored (test::ZipBytes()
                             .add ("project.json", R"({"formatVersion": 1, "tracks": [{"name": "Drums"}]})")
                             .writeTo (folder.getChildFile ("stored.vesk")));
    // One byte changes in stored text, keeping the JSON valid. The CRC no longer matches, so the
    // open fails even though the text would parse.
    stored.replace ("Drums", "Xrums");
    Document document;
    EXPECT_FALSE (loadProject (stored.writeTo (folder.getChildFile ("renamed.vesk")), document, error));
    EXPECT_EQ (error, "damaged entry project.json");
}

// A plug-in state that cannot be used costs only that state: the project opens, the slot has no
// saved state and one trace line names the entry. Every entry tried counts towards the total read
// limit, so a file of lying entries cannot make loading read without end.
TEST (ProjectFile, UnusablePluginStatesOpenWithoutThem)
{
    const auto folder = test::makeTempFolder ("unusable");
    // Each lying entry declares exactly the per-entry cap, so each passes that check alone. Only
    // the running total can refuse them.
    const auto atCap = (juce::uint32) maxProjectEntryBytes;
    // lie1 to lie3 are tried and read as damaged, since one real byte cannot fill the declared
    // size. lie4 is the first refused by the total read limit. "after" is still read, so one
    // refused entry stops neither the loop nor the open.
    const struct
    {
        const char* slot;
        const char* entry;
        const char* content;
        juce::uint32 declaredSize; // 0: the content's own
        const char* state;         // what the slot holds after the open
        const char* traced;        // the reason traced, or nothing
    } cases[] = {
        {"good", "good.bin", "state", 0, "state", nullptr},
        {"crc", "crc.bin", "CRCBYTES", 0, "", "damaged entry"},
        {"huge", "huge.bin", "x", 0xffffffffu, "", "entry too large"},
        {"xml", "xml.engine.xml", "<XMLTREE/>", 0, "", "damaged entry"},
        {"lie1", "lie1.bin", "x", atCap, "", "damaged entry"},
        {"lie2", "lie2.bin", "x", atCap, "", "damaged entry"},
        {"lie3", "lie3.bin", "x", atCap, "", "damaged entry"},
        {"lie4", "lie4.bin", "x", atCap, "", "beyond the total read limit"},
        {"after", "after.bin", "kept", 0, "kept", nullptr},
    };
    juce::StringArray ids;
    test::ZipBytes zip;
    for (const auto& c : cases)
    {
        // Each slot's id and identifier are both its case name. The left-out text uses the
        // identifier, as the next test shows.
        ids.add ("{\"id\": \"" + juce::String (c.slot) + "\", \"identifier\": \"" + juce::String (c.slot) + "\"}");
        const auto name = "plugin-state/" + juce::String (c.entry);
        // A declared size of 0 means the entry states its real length.
        if (c.declaredSize == 0)
            zip.add (name, c.content);
        else
            zip.addWithDeclaredSize (name, c.content, c.declaredSize);
    }
    const auto json =
        R"({"formatVersion": 1, "tracks": [{"name": "T", "plugins": [)" + ids.joinIntoString (",") + "]}]}";
    // project.json is added last, after the plug-in entries, so the loader must find it by name
    // and not by position.
    ArchiveBytes archive (zip.add ("project.json", json).writeTo (folder.getChildFile ("p.vesk")));
    // The entries are stored, so the text is found in the raw bytes. One changed byte leaves the
    // recorded CRC wrong for the crc and xml entries.
    archive.replace ("CRCBYTES", "CRCBYTEs");
    archive.replace ("<XMLTREE/>", "<XMLTREe/>");
    const auto file = archive.writeTo (folder.getChildFile ("p.vesk"));

    // The sizes stated come to more than the plug-in state a project may hold, which alone refuses
    // the file; with room for them, each entry is judged on its own.
    Document document;
    juce::String error;
    // With default limits, the declared sizes together exceed the plug-in state bound, so the open
    // is refused before any state is read.
    EXPECT_FALSE (loadProject (file, document, error));
    EXPECT_TRUE (error.startsWith ("plug-in states too large to open (")) << error;

    // The capture starts here, so the refused open above adds no lines to it.
    test::TraceCapture capture;
    ProjectLimits roomy;
    // Twice the total read limit for plug-in state, so that bound admits the file and each entry
    // meets the per-entry and total-read checks instead.
    roomy.pluginStateBytes = 2 * maxProjectReadBytes;
    document = {};
    juce::StringArray leftOut;
    // leftOut collects one "slot on track (reason)" line for each slot whose state was dropped.
    ASSERT_TRUE (detail::loadProject (file, document, error, roomy, &leftOut)) << error;
    const auto& slots = document.tracks[0].plugins;
    juce::StringArray expectedTrace, expectedLeftOut;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto& state = slots[i].state;
        EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (state.getData()), (int) state.getSize()), c.state)
            << c.slot;
        // No case has a usable engine XML: the only .engine.xml entry is the damaged one.
        EXPECT_FALSE (slots[i].engineState.isValid()) << c.slot;
        if (c.traced != nullptr)
        {
            // The trace line names the entry and the reason. The leftOut line names the slot, the
            // track and the same reason.
            expectedTrace.add ("open: plug-in state plugin-state/" + juce::String (c.entry) + " left out (" + c.traced
                               + ")");
            expectedLeftOut.add (juce::String (c.slot) + " on T (" + c.traced + ")");
        }
    }
    EXPECT_EQ (pluginStateLines (capture, "open:").joinIntoString ("\n"), expectedTrace.joinIntoString ("\n"));
    EXPECT_EQ (leftOut, expectedLeftOut) << "the caller is told which slots lost their state, and why";

    // A flipped bit in a deflated state; the entry name is outside text and is traced made safe.
    auto saved = test::fullDocument();
    // The newline makes the entry name carry a control character, which the trace must show
    // escaped.
    saved.tracks[1].plugins[0].id = "plg\nforged";
    juce::Random random (7);
    juce::MemoryBlock noise (50000);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    // 50000 random bytes barely compress, so offset 20000 falls inside this entry's deflated data.
    saved.tracks[1].plugins[0].state = std::move (noise);
    const auto savedFile = folder.getChildFile ("saved.vesk");
    ASSERT_TRUE (saveProject (saved, savedFile, error)) << error;
    ArchiveBytes flipped (savedFile);
    // Entry 1 is the slot's .bin: project.json comes first, as the round-trip test shows.
    flipped.bytes[flipped.data (1) + 20000] ^= 0x01;

    test::TraceCapture flippedCapture;
    Document opened;
    ASSERT_TRUE (loadProject (flipped.writeTo (folder.getChildFile ("flipped.vesk")), opened, error)) << error;
    EXPECT_EQ (opened.tracks[1].plugins[0].state.getSize(), 0u);
    // Only the damaged .bin is dropped. The same slot's engine XML still loads.
    EXPECT_TRUE (opened.tracks[1].plugins[0].engineState.isValid()) << "the slot's other entry is intact";
    EXPECT_EQ (pluginStateLines (flippedCapture, "forged").joinIntoString ("\n"),
               "open: plug-in state plugin-state/plg\\x0Aforged.bin left out (damaged entry)");
}

// Save writes nothing that its own load would refuse. A plug-in entry above the entry cap, or
// beyond the total in the order load reads, is left out and traced; the rest of the session is
// saved and load reads all of it. A project.json above the cap fails the save instead, with the
// target as it was. Small caps stand in for the real ones.
TEST (ProjectFile, SaveKeepsWithinWhatLoadReads)
{
    const auto folder = test::makeTempFolder ("caps");
    const auto target = folder.getChildFile ("Song.vesk");
    // Entry cap 3000 and total 10000. With project.json near 2000, plg_a (3000, exactly the cap)
    // and plg_b (2900) bring the running total near 7900 plus the small XML entries. plg_c's 2900
    // would pass 10000, so it is left out, while plg_d's 100 still fits. plg_big (3001) is over
    // the entry cap.
    const auto limits = byteLimits (3000, 10000); // project.json takes about 2000
    const struct
    {
        const char* id;
        size_t stateBytes;
        bool engineXml;
        const char* leftOut; // reason traced for the ".bin" entry
    } slots[] = {
        {"plg_big", 3001, true, "entry too large"},
        {"plg_a", 3000, false, nullptr},
        {"plg_b", 2900, true, nullptr},
        {"plg_c", 2900, false, "beyond the total read limit"},
        {"plg_d", 100, false, nullptr},
    };
    Document document;
    auto& track = document.addTrack ("A", "audio");
    for (const auto& slot : slots)
    {
        PluginSlot added;
        added.id = slot.id;
        // The identifier is the text after the first underscore, e.g. "plg_big" gives "big". The
        // left-out list uses this text.
        added.identifier = juce::String (slot.id).fromFirstOccurrenceOf ("_", false, false);
        juce::MemoryBlock state (slot.stateBytes);
        // A new Random(1) for each slot gives every state the same bytes. Only the sizes matter
        // here.
        juce::Random (1).fillBitsRandomly (state.getData(), state.getSize());
        added.state = std::move (state);
        if (slot.engineXml)
            added.engineState = juce::ValueTree ("PLUGIN");
        track.plugins.push_back (added);
    }

    test::TraceCapture capture;
    juce::String error;
    juce::StringArray leftOut;
    ASSERT_TRUE (detail::saveProject (document, target, error, limits, &leftOut)) << error;
    // Each item reads "identifier on track (reason)".
    EXPECT_EQ (leftOut, juce::StringArray ("big on A (entry too large)", "c on A (beyond the total read limit)"));
    // Slot by slot, .bin before .engine.xml. The two .bin entries left out are simply missing from
    // the list.
    EXPECT_EQ (entryNames (target).joinIntoString (","),
               "project.json,plugin-state/plg_big.engine.xml,plugin-state/plg_a.bin,plugin-state/plg_b.bin,"
               "plugin-state/plg_b.engine.xml,plugin-state/plg_d.bin");
    juce::StringArray expectedTrace;
    for (const auto& slot : slots)
        if (slot.leftOut != nullptr)
            expectedTrace.add ("save: plug-in state plugin-state/" + juce::String (slot.id) + ".bin left out ("
                               + slot.leftOut + ")");
    // Filtering on "plg_" keeps the save's trace lines, which name the entries.
    EXPECT_EQ (pluginStateLines (capture, "plg_").joinIntoString ("\n"), expectedTrace.joinIntoString ("\n"));

    Document opened;
    ASSERT_TRUE (detail::loadProject (target, opened, error, limits)) << error;
    // With the same caps, load finds nothing to leave out, so what save kept is exactly what load
    // reads.
    EXPECT_EQ (pluginStateLines (capture, "open:").size(), 0) << "load reads every entry written";
    for (size_t i = 0; i < std::size (slots); ++i)
    {
        // A left-out state loads as empty, and any kept state comes back at full size.
        EXPECT_EQ (opened.tracks[0].plugins[i].state.getSize(), slots[i].leftOut != nullptr ? 0 : slots[i].stateBytes)
            << slots[i].id;
        EXPECT_EQ (opened.tracks[0].plugins[i].engineState.isValid(), slots[i].engineXml) << slots[i].id;
    }

    // No zip entry can have a name of 64 KiB or more.
    Document longName;
    // 70000 characters is more than the 16-bit name length field in a zip header can hold. The
    // state entry is dropped, not the save.
    longName.addTrack ("B", "audio").plugins.push_back ({});
    longName.tracks[0].plugins[0].id = juce::String::repeatedString ("n", 70000);
    longName.tracks[0].plugins[0].state = juce::MemoryBlock ("state", 5);
    const auto longNameFile = folder.getChildFile ("long/Long.vesk");
    longNameFile.getParentDirectory().createDirectory();
    ASSERT_TRUE (saveProject (longName, longNameFile, error)) << error;
    EXPECT_EQ (entryNames (longNameFile).joinIntoString (","), "project.json");
    // The capture started before the first save, and this reason appears once in all its lines.
    EXPECT_EQ (pluginStateLines (capture, "(entry name too long)").size(), 1);

    juce::MemoryBlock before;
    target.loadFileAsData (before);
    // A 100-byte entry cap cannot hold project.json. The whole save fails before the target is
    // touched, unlike a plug-in entry over the cap.
    EXPECT_FALSE (detail::saveProject (document, target, error, byteLimits (100, 4000)));
    EXPECT_TRUE (error.startsWith ("project.json too large to save (")) << error;
    EXPECT_TRUE (error.endsWith (" bytes; a project holds at most 100)")) << error;
    juce::MemoryBlock after;
    target.loadFileAsData (after);
    // The target is byte for byte as before the refused save.
    EXPECT_EQ (after, before);
    EXPECT_EQ (test::filesIn (folder).joinIntoString (","), "Song.vesk");
}

// A save applies the record and value limits of open, with open's texts, before anything is
// written: every file a save writes opens again. Small caps stand in for the real ones.
TEST (ProjectFile, SaveRefusesWhatOpenWouldRefuse)
{
    const auto folder = test::makeTempFolder ("record-caps");
    const auto target = folder.getChildFile ("Song.vesk");
    // Three tracks of two clips each make six regions. One clip is MIDI with five notes.
    Document document;
    for (int i = 0; i < 3; ++i)
        document.addTrack ("T" + juce::String (i), "audio").clips.resize (2);
    document.tracks[0].clips[0].isMidi = true;
    document.tracks[0].clips[0].notes.resize (5);

    struct Case
    {
        std::function<void (ProjectLimits&)> cap;
        juce::String error; // empty: saved, and opens with the same caps
    };
    // Caps are inclusive. 3 tracks under a cap of 3 saves, while 2 refuses, and the same holds for
    // regions (6 > 5) and notes (5 > 4). The value cap of 50 is below what this document's JSON
    // holds.
    const std::vector<Case> cases{
        {[] (ProjectLimits& l) { l.records.tracks = 3; }, {}},
        {[] (ProjectLimits& l) { l.records.tracks = 2; }, "project.json has too many tracks (more than 2)"},
        {[] (ProjectLimits& l) { l.records.regions = 5; }, "project.json has too many regions (more than 5)"},
        {[] (ProjectLimits& l) { l.records.notes = 4; }, "project.json has too many notes (more than 4)"},
        {[] (ProjectLimits& l) { l.jsonValues = 50; }, "project.json holds too many values (more than 50)"},
    };
    for (const auto& c : cases)
    {
        ProjectLimits limits;
        c.cap (limits);
        // The target is removed before each case, so "nothing is written" can be checked as an
        // empty folder.
        target.deleteFile();
        juce::String error;
        const bool saved = detail::saveProject (document, target, error, limits);
        EXPECT_EQ (saved, c.error.isEmpty()) << error;
        EXPECT_EQ (error, c.error);
        if (saved)
        {
            Document opened;
            // Every file that saves with these caps must open with the same caps.
            EXPECT_TRUE (detail::loadProject (target, opened, error, limits)) << error;
        }
        else
        {
            EXPECT_EQ (test::filesIn (folder).size(), 0) << "nothing is written";
        }
    }
}

// A save through a symbolic link replaces the file at the end of the link chain and leaves every
// link as it was; a dangling link gets its file; a chain that never ends fails.
// The plug-in state a project holds is bounded as a whole: a save leaves out the states past the
// bound (traced) so that its file opens, and a file that states more fails to open.
TEST (ProjectFile, PluginStateIsBoundedAsAWhole)
{
    const auto folder = test::makeTempFolder ("states");
    ProjectLimits limits;
    // Three states of 400 bytes against a bound of 1000: a gives 400 and b gives 800, and c would
    // reach 1200, so c is left out.
    limits.pluginStateBytes = 1000;
    Document document;
    auto& track = document.addTrack ("A", "audio");
    for (const auto* id : {"plg_a", "plg_b", "plg_c"})
    {
        PluginSlot slot;
        slot.id = id;
        // 400 zero bytes.
        slot.state = juce::MemoryBlock (400, true);
        track.plugins.push_back (slot);
    }
    const auto target = folder.getChildFile ("Song.vesk");
    test::TraceCapture capture;
    juce::String error;
    ASSERT_TRUE (detail::saveProject (document, target, error, limits)) << error;
    EXPECT_EQ (entryNames (target).joinIntoString (","), "project.json,plugin-state/plg_a.bin,plugin-state/plg_b.bin");
    EXPECT_EQ (pluginStateLines (capture, "plg_").joinIntoString ("\n"),
               "save: plug-in state plugin-state/plg_c.bin left out (beyond the plug-in state limit)");
    Document opened;
    ASSERT_TRUE (detail::loadProject (target, opened, error, limits)) << error;
    EXPECT_EQ (opened.tracks[0].plugins[1].state.getSize(), 400u);

    // The same states written whole: the open refuses the file before it inflates any of them.
    ASSERT_TRUE (saveProject (document, target, error)) << error;
    Document refused;
    EXPECT_FALSE (detail::loadProject (target, refused, error, limits));
    // The 1200 here is the sum of the stated sizes, read before any state is inflated.
    EXPECT_EQ (error, "plug-in states too large to open (1200 bytes; a project holds at most 1000 bytes)");
}

// Opening a file that needs more memory than the process may take ends in an error, not in a
// terminate: the open runs in a child process whose address space is kept just above its use.
TEST (ProjectFile, AnOpenThatRunsOutOfMemoryFailsWithAnError)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps its own memory as it goes: an address-space limit ends the sanitizer "
                    "rather than failing an allocation";
#endif
    const auto file = test::makeTempFolder ("memory").getChildFile ("Big.vesk");
    {
        // 160 MiB of spaces deflate to a small file, but inflating them needs far more than the 64
        // MiB of room given to the child.
        const std::string spaces ((size_t) 160 << 20, ' ');
        juce::FileOutputStream out (file);
        // The block closes the writer and stream, so the file is complete before the fork.
        ZipWriter zip (out);
        ASSERT_TRUE (zip.add ("project.json", spaces.data(), spaces.size(), ZipWriter::Method::deflated,
                              juce::Time::getCurrentTime()));
        ASSERT_TRUE (zip.finish());
    }
    int channel[2];
    ASSERT_EQ (::pipe (channel), 0);
    const auto pid = ::fork();
    if (pid == 0)
    {
        ::close (channel[0]);
        // VmSize in /proc/self/status is the process's virtual size in kB on Linux, hence the
        // factor of 1024.
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        const auto used =
            (rlim_t) status.fromFirstOccurrenceOf ("VmSize:", false, false).trim().getLargeIntValue() * 1024;
        // The address-space limit is the current size plus 64 MiB, enough for the open to start
        // but not for the inflated text.
        const rlimit limit{used + ((rlim_t) 64 << 20), RLIM_INFINITY};
        Document document;
        juce::String error;
        const bool opened = ::setrlimit (RLIMIT_AS, &limit) == 0 && loadProject (file, document, error);
        const auto report = juce::String (opened ? 1 : 0) + "\n" + error;
        [[maybe_unused]] const auto written = ::write (channel[1], report.toRawUTF8(), report.getNumBytesAsUTF8());
        ::_exit (0);
    }
    ::close (channel[1]);
    // The buffer is zeroed and one byte shorter than its size is read, so the report fits with
    // room to spare.
    char buffer[512] = {};
    const auto got = ::read (channel[0], buffer, sizeof (buffer) - 1);
    ::close (channel[0]);
    int status = 0;
    ::waitpid (pid, &status, 0);
    // A normal exit with status 0 shows the child returned an error instead of aborting or being
    // killed.
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the child ended with status " << status;
    ASSERT_GT (got, 0);
    EXPECT_EQ (juce::String::fromUTF8 (buffer, (int) got), "0\nnot enough memory to open the project");
}

// A save keeps the permissions of the file it replaces; a new file gets the usual ones.
TEST (ProjectFile, SaveKeepsTheReplacedFilesMode)
{
    const auto folder = test::makeTempFolder ("mode");
    // modeOf gives the permission bits, including setuid, setgid and sticky, or -1 when stat
    // fails.
    const auto modeOf = [] (const juce::File& file)
    {
        struct stat info
        {
        };
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    };
    const auto target = folder.getChildFile ("Song.vesk");
    juce::String error;
    ASSERT_TRUE (saveProject (Document(), target, error)) << error;
    // The mode a new file gets, which depends on the process umask. The new file at the end must
    // match it.
    const auto usual = modeOf (target);
    // Each mode is set on the existing target before a save over it, and it must still be there
    // after.
    for (const int mode : {0600, 0640, 0604})
    {
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
        ASSERT_TRUE (saveProject (Document(), target, error)) << error;
        EXPECT_EQ (modeOf (target), mode);
    }
    const auto fresh = folder.getChildFile ("New.vesk");
    ASSERT_TRUE (saveProject (Document(), fresh, error)) << error;
    EXPECT_EQ (modeOf (fresh), usual);
}

TEST (ProjectFile, SaveThroughSymbolicLinks)
{
    const auto folder = test::makeTempFolder ("links");
    const auto real = folder.getChildFile ("store/real.vesk");
    const auto links = folder.getChildFile ("links");
    // Creating store/deep also creates store, where real.vesk will live.
    real.getParentDirectory().getChildFile ("deep").createDirectory();
    links.createDirectory();
    // The link text is stored exactly as given, relative or absolute.
    const auto link = [&] (const char* name, const char* text)
    {
        const auto file = links.getChildFile (name);
        EXPECT_EQ (::symlink (text, file.getFullPathName().toRawUTF8()), 0) << name;
        return file;
    };
    // Reads a link's own text, not the path it resolves to.
    const auto textOf = [] (const juce::File& file) { return file.getNativeLinkedTarget(); };
    // "sub" leads into store/deep, so "sub/.." is store itself, not the links folder.
    link ("sub", "../store/deep");
    // The cases are an absolute link, a relative one, a link to another link, and a path through a
    // folder link followed by "..". That last one resolves to store/real.vesk only when each step
    // is followed on disk.
    const struct
    {
        juce::File path;
        juce::String linkText;
    } cases[] = {
        {link ("absolute.vesk", real.getFullPathName().toRawUTF8()), real.getFullPathName()},
        {link ("relative.vesk", "../store/real.vesk"), "../store/real.vesk"},
        {link ("chain.vesk", "absolute.vesk"), "absolute.vesk"},
        {link ("through-folder.vesk", "sub/../real.vesk"), "sub/../real.vesk"},
    };
    juce::String error;
    int round = 0;
    for (const auto& c : cases)
    {
        Document document;
        // A distinct name for each round shows which save the real file holds.
        document.name = "round " + juce::String (++round);
        ASSERT_TRUE (saveProject (document, c.path, error)) << c.linkText << ": " << error;
        EXPECT_TRUE (c.path.isSymbolicLink());
        // The link's text is unchanged, so save wrote through it instead of replacing the link
        // with a file.
        EXPECT_EQ (textOf (c.path), c.linkText);
        Document opened;
        ASSERT_TRUE (loadProject (real, opened, error)) << error;
        EXPECT_EQ (opened.name, document.name) << c.linkText;
        // The store folder's only file is real.vesk, with no temporary file left beside it.
        EXPECT_EQ (test::filesIn (real.getParentDirectory()).joinIntoString (","), "real.vesk") << c.linkText;
    }
    // If "sub/.." had been read as text, the through-folder save would have made links/real.vesk.
    EXPECT_FALSE (links.getChildFile ("real.vesk").exists());

    // The link points at a file that does not exist yet. The save creates it there and keeps the
    // link.
    const auto dangling = link ("dangling.vesk", "../store/new.vesk");
    ASSERT_TRUE (saveProject (Document(), dangling, error)) << error;
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_TRUE (real.getSiblingFile ("new.vesk").existsAsFile());
    Document opened;
    EXPECT_TRUE (loadProject (dangling, opened, error)) << error;

    // Two links pointing at each other never reach a file.
    const auto loop = link ("loop-a.vesk", "loop-b.vesk");
    link ("loop-b.vesk", "loop-a.vesk");
    EXPECT_FALSE (saveProject (Document(), loop, error));
    // The error names the path given to save and ends with the system's text for a link loop.
    EXPECT_EQ (error, "cannot save through " + loop.getFullPathName() + ": too many levels of symbolic links");
    // The failed save leaves no temporary file in the links folder.
    EXPECT_FALSE (test::filesIn (links).joinIntoString (",").contains (".tmp"));
}

// Files written by earlier builds, through the framework's own zip writer, still open.
TEST (ProjectFile, FilesOfEarlierBuildsOpen)
{
    const auto file = test::makeTempFolder ("earlier").getChildFile ("old.vesk");
    const auto original = test::fullDocument();
    // JUCE's own ZipFile::Builder writes the archive here, not ZipWriter.
    juce::ZipFile::Builder builder;
    // The JSON text comes from the document's own conversion functions, so only the container
    // differs from a current save.
    const auto json = jsonFileText (documentToJson (original));
    const auto& slot = original.tracks[1].plugins[0];
    const auto xml = slot.engineState.createXml()->toString();
    // Level 9 deflates project.json and the state, and level 0 stores the XML, so both methods are
    // read back.
    builder.addEntry (new juce::MemoryInputStream (json.toRawUTF8(), json.getNumBytesAsUTF8(), true), 9, "project.json",
                      juce::Time (2026, 11, 16, 11, 51, 41));
    builder.addEntry (new juce::MemoryInputStream (slot.state.getData(), slot.state.getSize(), true), 9,
                      "plugin-state/" + slot.id + ".bin", juce::Time::getCurrentTime());
    builder.addEntry (new juce::MemoryInputStream (xml.toRawUTF8(), xml.getNumBytesAsUTF8(), true), 0,
                      "plugin-state/" + slot.id + ".engine.xml", juce::Time::getCurrentTime());
    {
        // The stream is closed at the end of the block, so the archive is complete on disk before
        // it is loaded.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }

    Document loaded;
    juce::String error;
    ASSERT_TRUE (loadProject (file, loaded, error)) << error;
    EXPECT_EQ (test::comparableJson (loaded), test::comparableJson (original));
    const auto& opened = loaded.tracks[1].plugins[0];
    ASSERT_EQ (opened.state.getSize(), slot.state.getSize());
    // The state bytes must match exactly, not just in length.
    EXPECT_EQ (std::memcmp (opened.state.getData(), slot.state.getData(), slot.state.getSize()), 0);
    EXPECT_TRUE (opened.engineState.isEquivalentTo (slot.engineState));
}
} // namespace
} // namespace vesk
