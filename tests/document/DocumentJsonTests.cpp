/*
 * Checks that documents turn into JSON and back. The tests cover the key order and defaults of a
 * new document, how colours and notes are written, defaults for missing keys, clamping of
 * out-of-range values, reading that appends, failures that leave the document unchanged, and
 * migration done on a copy. The helpers build version-1 roots from JSON text and read them into
 * fresh documents, and a test fails with the reader's own error if reading fails.
 */
#include "DocumentFixtures.h"
#include "document/DocumentJson.h"
#include "document/Migration.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
juce::var parse (const juce::String& text)
{
    // Uses EXPECT rather than ASSERT, so the parsed value is returned even when it is not an
    // object, and the later checks still run.
    auto value = juce::JSON::parse (text);
    EXPECT_TRUE (value.isObject()) << text;
    return value;
}

// A version-1 root with one track element and one source element given as JSON text.
juce::var rootWith (const juce::String& timebase, const juce::String& track, const juce::String& source = "{}")
{
    // The timebase, track and source are spliced in as raw text, so each case only has to write
    // the part it tests.
    return parse (R"({"formatVersion": 1, "meta": {"name": "N"}, "timebase": )" + timebase + R"(, "tracks": [)" + track
                  + R"(], "sources": [)" + source + "]}");
}

Document read (const juce::var& root)
{
    // Reading appends tracks and sources to whatever the document already holds, so each read
    // starts from a new document.
    Document document;
    juce::String error;
    EXPECT_TRUE (documentFromJson (root, document, error)) << error;
    return document;
}

TEST (DocumentJson, DefaultDocument)
{
    const auto json = documentToJson (Document());
    // Key order is part of the written form, so the keys are compared as one joined string.
    EXPECT_EQ (test::keysOf (json).joinIntoString (","), "formatVersion,meta,timebase,tracks,sources");
    EXPECT_EQ ((int) json["formatVersion"], 1);
    EXPECT_EQ (json["meta"]["name"].toString(), "Untitled");
    EXPECT_EQ (json["meta"]["createdBy"].toString(), "VESK 0.0.1");
    EXPECT_EQ (juce::JSON::toString (json["timebase"], true), R"({"tempoMap": [{"beat": 0, "bpm": 120.0}], )"
                                                              R"("timeSignature": [{"beat": 0, "num": 4, "den": 4}]})");
    EXPECT_EQ (json["tracks"].size(), 0);
    EXPECT_EQ (json["sources"].size(), 0);

    const auto modified = json["meta"]["modified"].toString();
    // The write time must lie within five seconds of now and come back unchanged from an ISO 8601
    // round trip.
    EXPECT_LE (std::abs (juce::Time::fromISO8601 (modified).toMilliseconds() - juce::Time::currentTimeMillis()), 5000);
    EXPECT_EQ (modified, juce::Time::fromISO8601 (modified).toISO8601 (true));
}

TEST (DocumentJson, ColourIsHexText)
{
    // Colours are written as lowercase hex without leading zeros: 0x00123456 gives 123456 and 0
    // gives 0. Each one must read back to the same number.
    const std::pair<juce::uint32, const char*> cases[] = {
        {0xff00ff00, "ff00ff00"}, {0x00123456, "123456"}, {0xffe8cf9a, "ffe8cf9a"}, {0, "0"}};
    for (const auto& [colour, textForm] : cases)
    {
        Document document;
        document.addTrack ("T", "audio").colour = colour;
        const auto json = documentToJson (document);
        EXPECT_EQ (json["tracks"][0]["colour"].toString(), textForm);
        EXPECT_EQ (read (json).tracks[0].colour, colour) << textForm;
    }
}

TEST (DocumentJson, NotesKeyOnlyForMidiRegions)
{
    Document document;
    auto& track = document.addTrack ("T", "audio");
    // A default clip is audio and gets no notes key. A MIDI clip without notes still gets an empty
    // array.
    track.clips.push_back ({});
    Clip midi;
    midi.isMidi = true;
    track.clips.push_back (midi);
    const auto clips = documentToJson (document)["tracks"][0]["clips"];
    EXPECT_FALSE (clips[0].hasProperty ("notes"));
    EXPECT_EQ (juce::JSON::toString (clips[1]["notes"], true), "[]");
}

