// Project files crafted to upset the session: numbers that are not finite or do not fit their
// field, record arrays holding things that are not records or that are no arrays, floods of
// records or values, and identifiers that repeat.
#include "DocumentFixtures.h"
#include "document/DocumentJson.h"
#include "document/ProjectFile.h"
#include "platform/text/JsonReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <limits>

namespace vesk
{
namespace
{
// Float and integer fields clamp to these limits when a value lies beyond their range, as the
// expected results below show.
constexpr auto floatMax = std::numeric_limits<float>::max();
constexpr auto intMax = std::numeric_limits<int>::max();
constexpr auto intMin = std::numeric_limits<int>::min();
constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
constexpr auto int64Min = std::numeric_limits<juce::int64>::min();

// A project.json in which every number of every record holds the same JSON text.
juce::String everyNumberAs (const juce::String& value)
{
    // Every '#' is replaced by the given text, quoted strings included, so each number field gets
    // it, while the tempo and signature beats and the pad index stay 0.
    return juce::String (R"({"formatVersion": 1, "meta": {"name": "N"},
      "timebase": {"tempoMap": [{"beat": 0, "bpm": #}], "timeSignature": [{"beat": 0, "num": #, "den": #}]},
      "tracks": [{"id": "trk_1", "kind": "instrument", "hue": #, "volumeDb": #, "pan": #,
        "automation": [{"target": "volume", "points": [{"beat": #, "value": #}]}],
        "pads": [{"index": 0, "gainDb": #}],
        "clips": [{"id": "clp_1", "start": #, "length": #, "offset": #, "gain": #, "fadeIn": #, "fadeOut": #,
          "gainDb": #, "normalizeGainDb": #, "isMidi": true,
          "notes": [{"pitch": #, "start": #, "length": #, "velocity": #}],
          "provenance": [{"action": "create", "detail": "d", "when": #}]}]}],
      "sources": [{"id": "src_1", "path": "/a.wav", "sampleRate": #, "frames": #, "channels": #}]})")
        .replace ("#", value);
}

// In the running test's own temporary folder: each test gets a fresh one.
juce::File projectFile (const juce::String& name, const juce::String& json)
{
    const auto folder = test::makeTempFolder ("crafted");
    // Packs the JSON as the only entry of a zip archive with the .vesk extension.
    return test::ZipBytes().add ("project.json", json).writeTo (folder.getChildFile (name + ".vesk"));
}

// Opens the file, then checks that the document holds only finite numbers and that saving it and
// opening the result gives the same document.
Document openAndRoundTrip (const juce::File& file)
{
    Document document;
    juce::String error;
    EXPECT_TRUE (loadProject (file, document, error)) << error;
    // Non-finite numbers are looked for twice: in the document's own JSON, and in the text a save
    // would write, read back, where the failure message reports them as null.
    EXPECT_TRUE (test::onlyFiniteNumbers (documentToJson (document))) << test::comparableJson (document);
    const auto saved = readJson (jsonFileText (documentToJson (document)));
    EXPECT_TRUE (saved.ok() && test::onlyFiniteNumbers (saved.value)) << "project.json holds null";

    // The copy sits beside the original, in the same folder.
    const auto copy = file.getSiblingFile (file.getFileNameWithoutExtension() + "-saved.vesk");
    Document reopened;
    EXPECT_TRUE (saveProject (document, copy, error)) << error;
    EXPECT_TRUE (loadProject (copy, reopened, error)) << error;
    // Matching the reopened document with the first shows that saving and loading keep every
    // clamped value.
    EXPECT_EQ (test::comparableJson (reopened), test::comparableJson (document));
    return document;
}

// What the fields read as: doubles, 32-bit floats, the region gain (default 1), 32-bit and 64-bit
// integers, then the fields that the reader holds within a range of their own.
struct Expected
{
    double real;
    float single, gain;
    int integer;
    juce::int64 wide;
    double bpm;
    int signature, pitch, velocity;
    double noteLength;
};

TEST (CraftedProjectJson, NumbersReadAsFiniteValues)
{
    // A non-finite value sends each field to its default: 0, region gain 1, tempo 120, signature
    // 4, pitch 0, velocity 1 and note length 0.
    const Expected defaults{0.0, 0.0f, 1.0f, 0, 0, 120.0, 4, 0, 1, 0.0};
    // 1e400 overflows a double and reads as non-finite. For 1e300, floats and integers clamp to
    // their largest values and pitch and velocity to 127, while tempo, signature and note length
    // keep the value. For -1e300, floats and integers clamp to their smallest, tempo, signature,
    // velocity and note length return to their defaults, and pitch reads 0. 2.5 truncates to 2 in
    // every integer field.
    const std::pair<const char*, Expected> cases[] = {
        {R"("nan")", defaults},
        {R"("NaN")", defaults},
        {R"("inf")", defaults},
        {R"("-inf")", defaults},
        {R"("-Infinity")", defaults},
        {"1e400", defaults},
        {"-1e400", defaults},
        {"1e300", {1e300, floatMax, floatMax, intMax, int64Max, 1e300, intMax, 127, 127, 1e300}},
        {"-1e300", {-1e300, -floatMax, -floatMax, intMin, int64Min, 120.0, 4, 0, 1, 0.0}},
        // Written back with 16 digits, the largest doubles would round past the range.
        {"1.7976931348623157e308", {1e308, floatMax, floatMax, intMax, int64Max, 1e308, intMax, 127, 127, 1e308}},
        {"2.5", {2.5, 2.5f, 2.5f, 2, 2, 2.5, 2, 2, 2, 2.5}},
    };
    for (const auto& [value, expected] : cases)
    {
        SCOPED_TRACE (value);
        const auto document = openAndRoundTrip (projectFile ("numbers", everyNumberAs (value)));
        ASSERT_EQ (document.tracks.size(), 1u);
        const auto& track = document.tracks[0];
        ASSERT_EQ (track.clips.size(), 1u);
        const auto& clip = track.clips[0];
        ASSERT_EQ (clip.notes.size(), 1u);
        ASSERT_EQ (track.automation.size(), 1u);
        ASSERT_EQ (track.automation[0].points.size(), 1u);
        ASSERT_EQ (track.pads.size(), 1u);
        ASSERT_EQ (document.sources.size(), 1u);

        EXPECT_EQ (document.bpm, expected.bpm);
        EXPECT_EQ (document.num, expected.signature);
        // Numerator and denominator both receive the same value.
        EXPECT_EQ (document.den, expected.signature);
        EXPECT_EQ (track.hue, expected.integer);
        for (const auto single : {track.volumeDb, track.pan, track.pads[0].gainDb, clip.gainDb, clip.normalizeGainDb})
            EXPECT_EQ (single, expected.single);
        EXPECT_EQ (clip.gain, expected.gain);
        for (const auto real :
             {clip.start, clip.length, clip.offset, clip.fadeIn, clip.fadeOut, clip.notes[0].start,
              track.automation[0].points[0].beat, track.automation[0].points[0].value, document.sources[0].sampleRate})
            EXPECT_EQ (real, expected.real);
        EXPECT_EQ (clip.notes[0].pitch, expected.pitch);
        EXPECT_EQ (clip.notes[0].velocity, expected.velocity);
        EXPECT_EQ (clip.notes[0].length, expected.noteLength);
        // The provenance time and the frame count are the 64-bit fields.
        EXPECT_EQ (clip.provenance.at (0).when, expected.wide);
        EXPECT_EQ (document.sources[0].frames, expected.wide);
        EXPECT_EQ (document.sources[0].channels, expected.integer);
    }
}

// n copies of an element as a JSON array.
juce::String listOf (int n, const juce::String& element)
{
    juce::StringArray items;
    for (int i = 0; i < n; ++i)
        items.add (element);
    return "[" + items.joinIntoString (",") + "]";
}

juce::String projectWithTracks (const juce::String& tracks, const juce::String& more = {})
{
    // more is appended after the tracks array inside the top-level object, so it holds further
    // keys, each starting with a comma.
    return R"({"formatVersion": 1, "meta": {"name": "N"}, "tracks": )" + tracks + more + "}";
}

// One track holding the given key and value.
juce::String projectWithTrackKey (const juce::String& key, const juce::String& value)
{
    return projectWithTracks ("[{\"id\": \"trk_1\", \"" + key + "\": " + value + "}]");
}

// One region of one track holding the given key and value.
juce::String projectWithRegionKey (const juce::String& key, const juce::String& value)
{
    return projectWithTrackKey ("clips", "[{\"id\": \"clp_1\", \"isMidi\": true, \"" + key + "\": " + value + "}]");
}

// Every one of these fails to open with its own error, whatever limit it passes or list it spoils.
TEST (CraftedProjectJson, WrongListsAndFloodsOfRecordsFailToOpen)
{
    const auto notAList = [] (const char* key) { return "project.json: \"" + juce::String (key) + "\" is not a list"; };
    const auto notARecord = [] (const char* key)
    { return "project.json: \"" + juce::String (key) + "\" holds an element that is not a record"; };
    // Limits small enough to reach with short texts: 1000 values in all and 3 records of each
    // kind.
    ProjectLimits small;
    small.jsonValues = 1000;
    small.records = {3, 3, 3, 3, 3, 3, 3, 3};
    // Two identical records, so two parents with two children each make four, one over the limit
    // of 3.
    const auto twoWith = [] (const juce::String& inside) { return listOf (2, "{" + inside + "}"); };
    // Counts are totals over the whole file, not per parent: two tracks of two regions each make
    // four regions, over the limit of 3. With 1001 tracks the value budget is reported rather than
    // the track limit, so values are counted first. 10,001 tracks pass the real track limit of
    // 10000.
    const struct
    {
        const char* name;
        juce::String json;
        const ProjectLimits* limits; // the real ones when null
        juce::String error;
    } cases[] = {
        {"text tracks", projectWithTracks (R"("x")"), nullptr, notAList ("tracks")},
        {"object tracks", projectWithTracks ("{}"), nullptr, notAList ("tracks")},
        {"number tracks", projectWithTracks ("5"), nullptr, notAList ("tracks")},
        {"text sources", projectWithTracks ("[]", R"(, "sources": "x")"), nullptr, notAList ("sources")},
        {"object tempo map", projectWithTracks ("[]", R"(, "timebase": {"tempoMap": {"bpm": 90}})"), nullptr,
         notAList ("tempoMap")},
        {"number signature", projectWithTracks ("[]", R"(, "timebase": {"timeSignature": 3})"), nullptr,
         notAList ("timeSignature")},
        {"object regions", projectWithTrackKey ("clips", "{}"), nullptr, notAList ("clips")},
        {"text automation", projectWithTrackKey ("automation", R"("volume")"), nullptr, notAList ("automation")},
        {"number points", projectWithTrackKey ("automation", R"([{"target": "pan", "points": 1}])"), nullptr,
         notAList ("points")},
        {"bool pads", projectWithTrackKey ("pads", "true"), nullptr, notAList ("pads")},
        {"object plug-ins", projectWithTrackKey ("plugins", R"({"id": "plg_1"})"), nullptr, notAList ("plugins")},
        {"text notes", projectWithRegionKey ("notes", R"("C4")"), nullptr, notAList ("notes")},
        {"number provenance", projectWithRegionKey ("provenance", "0"), nullptr, notAList ("provenance")},
        // Lists holding something that is no record, among records.
        {"number among tracks", projectWithTracks (R"([{"id": "trk_1"}, 1])"), nullptr, notARecord ("tracks")},
        {"text among tracks", projectWithTracks (R"(["a", {}])"), nullptr, notARecord ("tracks")},
        {"null among sources", projectWithTracks ("[]", R"(, "sources": [{"id": "src_1"}, null])"), nullptr,
         notARecord ("sources")},
        {"list in the tempo map", projectWithTracks ("[]", R"(, "timebase": {"tempoMap": [[{"bpm": 90}]]})"), nullptr,
         notARecord ("tempoMap")},
        {"bool among regions", projectWithTrackKey ("clips", R"([{}, true])"), nullptr, notARecord ("clips")},
        {"number among lanes", projectWithTrackKey ("automation", "[3]"), nullptr, notARecord ("automation")},
        {"null among points", projectWithTrackKey ("automation", R"([{"points": [{"beat": 1}, null]}])"), nullptr,
         notARecord ("points")},
        {"text among pads", projectWithTrackKey ("pads", R"(["pad"])"), nullptr, notARecord ("pads")},
        {"list among plug-ins", projectWithTrackKey ("plugins", R"([[{"id": "plg_1"}]])"), nullptr,
         notARecord ("plugins")},
        {"number among notes", projectWithRegionKey ("notes", R"([{"pitch": 60}, 60])"), nullptr, notARecord ("notes")},
        {"text among provenance", projectWithRegionKey ("provenance", R"(["made"])"), nullptr,
         notARecord ("provenance")},
        // Region fields that hold a list or an object, which no conversion makes a value of.
        {"list length", projectWithRegionKey ("length", "[1]"), nullptr,
         R"(project.json: a region's "length" is not a number)"},
        {"object start", projectWithRegionKey ("start", R"({"beat": 1})"), nullptr,
         R"(project.json: a region's "start" is not a number)"},
        {"list source", projectWithRegionKey ("sourceId", R"(["src_1"])"), nullptr,
         R"(project.json: a region's "sourceId" is not a text)"},
        {"object reversed", projectWithRegionKey ("reversed", "{}"), nullptr,
         R"(project.json: a region's "reversed" is not a flag)"},
        // One past the real track limit, and one past the value budget: refused before they are built.
        {"tracks past the limit", projectWithTracks (listOf (10'001, "{}")), nullptr,
         "project.json has too many tracks (more than 10000)"},
        {"values past the budget", projectWithTracks (listOf (1001, "{}")), &small,
         "project.json holds too many values (more than 1000)"},
        {"tracks", projectWithTracks (listOf (4, "{}")), &small, "project.json has too many tracks (more than 3)"},
        {"regions over tracks", projectWithTracks (listOf (2, R"({"clips": [{}, {}]})")), &small,
         "project.json has too many regions (more than 3)"},
        {"notes over regions", projectWithTrackKey ("clips", twoWith (R"("notes": [{}, {}])")), &small,
         "project.json has too many notes (more than 3)"},
        {"provenance", projectWithTrackKey ("clips", twoWith (R"("provenance": [{}, {}])")), &small,
         "project.json has too many provenance entries (more than 3)"},
        {"points over lanes", projectWithTrackKey ("automation", twoWith (R"("points": [{}, {}])")), &small,
         "project.json has too many automation points (more than 3)"},
        {"pads", projectWithTrackKey ("pads", listOf (4, R"({"index": 1})")), &small,
         "project.json has too many pads (more than 3)"},
        {"plug-in slots", projectWithTracks (listOf (2, R"({"plugins": [{}, {}]})")), &small,
         "project.json has too many plug-in slots (more than 3)"},
        {"sources", projectWithTracks ("[]", R"(, "sources": )" + listOf (4, "{}")), &small,
         "project.json has too many sources (more than 3)"},
    };
    for (const auto& c : cases)
    {
        Document document;
        juce::String error;
        const auto file = projectFile ("crafted", c.json);
        // Every case must fail and report the expected problem; the document is not examined.
        EXPECT_FALSE (c.limits != nullptr ? detail::loadProject (file, document, error, *c.limits)
                                          : loadProject (file, document, error))
            << c.name;
        EXPECT_EQ (error, c.error) << c.name;
    }

    // At the limits, with lists that are null, and with region fields given as text or null, the
    // project opens.
    Document atLimits;
    juce::String error;
    // Exactly 3 tracks meet the limit of 3, and a null sources list is read as none.
    const auto full = projectWithTracks (listOf (3, "{}"), R"(, "sources": null)");
    EXPECT_TRUE (detail::loadProject (projectFile ("full", full), atLimits, error, small)) << error;
    EXPECT_EQ (atLimits.tracks.size(), 3u);
    Document converted;
    // A numeric text for length, null for start and 1 for reversed are converted rather than
    // refused, unlike the lists and objects above.
    const auto lenient =
        projectWithTrackKey ("clips", R"([{"id": "clp_1", "length": "2.5", "start": null, "reversed": 1}])");
    ASSERT_TRUE (loadProject (projectFile ("lenient", lenient), converted, error)) << error;
    EXPECT_EQ (converted.tracks.at (0).clips.at (0).length, 2.5);
    EXPECT_TRUE (converted.tracks[0].clips[0].reversed);
}

// A crafted file whose tracks, regions, slots or sources repeat an identifier: the first keeps
// it (and its state), the others get new ones, so a command reaches the record it names and a
// save writes one state entry per slot and reopens the same.
TEST (CraftedProjectJson, RepeatedIdentifiersGetNewOnes)
{
    // trk_1 appears twice as a track id, clp_1 three times across two tracks, plg_1 three times as
    // a slot id and src_1 twice.
    const auto json = projectWithTracks (
        R"([{"id": "trk_1", "clips": [{"id": "clp_1", "name": "a"}, {"id": "clp_1", "name": "b"}],
             "plugins": [{"id": "plg_1", "identifier": "first"}, {"id": "plg_1", "identifier": "second"}]},
            {"id": "trk_2", "clips": [{"id": "clp_1", "name": "c"}], "plugins": [{"id": "plg_1", "identifier": "third"}]},
            {"id": "trk_1", "name": "again"}])",
        R"(, "sources": [{"id": "src_1", "path": "/a.wav"}, {"id": "src_1", "path": "/b.wav"}])");
    const auto folder = test::makeTempFolder ("repeated");
    // The state stored under plg_1 goes only to the first slot with that id.
    const auto file = test::ZipBytes()
                          .add ("project.json", json)
                          .add ("plugin-state/plg_1.bin", "STATE")
                          .writeTo (folder.getChildFile ("repeated.vesk"));
    Document document;
    juce::String error;
    ASSERT_TRUE (loadProject (file, document, error)) << error;
    ASSERT_EQ (document.tracks.size(), 3u);
    EXPECT_EQ (document.tracks[0].id, "trk_1");
    EXPECT_EQ (document.tracks[1].id, "trk_2");
    // The repeated track gets a new id with the same prefix but keeps its other fields.
    EXPECT_TRUE (document.tracks[2].id.startsWith ("trk_") && document.tracks[2].id != "trk_1")
        << document.tracks[2].id;
    EXPECT_EQ (document.tracks[2].name, "again");
    const juce::StringArray regionIds{document.tracks[0].clips.at (0).id, document.tracks[0].clips.at (1).id,
                                      document.tracks[1].clips.at (0).id};
    EXPECT_EQ (regionIds[0], "clp_1");
    for (const auto& id : {regionIds[1], regionIds[2]})
        EXPECT_TRUE (id.startsWith ("clp_") && id != "clp_1") << id;
    EXPECT_NE (regionIds[1], regionIds[2]);
    const auto& first = document.tracks[0].plugins;
    const auto& second = document.tracks[1].plugins;
    ASSERT_EQ (first.size(), 2u);
    ASSERT_EQ (second.size(), 1u);
    EXPECT_EQ (first[0].id, "plg_1");
    EXPECT_EQ (first[0].state.getSize(), 5u);
    juce::StringArray ids{first[0].id, first[1].id, second[0].id};
    // Slots given new ids start with no state rather than a copy of plg_1's.
    for (const auto* slot : {&first[1], &second[0]})
    {
        EXPECT_TRUE (slot->id.startsWith ("plg_")) << slot->id;
        EXPECT_EQ (slot->state.getSize(), 0u) << "no other slot's state";
    }
    // Case-sensitive removal; three remaining ids mean all three slots differ.
    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), 3);
    ASSERT_EQ (document.sources.size(), 2u);
    EXPECT_EQ (document.sources[0].id, "src_1");
    EXPECT_NE (document.sources[1].id, "src_1");
    EXPECT_EQ (document.sources[1].path, "/b.wav");

    // Saved and opened again, every slot keeps its own identifier and state.
    auto changed = document;
    // Giving a renamed slot its own state checks that a save writes one state entry per slot id
    // and that reopening pairs each entry with its slot.
    changed.tracks[1].plugins[0].state = juce::MemoryBlock ("THIRD", 5);
    const auto saved = folder.getChildFile ("saved.vesk");
    ASSERT_TRUE (saveProject (changed, saved, error)) << error;
    Document reopened;
    ASSERT_TRUE (loadProject (saved, reopened, error)) << error;
    EXPECT_EQ (test::comparableJson (reopened), test::comparableJson (changed));
    EXPECT_EQ (reopened.tracks[1].plugins[0].state, changed.tracks[1].plugins[0].state);
    // The second slot of the first track still has no state after the round trip.
    EXPECT_EQ (reopened.tracks[0].plugins[1].state.getSize(), 0u);
}
} // namespace
} // namespace vesk
