/*
 * Tests the MIDI region and note commands (clip.addMidi, note.add, note.update, note.delete,
 * note.list and clip.quantise) by running them through the bridge host. The fixture's helpers make
 * a region on the first track, find a clip by id, and check that a refused command leaves the
 * revision, the history and the tracks' JSON untouched. The tests check the stored values after
 * clamping, the exact replies, history labels and provenance entries, and that the engine's
 * rebuilt regions match the document.
 */
#include "BridgeTestSupport.h"
#include "audio/Region.h"

namespace vesk
{
namespace
{
class NoteCommandTest : public test::BridgeHostTest
{
protected:
    // Assumes the fixture's document holds at least one track; every helper below works on this
    // track only.
    Track& firstTrack() { return host->getDocument().tracks.front(); }

    // A MIDI region on the first track, made through the command; returns its identifier.
    juce::String addRegion()
    {
        EXPECT_TRUE ((bool) run ("clip.addMidi", object ({{"trackId", firstTrack().id}}))["ok"]);
        // The new region is appended, so the last clip of the track is the one just made.
        return firstTrack().clips.back().id;
    }

    Clip& region (const juce::String& id)
    {
        // Linear search by exact id. On a miss the failure is recorded and the first clip is
        // returned so callers still get a reference, which needs the track to hold at least one
        // clip.
        for (auto& clip : firstTrack().clips)
            if (clip.id == id)
                return clip;
        ADD_FAILURE() << "no region " << id;
        return firstTrack().clips.front();
    }

    juce::var addNote (const juce::String& id, int pitch, double start)
    {
        // Every note made here lasts one beat and leaves velocity to the command's default, which
        // the tests below expect to be 100.
        return run ("note.add", object ({{"clipId", id}, {"pitch", pitch}, {"start", start}, {"length", 1.0}}));
    }

    // Label of the newest history point; the history must not be empty.
    const juce::String& lastLabel() { return host->getHistory().entries().back().label; }