TEST (DocumentJson, ReaderDefaultsForMissingKeys)
{
    // Empty clip, automation and plug-in objects still become elements, filled with defaults.
    const auto document = read (rootWith ("{}", R"({"clips": [{}], "automation": [{}], "plugins": [{}]})"));
    EXPECT_EQ (document.name, "N");
    EXPECT_EQ (document.bpm, 120.0); // no tempo map keeps the document's tempo
    ASSERT_EQ (document.tracks.size(), 1u);
    const auto& track = document.tracks[0];
    EXPECT_EQ (track.kind, "");
    // The instrument falls back to sampler even though kind stays empty.
    EXPECT_EQ (track.instrument, "sampler");
    EXPECT_EQ (track.colour, 0u);
    EXPECT_EQ (track.clips[0].gain, 0.0f);
    EXPECT_EQ (track.automation[0].target, "");
    EXPECT_EQ (track.plugins[0].format, "");
    EXPECT_FALSE (track.plugins[0].engineState.isValid());
    EXPECT_EQ (read (rootWith ("{}", R"({"instrument": "synth"})")).tracks[0].instrument, "synth");

    Document keeps;
    keeps.bpm = 99.0;
    keeps.num = 3;
    juce::String error;
    // An empty tempo map and a missing signature set nothing, so the values already in the
    // document remain.
    ASSERT_TRUE (documentFromJson (rootWith (R"({"tempoMap": []})", "{}"), keeps, error));
    EXPECT_EQ (keeps.bpm, 99.0);
    EXPECT_EQ (keeps.num, 3);
}

TEST (DocumentJson, ValuesFromFilesAreMadeSafe)
{
    struct Case
    {
        const char* timebase;
        double bpm;
        int num, den;
    };
    // A missing, negative, infinite or non-numeric tempo, and a zero or negative signature, fall
    // back to 120 bpm in 4/4. A huge numerator clamps to the int maximum, a denominator of 3 is
    // kept, and with two tempo entries the first one wins.
    const Case timebases[] = {
        {R"({"tempoMap": [{"beat": 0}]})", 120.0, 4, 4},
        {R"({"tempoMap": [{"bpm": -5}], "timeSignature": [{"num": 0, "den": -2}]})", 120.0, 4, 4},
        {R"({"tempoMap": [{"bpm": 1e999}], "timeSignature": [{}]})", 120.0, 4, 4},
        {R"({"tempoMap": [{"bpm": "fast"}], "timeSignature": [{"num": 1e300, "den": 3}]})", 120.0, 2147483647, 3},
        {R"({"tempoMap": [{"bpm": 140.5}, {"bpm": 90}], "timeSignature": [{"num": 6, "den": 8}]})", 140.5, 6, 8},
    };
    for (const auto& c : timebases)
    {
        const auto document = read (rootWith (c.timebase, "{}"));
        EXPECT_EQ (document.bpm, c.bpm) << c.timebase;
        EXPECT_EQ (document.num, c.num) << c.timebase;
        EXPECT_EQ (document.den, c.den) << c.timebase;
    }

    // Out-of-range track numbers are clamped to the limits of their type rather than being
    // dropped.
    const auto document = read (rootWith ("{}", R"({
        "volumeDb": 1e300, "hue": -1e300,
        "pads": [{"index": -1}, {"index": 16}, {"index": 2, "name": "a"}, {"index": 2, "name": "b"}, {"index": 15}],
        "clips": [{"isMidi": true, "notes": [
            {"pitch": -3, "velocity": 0, "length": -2},
            {"pitch": 300, "velocity": 1000, "length": 1.5},
            {"pitch": 64, "velocity": 64, "length": 0.25}]}]})",
                                          R"({"path": "relative/take.wav", "frames": 1e300, "channels": "2"})"));
    const auto& track = document.tracks[0];
    EXPECT_EQ (track.volumeDb, std::numeric_limits<float>::max());
    EXPECT_EQ (track.hue, std::numeric_limits<int>::min());
    // Pads with an index outside 0 to 15 are dropped, and a repeated index keeps its first entry.
    // Here -1, 16 and the second 2 go, leaving 2 and 15.
    ASSERT_EQ (track.pads.size(), 2u);
    EXPECT_EQ (track.pads[0].index, 2);
    EXPECT_EQ (track.pads[0].name, "a");
    EXPECT_EQ (track.pads[1].index, 15);

    const auto& notes = track.clips[0].notes;
    ASSERT_EQ (notes.size(), 3u);
    // Pitch clamps to 0..127, velocity to 1..127, and a negative length to 0. So pitch -3 with
    // velocity 0 becomes 0 and 1, and pitch 300 with velocity 1000 becomes 127 and 127.
    const int expected[3][2] = {{0, 1}, {127, 127}, {64, 64}};
    const double lengths[3] = {0.0, 1.5, 0.25};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (notes[i].pitch, expected[i][0]);
        EXPECT_EQ (notes[i].velocity, expected[i][1]);
        EXPECT_EQ (notes[i].length, lengths[i]);
    }
    EXPECT_EQ (document.sources[0].path, "relative/take.wav");
    // Frames clamp to the 64-bit maximum, the channel count is read from the string "2", and the
    // relative path is kept as given.
    EXPECT_EQ (document.sources[0].frames, std::numeric_limits<juce::int64>::max());
    EXPECT_EQ (document.sources[0].channels, 2);
}

TEST (DocumentJson, ReadingAppendsAndNeverChangesTheRoot)
{
    const auto root = documentToJson (test::fullDocument());
    const auto before = jsonFileText (root);
    Document document;
    juce::String error;
    ASSERT_TRUE (documentFromJson (root, document, error));
    ASSERT_TRUE (documentFromJson (root, document, error));
    // Reading twice appends: the fixture's two tracks and one source become four and two.
    EXPECT_EQ (document.tracks.size(), 4u);
    EXPECT_EQ (document.sources.size(), 2u);
    // The root's text is unchanged, so reading does not edit the value it reads from.
    EXPECT_EQ (jsonFileText (root), before);
}

TEST (DocumentJson, FailuresLeaveTheDocumentUntouched)
{
    // An array, a number, a root without formatVersion and one with a newer version each fail with
    // their own message.
    const std::pair<juce::var, const char*> cases[] = {
        {juce::var (juce::Array<juce::var>{}), "project.json is not an object"},
        {juce::var (3), "project.json is not an object"},
        {parse (R"({"meta": {"name": "X"}, "tracks": [{}]})"),
         "no formatVersion in project.json (not a VESK project?)"},
        {parse (R"({"formatVersion": 2, "tracks": [{}]})"),
         "this project was saved by a newer version of VESK (project format 2, this build writes 1). Update VESK to "
         "open it. The file has not been modified."},
    };
    for (const auto& [root, expectedError] : cases)
    {
        Document document;
        document.addTrack ("Keep", "audio");
        // The documents are compared without the write time, which comparableJson removes.
        const auto before = test::comparableJson (document);
        juce::String error;
        EXPECT_FALSE (documentFromJson (root, document, error));
        EXPECT_EQ (error, expectedError);
        EXPECT_EQ (test::comparableJson (document), before);
    }
}

TEST (DocumentJson, MigrationIsTracedAndWorksOnACopy)
{
    const test::TraceCapture capture;
    // The migration target override sends a version-1 root through migration, though this build
    // writes format 1. The override is set back to 0 straight after reading.
    setMigrationTargetOverride (3);
    const auto root = parse (R"({"formatVersion": 1, "meta": {"name": "Old"}})");
    Document document;
    juce::String error;
    ASSERT_TRUE (documentFromJson (root, document, error)) << error;
    setMigrationTargetOverride (0);

    EXPECT_EQ (document.name, "Old");
    // The root still says formatVersion 1 and has no marker key, so migration worked on a copy and
    // left the caller's value alone.
    EXPECT_EQ ((int) root["formatVersion"], 1);
    EXPECT_FALSE (root.hasProperty ("_testMigratedFrom1"));
    EXPECT_TRUE (capture.lines().contains ("document: migrated forward to formatVersion 1"));
}
} // namespace
} // namespace vesk