    // Runs a command that must fail and checks that it changed nothing.
    void expectRefused (const juce::String& name, const juce::var& args, const juce::String& error)
    {
        // Revision, history size and tracks are snapshotted, so any partial change made before the
        // error shows up in one of the three checks.
        const auto revision = host->getDocument().revision;
        const auto points = host->getHistory().entries().size();
        const auto before = juce::JSON::toString (host->documentJson()["tracks"], true);
        // The whole reply must equal the host's error reply for this text, not merely carry ok
        // false.
        EXPECT_EQ (juce::JSON::toString (run (name, args), true),
                   juce::JSON::toString (BridgeHost::errorReply (error), true))
            << name << " " << juce::JSON::toString (args, true);
        EXPECT_EQ (host->getDocument().revision, revision) << name;
        EXPECT_EQ (host->getHistory().entries().size(), points) << name;
        EXPECT_EQ (juce::JSON::toString (host->documentJson()["tracks"], true), before) << name;
    }
};

TEST_F (NoteCommandTest, MidiRegionStartsAtTheBarHoldingThePlayhead)
{
    struct Case
    {
        int numerator;
        double bpm;
        double playheadBeats;
        double start;
        double length;
    };
    // Start is the playhead rounded down to a bar, and length is four bars. Numerator 3 at beat
    // 9.5 gives start 9 and length 12. Numerator 0 acts as a one-beat bar, giving 9 and 4. Tempo
    // only changes how the playhead's seconds map back to beats.
    const std::vector<Case> cases{
        {4, 128.0, 9.5, 8.0, 16.0}, {3, 128.0, 9.5, 9.0, 12.0},  {0, 128.0, 9.5, 9.0, 4.0},
        {4, 110.0, 8.0, 8.0, 16.0}, {7, 97.0, 21.0, 21.0, 28.0}, {4, 128.0, 0.0, 0.0, 16.0},
    };
    for (const auto& c : cases)
    {
        auto& document = host->getDocument();
        document.num = c.numerator;
        document.bpm = c.bpm;
        // The engine must see the new signature and tempo before the beat position is converted to
        // seconds.
        host->getEngine().applyDocument (document);
        // The position is set in seconds, so the command converts back to beats; playheads exactly
        // on a bar (8, 21, 0) must stay on it.
        host->getEngine().setPosition (host->getEngine().beatsToSeconds (c.playheadBeats));

        const auto revision = document.revision;
        EXPECT_EQ (juce::JSON::toString (run ("clip.addMidi", object ({{"trackId", firstTrack().id}})), true),
                   R"({"ok": true, "message": "MIDI region added"})");
        const auto& clip = firstTrack().clips.back();
        EXPECT_EQ (clip.start, c.start) << c.numerator << " at " << c.playheadBeats;
        EXPECT_EQ (clip.length, c.length) << c.numerator << " at " << c.playheadBeats;
        // Each add is exactly one revision step.
        EXPECT_EQ (document.revision, revision + 1);
    }

    const auto& clips = firstTrack().clips;
    // Several cases start on the same bar, so regions overlap, yet none is refused or merged.
    ASSERT_EQ (clips.size(), cases.size()) << "regions may overlap";
    const auto& clip = clips.back();
    EXPECT_TRUE (clip.isMidi);
    EXPECT_TRUE (clip.id.startsWith ("clp_"));
    // Region ids are unique.
    EXPECT_NE (clip.id, clips.front().id);
    EXPECT_EQ (clip.name, "Drums MIDI");
    EXPECT_TRUE (clip.sourceId.isEmpty());
    EXPECT_TRUE (clip.notes.empty());
    EXPECT_EQ (clip.gain, 1.0f);
    ASSERT_EQ (clip.provenance.size(), 1u);
    EXPECT_EQ (clip.provenance[0].action, "create");
    EXPECT_EQ (clip.provenance[0].detail, "empty MIDI region");
    // Creation time in milliseconds since the epoch, within a minute of now.
    EXPECT_NEAR ((double) clip.provenance[0].when, (double) juce::Time::currentTimeMillis(), 60000.0);
    EXPECT_EQ (lastLabel(), "MIDI region added");
    EXPECT_TRUE (host->isDirty());

    auto* engineTrack = host->getEngine().findTrack (firstTrack().id);
    ASSERT_NE (engineTrack, nullptr);
    // One engine region per document clip shows the change was applied to the engine.
    EXPECT_EQ (engineTrack->getRegions().size(), cases.size());
}

TEST_F (NoteCommandTest, MidiRegionNeedsAKnownTrack)
{
    expectRefused ("clip.addMidi", object ({{"trackId", "trk_nope"}}), "select a track first");
    expectRefused ("clip.addMidi", object ({{"trackId", ""}}), "select a track first");
    expectRefused ("clip.addMidi", {}, "select a track first");
    expectRefused ("clip.addMidi", object ({{"trackId", firstTrack().id.toUpperCase()}}), "select a track first");
}

TEST_F (NoteCommandTest, AddedNotesAreClampedIntoRange)
{
    const auto id = addRegion();
    struct Case
    {
        juce::var args;
        Note stored;
    };
    // Expected fields are pitch, start, length, velocity. Pitch clamps to 0..127 and truncates
    // (61.9 gives 61). A start below 0 or NaN gives 0. A length under 0.0625, non-numeric or
    // infinite gives 0.0625. Velocity clamps to 1..127; missing gives 100, but null counts as
    // given and stores 1. Numeric strings such as "3.25" and "64" are parsed.
    const std::vector<Case> cases{
        {object ({{"pitch", 60}, {"start", 1.5}, {"length", 0.5}, {"velocity", 90}}), {60, 1.5, 0.5, 90}},
        {object ({{"pitch", 200}, {"start", -1}, {"length", 0}, {"velocity", 0}}), {127, 0.0, 0.0625, 1}},
        {object ({{"pitch", -5}, {"start", 2}, {"length", 0.01}, {"velocity", 300}}), {0, 2.0, 0.0625, 127}},
        {object ({{"pitch", 61.9}, {"start", "3.25"}, {"length", "abc"}}), {61, 3.25, 0.0625, 100}},
        {object ({{"pitch", "64"}, {"start", 1}, {"length", 2}, {"velocity", juce::var()}}), {64, 1.0, 2.0, 1}},
        {object ({{"start", std::numeric_limits<double>::quiet_NaN()},
                  {"length", std::numeric_limits<double>::infinity()}}),
         {0, 0.0, 0.0625, 100}},
    };
    for (const auto& c : cases)
    {
        // The case's args are cloned, so adding the clip id leaves the table used in failure
        // messages unchanged.
        auto args = c.args.clone();
        args.getDynamicObject()->setProperty ("clipId", id);
        EXPECT_EQ (juce::JSON::toString (run ("note.add", args), true), R"({"ok": true, "message": "Note added"})");
        // Notes are appended, so the last one is the note just added.
        const auto& note = region (id).notes.back();
        const auto what = juce::JSON::toString (c.args, true);
        EXPECT_EQ (note.pitch, c.stored.pitch) << what;
        EXPECT_EQ (note.start, c.stored.start) << what;
        EXPECT_EQ (note.length, c.stored.length) << what;
        EXPECT_EQ (note.velocity, c.stored.velocity) << what;
    }
    EXPECT_EQ (region (id).notes.size(), cases.size());
    EXPECT_EQ (lastLabel(), "Note added");

    // The rebuilt edit plays what the document holds.
    auto* engineTrack = host->getEngine().findTrack (firstTrack().id);
    ASSERT_NE (engineTrack, nullptr);
    // Only one region exists, so the engine's first region must be the MIDI region under test.
    ASSERT_EQ (engineTrack->getRegions().size(), 1u);
    auto* midi = dynamic_cast<MidiRegion*> (engineTrack->getRegions()[0].get());
    ASSERT_NE (midi, nullptr);
    // Every document note reached the engine in order; the first is compared field by field.
    ASSERT_EQ (midi->getNotes().size(), cases.size());
    EXPECT_EQ (midi->getNotes()[0].pitch, 60);
    EXPECT_EQ (midi->getNotes()[0].startBeat, 1.5);
    EXPECT_EQ (midi->getNotes()[0].lengthBeats, 0.5);
    EXPECT_EQ (midi->getNotes()[0].velocity, 90);
}

TEST_F (NoteCommandTest, UpdateChangesOnlyTheGivenFields)
{
    const auto id = addRegion();
    addNote (id, 60, 1.0);
    addNote (id, 62, 2.0);

    const auto revision = host->getDocument().revision;
    const auto points = host->getHistory().entries().size();
    // An update naming no fields still succeeds with an empty message, and still makes a history
    // point and a revision step.
    EXPECT_EQ (juce::JSON::toString (run ("note.update", object ({{"clipId", id}, {"index", 1}})), true),
               R"({"ok": true, "message": ""})");
    EXPECT_EQ (host->getDocument().revision, revision + 1) << "raised even when nothing changed";
    EXPECT_EQ (host->getHistory().entries().size(), points + 1);
    EXPECT_EQ (lastLabel(), "Move or resize note");
    EXPECT_EQ (region (id).notes[1].pitch, 62);

    // Fields not named keep their values: start 2.0 and velocity 100 from addNote. Pitch 300
    // clamps to 127 and length -2 to 0.0625.
    run ("note.update", object ({{"clipId", id}, {"index", 1}, {"pitch", 300}, {"length", -2}}));
    const auto& moved = region (id).notes[1];
    EXPECT_EQ (moved.pitch, 127);
    EXPECT_EQ (moved.start, 2.0);
    EXPECT_EQ (moved.length, 0.0625);
    EXPECT_EQ (moved.velocity, 100);

    // The index may be a numeric string; start -3 clamps to 0.
    run ("note.update", object ({{"clipId", id}, {"index", "0"}, {"start", -3}, {"velocity", juce::var()}}));
    const auto& first = region (id).notes[0];
    EXPECT_EQ (first.pitch, 60);
    EXPECT_EQ (first.start, 0.0);
    EXPECT_EQ (first.length, 1.0);
    EXPECT_EQ (first.velocity, 1) << "a key given as null is present";

    // With two notes the valid indexes are 0 and 1; negative, past-the-end and huge values are all
    // refused.
    for (const auto& index : {juce::var (-1), juce::var (2), juce::var (1e12)})
        expectRefused ("note.update", object ({{"clipId", id}, {"index", index}, {"pitch", 1}}), "no such note");
    // A clip id that differs by one character finds no region.
    expectRefused ("note.update", object ({{"clipId", id + "x"}, {"index", 0}}), "no MIDI region with that id");
}

TEST_F (NoteCommandTest, DeleteMovesLaterNotesDownAndListKeepsTheOrderOfAddition)
{
    const auto id = addRegion();
    // Notes are added out of start order: 67 at 3, 60 at 0, 64 at 2.
    addNote (id, 67, 3.0);
    addNote (id, 60, 0.0);
    addNote (id, 64, 2.0);

    // Deleting index 0 removes the 67 and shifts 60 and 64 to indexes 0 and 1, so index 2 no
    // longer exists.
    EXPECT_EQ (juce::JSON::toString (run ("note.delete", object ({{"clipId", id}, {"index", 0}})), true),
               R"({"ok": true, "message": "Note deleted"})");
    EXPECT_EQ (lastLabel(), "Note deleted");
    expectRefused ("note.delete", object ({{"clipId", id}, {"index", 2}}), "no such note");
    expectRefused ("note.delete", object ({{"clipId", id}, {"index", -1}}), "no such note");

    // The new note takes index 2 after the two left, though its start 0.5 is earlier than theirs.
    run ("note.add", object ({{"clipId", id}, {"pitch", 72}, {"start", 0.5}, {"length", 0.25}, {"velocity", 7}}));
    const auto points = host->getHistory().entries().size();
    const auto revision = host->getDocument().revision;
    const auto& clip = region (id);
    // The listing gives each note its index and keeps the order of addition, not start order.
    const auto expected = "{\"ok\": true, \"clipId\": \"" + id
                          + "\", \"name\": \"Drums MIDI\", \"lengthBeats\": 16.0, \"startBeats\": 0.0, \"notes\": ["
                            "{\"index\": 0, \"pitch\": 60, \"start\": 0.0, \"length\": 1.0, \"velocity\": 100}, "
                            "{\"index\": 1, \"pitch\": 64, \"start\": 2.0, \"length\": 1.0, \"velocity\": 100}, "
                            "{\"index\": 2, \"pitch\": 72, \"start\": 0.5, \"length\": 0.25, \"velocity\": 7}]}";
    // note.list is read-only: no history point and no revision step.
    EXPECT_EQ (juce::JSON::toString (run ("note.list", object ({{"clipId", clip.id}})), true), expected);
    EXPECT_EQ (host->getHistory().entries().size(), points) << "reading notes is no history point";
    EXPECT_EQ (host->getDocument().revision, revision);
}

TEST_F (NoteCommandTest, AudioRegionsAreNeverTakenForMidiOnes)
{
    auto& document = host->getDocument();
    Clip audio;
    audio.id = "clp_shared";
    audio.name = "Audio";
    // Clips are pushed straight into the document, bypassing commands. Track 0 gets an audio clip,
    // track 2 a MIDI clip with the same id, and track 1 an audio-only clip.
    document.tracks[0].clips.push_back (audio);
    Clip midi = audio;
    midi.isMidi = true;
    midi.name = "Later MIDI";
    midi.notes.push_back ({60, 0.0, 1.0, 100});
    document.tracks[2].clips.push_back (midi);
    Clip onlyAudio = audio;
    onlyAudio.id = "clp_audio";
    document.tracks[1].clips.push_back (onlyAudio);

    // The lookup passes over the audio clip on track 0, though it comes first, and finds the MIDI
    // clip on track 2, which then holds two notes.
    EXPECT_TRUE ((bool) addNote ("clp_shared", 62, 1.0)["ok"]);
    EXPECT_TRUE (document.tracks[0].clips[0].notes.empty());
    EXPECT_EQ (document.tracks[2].clips[0].notes.size(), 2u);
    EXPECT_EQ (run ("note.list", object ({{"clipId", "clp_shared"}}))["name"].toString(), "Later MIDI");

    const auto missing = juce::String ("no MIDI region with that id");
    // An id that only names an audio region is refused with the same text by every note command
    // and by quantise.
    expectRefused ("note.add", object ({{"clipId", "clp_audio"}, {"pitch", 60}}), missing);
    expectRefused ("note.update", object ({{"clipId", "clp_audio"}, {"index", 0}}), missing);
    expectRefused ("note.delete", object ({{"clipId", "clp_audio"}, {"index", 0}}), missing);
    expectRefused ("note.list", object ({{"clipId", "clp_audio"}}), missing);
    expectRefused ("clip.quantise", object ({{"id", "clp_audio"}}), missing);
    // Id matching is case-sensitive.
    expectRefused ("note.add", object ({{"clipId", "CLP_SHARED"}}), missing);
}

TEST_F (NoteCommandTest, QuantiseSnapsStartsOnly)
{
    const auto id = addRegion();
    // On the default grid of 0.25 beats, 0.124 is 0.496 steps and goes to 0. 0.125 is exactly half
    // a step and goes up to 0.25. 0.375 is 1.5 steps and goes to 0.5. One third is 1.33 steps and
    // goes to 0.25.
    for (const auto start : {0.124, 0.125, 0.375, 1.0 / 3.0})
        run ("note.add", object ({{"clipId", id}, {"pitch", 60}, {"start", start}, {"length", 0.3}, {"velocity", 80}}));

    // Without a grid argument every note is quantised, and the count appears in both the message
    // and the history label.
    EXPECT_EQ (juce::JSON::toString (run ("clip.quantise", object ({{"id", id}})), true),
               R"({"ok": true, "message": "Quantised 4 notes"})");
    EXPECT_EQ (lastLabel(), "Quantised 4 notes");
    const auto& notes = region (id).notes;
    ASSERT_EQ (notes.size(), 4u);
    const std::vector<double> snapped{0.0, 0.25, 0.5, 0.25};
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_EQ (notes[i].start, snapped[i]) << i;
        EXPECT_EQ (notes[i].length, 0.3) << i;
        EXPECT_EQ (notes[i].pitch, 60) << i;
        EXPECT_EQ (notes[i].velocity, 80) << i;
    }
    EXPECT_EQ (notes[1].start, notes[3].start) << "coinciding notes are kept, in their order";

    // clip.quantise reads the region from "id", not "clipId", so this call names no region.
    expectRefused ("clip.quantise", object ({{"clipId", id}}), "no MIDI region with that id");
}

TEST_F (NoteCommandTest, QuantiseRecordsItsGrid)
{
    const auto id = addRegion();
    run ("note.add", object ({{"clipId", id}, {"pitch", 60}, {"start", 0.7}, {"length", 1}}));
    // The detail is 1/(4/grid), rounded: 0.5 gives 1/8, one third gives 1/12, and 3 gives 4/3,
    // which rounds to 1/1. A numeric string grid is parsed.
    const std::vector<std::pair<juce::var, const char*>> grids{
        {0.5, "to 1/8"}, {1, "to 1/4"}, {1.0 / 3.0, "to 1/12"}, {"0.25", "to 1/16"}, {3, "to 1/1"},
    };
    for (const auto& [grid, detail] : grids)
    {
        EXPECT_TRUE ((bool) run ("clip.quantise", object ({{"id", id}, {"grid", grid}}))["ok"]);
        const auto& entry = region (id).provenance.back();
        EXPECT_EQ (entry.action, "quantise");
        EXPECT_EQ (entry.detail, detail) << grid.toString();
    }
    // One provenance entry per quantise, on top of the one made at creation.
    EXPECT_EQ (region (id).provenance.size(), grids.size() + 1);
    EXPECT_EQ (region (id).notes[0].start, 0.0) << "0.7, 0.5, 1, 1, 1, then 0 on a grid of 3";

    // Grids that snap to nothing are refused and change nothing.
    for (const auto& grid : {juce::var (0), juce::var(), juce::var ("abc"), juce::var (-0.25),
                             juce::var (std::numeric_limits<double>::quiet_NaN())})
        expectRefused ("clip.quantise", object ({{"id", id}, {"grid", grid}}), "grid must be greater than 0");

    // A grid too fine to divide by leaves the starts as they are.
    EXPECT_TRUE ((bool) run ("note.update", object ({{"clipId", id}, {"index", 0}, {"start", 5.5}}))["ok"]);
    EXPECT_TRUE ((bool) run ("clip.quantise", object ({{"id", id}, {"grid", 1e-320}}))["ok"]);
    EXPECT_EQ (region (id).notes[0].start, 5.5);
}

TEST_F (NoteCommandTest, QuantiseOfAnEmptyRegionStillCounts)
{
    const auto id = addRegion();
    const auto points = host->getHistory().entries().size();
    // Quantising an empty region still reports zero notes and adds a history point and a
    // provenance entry with the default grid.
    EXPECT_EQ (run ("clip.quantise", object ({{"id", id}}))["message"].toString(), "Quantised 0 notes");
    EXPECT_EQ (host->getHistory().entries().size(), points + 1);
    ASSERT_EQ (region (id).provenance.size(), 2u);
    EXPECT_EQ (region (id).provenance[1].detail, "to 1/16");
}
} // namespace
} // namespace vesk
