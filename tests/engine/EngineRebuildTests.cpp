/*
 * Builds documents, applies them to an EngineHost with no devices and checks what the rebuilt edit
 * holds or renders. Audio cases render to a file and compare samples at probe times with the ramp
 * source's value at the matching source time. Most tests reuse one host across several
 * applyDocument calls, so each call after the first is a rebuild over the edit the previous one
 * left. Later tests check the rebuild's bookkeeping: which tracks get new regions, which lookups
 * and known source paths follow the document, and which skipped clips are traced.
 */
#include "EngineTestSupport.h"

using vesk::Document;
using vesk::Engine;
using vesk::EngineHost;
using namespace vesk::test;

namespace
{
// The -1000 dB floor means only gains at or below -1000 dB come back as zero; every level these
// tests use converts exactly.
float dbGain (float db)
{
    return juce::Decibels::decibelsToGain (db, -1000.0f);
}

// A small instrument for the tests: a constant level of velocity / 254 while any note is held.
class LevelInstrument : public vesk::Plugin
{
public:
    // The plugin is identified by this string only; nothing here registers it, and the test
    // inserts it by hand.
    juce::String getPluginType() const override { return "test-level"; }
    bool takesMidiInput() const override { return true; }
    // The held-note count is cleared, but level is kept: it is only read while held > 0, and every
    // note-on that raises held sets it first.
    void reset() override { held = 0; }
    void process (const vesk::PluginRenderContext& context) override
    {
        // One iterator walks the block's events alongside the sample index, so each event is
        // applied once, just before the sample at its position is written; an event at sample 10
        // is heard from sample 10 on.
        auto events = context.midi.cbegin();
        for (int i = 0; i < context.numSamples; ++i)
        {
            for (; events != context.midi.cend() && (*events).samplePosition <= i; ++events)
            {
                const auto message = (*events).getMessage();
                if (message.isNoteOn())
                {
                    // Held notes are counted, so overlapping notes keep the sound on until the
                    // last note-off; the level follows the newest note-on, e.g. velocity 127 gives
                    // 0.5.
                    ++held;
                    level = (float) message.getVelocity() / 254.0f;
                }
                else if (message.isNoteOff() && held > 0)
                {
                    // The held > 0 test above keeps an unmatched note-off from driving the count
                    // negative, which would leave the next note-on silent.
                    --held;
                }
            }
            // Adds to the channels rather than overwriting them, so the level mixes with whatever
            // the block already carries.
            for (int c = 0; c < context.numChannels; ++c)
                context.channels[c][i] += held > 0 ? level : 0.0f;
        }
    }

private:
    int held = 0;
    float level = 0.0f;
};

// One expected stereo sample: the render time and the values the left and right channels must hold
// there.
struct Probe
{
    double seconds;
    float left, right;
};

// A named edit to a fresh one-region document, and the samples its render must show.
struct RebuildCase
{
    const char* name;
    std::function<void (Document&)> change;
    std::vector<Probe> probes;
};

// The value the ramp source holds at this many seconds into the file; every expected level below
// is built from it.
float v (double seconds)
{
    return rampValue (seconds);
}
} // namespace

TEST (EngineRebuild, EachFieldOfATrackAndRegionIsHeard)
{
    const auto folder = makeTempFolder ("rebuild");
    const auto source = writeRampSource (folder.getChildFile ("ramp.wav"));
    // The region's 2 s of source, mirrored: its first sample plays the span's last.
    const auto lastSample = (sourceRate * 2.0 - 1.0) / sourceRate;

    // Region and fade positions are in beats; at this document's tempo a beat lasts half a second,
    // as the probes show. In "placement and offset" the start of 4.0 is first heard at 2.0 s, and
    // at 2.9 s the source is read 0.9 + 1.5 = 2.4 s in.
    const std::vector<RebuildCase> cases = {
        {"plain", [] (Document&) {}, {{0.0, v (0.0), v (0.0)}, {1.5, v (1.5), v (1.5)}}},
        {"placement and offset",
         [] (Document& d)
         {
             auto& clip = d.tracks[0].clips[0];
             clip.start = 4.0;
             clip.length = 2.0;
             clip.offset = 1.5;
         },
         {{1.0, 0.0f, 0.0f}, {2.0, v (1.5), v (1.5)}, {2.9, v (2.4), v (2.4)}}},
        {"gain",
         [] (Document& d) { d.tracks[0].clips[0].gainDb = -6.0f; },
         {{0.5, v (0.5) * dbGain (-6), v (0.5) * dbGain (-6)}}},
        {"normalised gain",
         [] (Document& d)
         {
             // With normalized set, the heard gain is gainDb plus normalizeGainDb: -3 + 5 = +2 dB.
             // The next case shows normalizeGainDb is ignored without the flag.
             auto& clip = d.tracks[0].clips[0];
             clip.gainDb = -3.0f;
             clip.normalized = true;
             clip.normalizeGainDb = 5.0f;
         },
         {{0.5, v (0.5) * dbGain (2), v (0.5) * dbGain (2)}}},
        {"normalise gain unused when not normalised",
         [] (Document& d)
         {
             auto& clip = d.tracks[0].clips[0];
             clip.gainDb = -3.0f;
             clip.normalizeGainDb = 5.0f;
         },
         {{0.5, v (0.5) * dbGain (-3), v (0.5) * dbGain (-3)}}},
        {"fade in",
         [] (Document& d) { d.tracks[0].clips[0].fadeIn = 1.0; },
         {{0.25, v (0.25) * 0.5f, v (0.25) * 0.5f}, {1.0, v (1.0), v (1.0)}}},
        {"fade out",
         [] (Document& d) { d.tracks[0].clips[0].fadeOut = 2.0; },
         {{0.5, v (0.5), v (0.5)}, {1.5, v (1.5) * 0.5f, v (1.5) * 0.5f}}},
        {"reversed",
         [] (Document& d) { d.tracks[0].clips[0].reversed = true; },
         {{0.0, v (lastSample), v (lastSample)}, {0.5, v (lastSample - 0.5), v (lastSample - 0.5)}}},
        {"mute", [] (Document& d) { d.tracks[0].mute = true; }, {{0.5, 0.0f, 0.0f}}},
        {"volume",
         [] (Document& d) { d.tracks[0].volumeDb = -6.0f; },
         {{0.5, v (0.5) * dbGain (-6), v (0.5) * dbGain (-6)}}},
        {"pan right", [] (Document& d) { d.tracks[0].pan = 1.5f; }, {{0.5, 0.0f, v (0.5)}}},
        {"pan near centre snaps to it", [] (Document& d) { d.tracks[0].pan = 0.004f; }, {{0.5, v (0.5), v (0.5)}}},
        {"pan left a little", [] (Document& d) { d.tracks[0].pan = -0.5f; }, {{0.5, v (0.5), v (0.5) * 0.5f}}},
        {"volume automation, last record with points wins",
         [] (Document& d)
         {
             // Only the last record named "volume" that has points is used: the empty one after it
             // and the "reverb" one change nothing. Its curve climbs from 0 to 1 over 4 beats (2
             // s), so at 1.0 s it reads 0.5, which the probe expects to be heard as a gain of
             // 0.25.
             d.tracks[0].automation.push_back ({"volume", {{0.0, 0.1}}});
             d.tracks[0].automation.push_back ({"volume", {{0.0, 0.0}, {4.0, 1.0}}});
             d.tracks[0].automation.push_back ({"volume", {}});
             d.tracks[0].automation.push_back ({"reverb", {{0.0, 1.0}}});
         },
         {{1.0, v (1.0) * 0.25f, v (1.0) * 0.25f}}},
        {"pan automation",
         [] (Document& d) {
             // A pan automation value of 0.0 is heard as full left: the right channel is silent
             // and the left is untouched.
             d.tracks[0].automation.push_back ({"pan", {{0.0, 0.0}}});
         },
         {{0.5, v (0.5), 0.0f}}},
        {"solo silences the others",
         [] (Document& d)
         {
             // Both tracks play the same region, so the probe's single-track level proves the
             // unsoloed first track is silenced; the next case shows the unsoloed sum is twice as
             // loud.
             d.tracks.push_back (d.tracks[0]);
             d.tracks[1].id = "trk_b";
             d.tracks[1].solo = true;
         },
         {{0.5, v (0.5), v (0.5)}}},
        {"two tracks sum",
         [] (Document& d)
         {
             d.tracks.push_back (d.tracks[0]);
             d.tracks[1].id = "trk_b";
         },
         {{0.5, 2 * v (0.5), 2 * v (0.5)}}},
    };

    // One host for every case: each case's applyDocument rebuilds over the edit the previous case
    // left, which is part of what is under test.
    EngineHost host (Engine::Devices::none);
    for (auto& c : cases)
    {
        // Each case starts from its own fresh document, so no change carries over into the next
        // case.
        auto document = oneRegionDocument (source, 0.0, 4.0);
        c.change (document);
        host.applyDocument (document);
        // All cases render to the same file name, each render replacing the last one's output.
        const auto rendered = renderEdit (host, folder.getChildFile ("out.wav"));
        ASSERT_EQ (rendered.getNumChannels(), 2) << c.name;
        for (auto& probe : c.probes)
        {
            // The 2e-4 tolerance covers the rounding between the computed gain or fade and the
            // rendered sample.
            EXPECT_NEAR (sampleAt (rendered, 0, probe.seconds), probe.left, 2e-4) << c.name << " at " << probe.seconds;
            EXPECT_NEAR (sampleAt (rendered, 1, probe.seconds), probe.right, 2e-4) << c.name << " at " << probe.seconds;
        }
    }
}

// The second track is a copy of the first whose region starts at beat 2.0, 1.0 s into the edit, so
// the edit runs to 3.0 s while both tracks exist.
TEST (EngineRebuild, ASecondIdenticalRebuildChangesNothingAndDeletedTracksFallSilent)
{
    const auto folder = makeTempFolder ("rebuild");
    const auto source = writeRampSource (folder.getChildFile ("ramp.wav"));
    auto document = oneRegionDocument (source, 0.0, 4.0);
    document.tracks[0].clips[0].fadeIn = 0.5;
    document.tracks.push_back (document.tracks[0]);
    document.tracks[1].id = "trk_b";
    document.tracks[1].clips[0].start = 2.0;

    EngineHost host (Engine::Devices::none);
    host.applyDocument (document);
    const auto first = renderEdit (host, folder.getChildFile ("first.wav"));
    // Applying the same document again must not duplicate tracks or regions; the counts below
    // check that before the renders are compared.
    host.applyDocument (document);
    ASSERT_EQ (host.getEdit().getNumAudioTracks(), 2);
    for (auto* track : host.getEdit().getAudioTracks())
        EXPECT_EQ (track->getRegions().size(), 1u);
    const auto second = renderEdit (host, folder.getChildFile ("second.wav"));
    vesk::DeterminismReport report;
    vesk::compareRenders (first, second, report);
    EXPECT_TRUE (report.deterministic) << report.note;
    // A positive total shows that compareRenders actually compared samples, so a deterministic
    // result over nothing cannot pass.
    EXPECT_GT (report.total, 0);

    // The second track is deleted from the document: it must neither play nor export.
    document.tracks.pop_back();
    host.applyDocument (document);
    EXPECT_EQ (host.getEdit().getNumAudioTracks(), 1);
    EXPECT_EQ (host.findTrack ("trk_b"), nullptr);
    EXPECT_EQ (host.findTrack ("trk_a"), host.getEdit().getAudioTracks()[0]);
    const auto after = renderEdit (host, folder.getChildFile ("after.wav"));
    EXPECT_NEAR (sampleAt (after, 0, 1.5), v (1.5), 2e-4) << "only the first track sounds";
    // With trk_b gone the edit ends where trk_a's region ends, 4 beats = 2.0 s, rather than at the
    // deleted track's 3.0 s.
    EXPECT_NEAR (after.getNumSamples(), 2.0 * 44100, 1) << "the edit ends with the first track's region";
}

// Each of the three added clips fails in a different way: its source id is not in the document,
// its path names no file, or its path names a folder. The plugin slot and the instrument track add
// no trace lines, since the expected trace holds only the three skipped clips.
TEST (EngineRebuild, MissingSourcesAndUnbuiltPartsAreTraced)
{
    const auto folder = makeTempFolder ("rebuild");
    const auto source = writeRampSource (folder.getChildFile ("ramp.wav"));
    auto document = oneRegionDocument (source, 0.0, 4.0);
    auto& clips = document.tracks[0].clips;
    clips.push_back (clips[0]);
    clips.back().name = "Ghost";
    clips.back().sourceId = "src_gone";
    clips.push_back (clips[0]);
    clips.back().name = "Deleted";
    clips.back().sourceId = "src_deleted";
    clips.push_back (clips[0]);
    clips.back().name = "Folder";
    clips.back().sourceId = "src_folder";
    const auto deleted = folder.getChildFile ("deleted.wav").getFullPathName();
    document.sources.push_back ({"src_deleted", deleted, 44100, 0, 1, {}});
    document.sources.push_back ({"src_folder", folder.getFullPathName(), 44100, 0, 1, {}});

    vesk::PluginSlot slot;
    slot.id = "plg_a";
    slot.identifier = "Echo";
    document.tracks[0].plugins.push_back (slot);
    document.addInstrumentTrack ("Kit");

    EngineHost host (Engine::Devices::none);
    const TraceCapture capture;
    host.applyDocument (document);
    juce::StringArray expected;
    expected.add ("applyDocument: SKIPPED clip 'Ghost' -- no source 'src_gone' in the document");
    expected.add ("applyDocument: SKIPPED clip 'Deleted' -- file does not exist: " + deleted);
    expected.add ("applyDocument: SKIPPED clip 'Folder' -- file does not exist: " + folder.getFullPathName());
    // Only the trace lines written during this applyDocument are captured, since the capture was
    // made just before it.
    EXPECT_EQ (capture.lines(), expected);
    auto* track = host.findTrack ("trk_a");
    ASSERT_NE (track, nullptr);
    ASSERT_EQ (track->getRegions().size(), 1u) << "the good region is still built";
    // Known source paths come from the document's source list, not from the files found on disk,
    // so the missing file and the folder are listed too.
    EXPECT_EQ (host.getKnownSourcePaths(),
               (vesk::StringSet{source.getFullPathName(), deleted, folder.getFullPathName()}));
}

TEST (EngineRebuild, MidiRegionsPlayTheirNotesIntoTheTrack)
{
    const auto folder = makeTempFolder ("rebuild");
    Document document;
    // At 60 bpm a beat is one second, so beat positions below read directly as seconds.
    document.bpm = 60.0;
    vesk::Track track;
    track.id = "trk_m";
    track.name = "Keys";
    vesk::Clip clip;
    clip.isMidi = true;
    clip.name = "Riff";
    clip.start = 1.0;
    clip.length = 3.0;
    // The notes are given out of time order; the checks below show the region keeps the document's
    // order, with pitch 64 first.
    clip.notes = {{64, 1.0, 0.5, 127}, {60, 0.0, 0.5, 127}};
    track.clips.push_back (clip);
    document.tracks.push_back (track);

    EngineHost host (Engine::Devices::none);
    host.applyDocument (document);
    auto* engineTrack = host.findTrack ("trk_m");
    ASSERT_NE (engineTrack, nullptr);
    auto* region = dynamic_cast<vesk::MidiRegion*> (engineTrack->getRegions()[0].get());
    ASSERT_NE (region, nullptr);
    EXPECT_EQ (region->getName(), "Riff");
    EXPECT_DOUBLE_EQ (region->getStart(), 1.0);
    EXPECT_DOUBLE_EQ (region->getLength(), 3.0);
    ASSERT_EQ (region->getNotes().size(), 2u);
    EXPECT_EQ (region->getNotes()[0].pitch, 64);
    EXPECT_DOUBLE_EQ (region->getNotes()[0].startBeat, 1.0);

    // The plugin is added after the rebuild, straight into the engine track's plugin list, so no
    // document data describes it.
    engineTrack->getPluginList().insertPlugin (new LevelInstrument());
    const auto rendered = renderEdit (host, folder.getChildFile ("midi.wav"));
    // The render ends where the region does: a start of 1 s plus a length of 3 s gives 4 s of 44.1
    // kHz samples.
    ASSERT_EQ (rendered.getNumSamples(), 4 * 44100);
    // Velocity 127 gives this level. The region starts at 1 s, so pitch 60 at beat 0 sounds from
    // 1.0 to 1.5 s and pitch 64 at beat 1 from 2.0 to 2.5 s; the probes fall inside and between
    // those spans.
    const float on = 127.0f / 254.0f;
    for (auto [seconds, level] :
         std::vector<std::pair<double, float>>{{0.5, 0.0f}, {1.25, on}, {1.75, 0.0f}, {2.25, on}, {2.75, 0.0f}})
        EXPECT_NEAR (sampleAt (rendered, 0, seconds), level, 1e-6) << seconds;
}

// The engine keeps the notes it made from each chunk of a region's notes: a rebuild after an edit,
// or back to the notes before it, holds the document's notes of that moment.
TEST (EngineRebuild, RebuiltMidiRegionsHoldTheNotesOfTheDocumentAsItIsNow)
{
    Document before;
    auto& track = before.tracks.emplace_back();
    track.id = "trk_m";
    auto& clip = track.clips.emplace_back();
    clip.isMidi = true;
    clip.length = 2000.0;
    for (int i = 0; i < 2500; ++i) // three chunks
        clip.notes.push_back ({i % 128, i * 0.5, 0.25, 100});
    // The second document differs in a note inside the middle chunk and in one appended note,
    // which falls at beat 1.0 but sits last in the list.
    auto after = before;
    after.tracks[0].clips[0].notes[1500].pitch = 1;
    after.tracks[0].clips[0].notes.push_back ({2, 1.0, 0.25, 100});

    EngineHost host (Engine::Devices::none);
    const auto pitches = [&host]
    {
        std::vector<int> result;
        const auto* region = dynamic_cast<vesk::MidiRegion*> (host.findTrack ("trk_m")->getRegions()[0].get());
        for (const auto& note : region->getNotes())
            result.push_back (note.pitch);
        return result;
    };
    const auto pitchesOf = [] (const Document& document)
    {
        std::vector<int> result;
        for (const auto& note : document.tracks[0].clips[0].notes)
            result.push_back (note.pitch);
        return result;
    };
    // Going from before to after and back twice means a rebuild must not hand back notes kept from
    // an earlier document: every result must equal the document applied at that moment, order
    // included.
    for (const auto* document : {&before, &after, &before, &after})
    {
        host.applyDocument (*document);
        EXPECT_EQ (pitches(), pitchesOf (*document));
    }
}

TEST (EngineRebuild, AutomationReachesTheCurvesInSecondsClampedAndIsClearedWithTheDocument)
{
    const auto folder = makeTempFolder ("rebuild");
    auto document = oneRegionDocument (writeRampSource (folder.getChildFile ("ramp.wav")), 0.0, 4.0);
    // The volume values -0.5 and 5.0 lie outside the curve's range and are expected clamped to 0
    // and 1; the point at beat 4.0 lands at 2.0 s.
    document.tracks[0].automation.push_back ({"volume", {{0.0, -0.5}, {4.0, 5.0}}});
    document.tracks[0].automation.push_back ({"pan", {{2.0, 0.25}}});

    EngineHost host (Engine::Devices::none);
    host.applyDocument (document);
    auto& volumeAndPan = host.findTrack ("trk_a")->getVolumeAndPan();
    const auto& volume = volumeAndPan.getVolumeParameter().getCurve().getPoints();
    ASSERT_EQ (volume.size(), 2u);
    // Times are converted from beats to seconds: beat 4.0 is 2.0 s and, for pan, beat 2.0 is 1.0
    // s.
    EXPECT_DOUBLE_EQ (volume[1].time, 2.0);
    EXPECT_FLOAT_EQ (volume[0].value, 0.0f);
    EXPECT_FLOAT_EQ (volume[1].value, 1.0f);
    const auto& pan = volumeAndPan.getPanParameter().getCurve().getPoints();
    ASSERT_EQ (pan.size(), 1u);
    EXPECT_DOUBLE_EQ (pan[0].time, 1.0);
    // A document pan value of 0.25 is stored on the curve as -0.5, just as 0.0 was heard as full
    // left in the first test.
    EXPECT_FLOAT_EQ (pan[0].value, -0.5f);

    // The reference to the track's volume-and-pan is held across this rebuild, so the same track
    // object must still be in place for these checks to read it.
    document.tracks[0].automation.clear();
    host.applyDocument (document);
    EXPECT_TRUE (volumeAndPan.getVolumeParameter().getCurve().isEmpty());
    EXPECT_TRUE (volumeAndPan.getPanParameter().getCurve().isEmpty());
}

// The rebuild keeps its lookups from one call to the next; each step changes what they must follow
// and checks the engine against the document again, file checks included.
// A rebuild builds again the regions of the tracks whose regions changed, and those of every
// track when the tempo or a source's file did; an equal copy of a region counts as unchanged.
TEST (EngineRebuild, OnlyTracksWhoseRegionsChangedAreBuiltAgain)
{
    // The second track holds a copy of the audio region plus a MIDI region, so its last region is
    // the MIDI one and can be rebuilt without any audio file.
    const auto folder = makeTempFolder ("rebuild");
    const auto source = writeRampSource (folder.getChildFile ("ramp.wav"));
    auto document = oneRegionDocument (source, 0.0, 4.0);
    document.tracks.push_back (document.tracks[0]);
    document.tracks[1].id = "trk_b";
    auto& midi = document.tracks[1].clips.emplace_back();
    midi.id = "clp_m";
    midi.isMidi = true;
    midi.length = 4.0;
    midi.notes.push_back ({60, 0.0, 1.0, 100});

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool firstBuilt, secondBuilt;
    };
    // The steps change the one document in order, so each starts from the state the previous step
    // left; only the listed change differs between two rebuilds.
    const Step steps[] = {
        {"nothing", [] {}, false, false},
        {"region moved", [&] { document.tracks[0].clips[0].start = 1.0; }, true, false},
        {"note added",
         [&] {
             // clips[1] is the MIDI clip; clips[0] is the copied audio region.
             document.tracks[1].clips[1].notes.push_back ({62, 1.0, 1.0, 90});
         },
         false, true},
        {"equal copy of a region", [&] { document.tracks[1].clips[0] = vesk::Clip (document.tracks[1].clips[0]); },
         false, false},
        {"volume only", [&] { document.tracks[1].volumeDb = -6.0f; }, false, false},
        {"tempo", [&] { document.bpm = 90.0; }, true, true},
        {"file deleted", [&] { source.deleteFile(); }, true, true},
        {"file back", [&] { writeRampSource (source); }, true, true},
    };

    EngineHost host (Engine::Devices::none);
    host.applyDocument (document);
    for (const auto& step : steps)
    {
        // Item identifiers are never given twice, so a region built again has another.
        const auto tracks = host.getEdit().getAudioTracks();
        ASSERT_EQ (tracks.size(), 2);
        const auto idOfFirst = [&]
        { return tracks[0]->getRegions().empty() ? 0 : tracks[0]->getRegions()[0]->getItemId(); };
        const auto idOfLast = [&] { return tracks[1]->getRegions().back()->getItemId(); };
        const auto first = idOfFirst(), last = idOfLast();
        step.change();
        host.applyDocument (document);
        // An empty first track counts as built, since the rebuild found nothing to keep; in "file
        // back" the id moves from 0 to a new one.
        EXPECT_EQ (idOfFirst() != first || idOfFirst() == 0, step.firstBuilt) << step.name;
        EXPECT_EQ (idOfLast() != last, step.secondBuilt) << step.name;
    }
    // After "file back" the second track again holds both its audio and its MIDI region.
    EXPECT_EQ (host.getEdit().getAudioTracks()[1]->getRegions().size(), 2u);
}

// Two tracks read two different files through two source ids. The steps change the document in
// order, and after every rebuild the checks look at track lookups by id, the first engine track's
// region and file, the trace and the known source paths.
TEST (EngineRebuild, LookupsAndFileChecksFollowEveryRebuild)
{
    const auto folder = makeTempFolder ("rebuild");
    const auto first = writeRampSource (folder.getChildFile ("first.wav"));
    const auto second = writeRampSource (folder.getChildFile ("second.wav"));
    auto document = oneRegionDocument (first, 0.0, 4.0);
    document.tracks.push_back (document.tracks[0]);
    document.tracks[1].id = "trk_b";
    document.tracks[1].name = "B";
    document.tracks[1].clips[0].sourceId = "src_b";
    document.sources.push_back ({"src_b", second.getFullPathName(), 44100, 0, 1, {}});

    struct Step
    {
        const char* name;
        std::function<void()> change;
        std::vector<std::pair<const char*, const char*>> trackNames; // identifier, engine track name
        size_t firstTrackRegions;
        juce::File firstTrackFile; // of its region
        juce::String skipped;      // the one trace line, if any
    };
    // After "tracks swapped", engine track 0 is B, reading the second file: engine track order
    // follows the document, while lookups by id still find the right names. A name of nullptr
    // means the lookup must fail, as for trk_b once its id becomes trk_c.
    const Step steps[] = {
        {"first", [] {}, {{"trk_a", "A"}, {"trk_b", "B"}}, 1, first, {}},
        {"tracks swapped",
         [&] { std::swap (document.tracks[0], document.tracks[1]); },
         {{"trk_a", "A"}, {"trk_b", "B"}},
         1,
         second,
         {}},
        {"identifier changed",
         [&] { document.tracks[0].id = "trk_c"; },
         {{"trk_b", nullptr}, {"trk_c", "B"}},
         1,
         second,
         {}},
        {"file deleted",
         [&] { second.deleteFile(); },
         {{"trk_c", "B"}},
         0,
         {},
         "applyDocument: SKIPPED clip 'Ramp' -- file does not exist: " + second.getFullPathName()},
        {"file back", [&] { writeRampSource (second); }, {{"trk_c", "B"}}, 1, second, {}},
        {"source moved", [&] { document.sources[1].path = first.getFullPathName(); }, {{"trk_c", "B"}}, 1, first, {}},
        {"source gone",
         [&] { document.sources.pop_back(); },
         {{"trk_c", "B"}},
         0,
         {},
         "applyDocument: SKIPPED clip 'Ramp' -- no source 'src_b' in the document"},
    };

    EngineHost host (Engine::Devices::none);
    for (const auto& step : steps)
    {
        step.change();
        // The capture is made after the change and before the rebuild, so it holds only the lines
        // that this rebuild traced.
        const TraceCapture capture;
        host.applyDocument (document);
        for (const auto& [id, name] : step.trackNames)
        {
            auto* track = host.findTrack (id);
            EXPECT_EQ (track != nullptr, name != nullptr) << step.name << ": " << id;
            if (track != nullptr && name != nullptr)
            {
                EXPECT_EQ (track->getName(), name) << step.name;
            }
        }
        const auto tracks = host.getEdit().getAudioTracks();
        ASSERT_EQ (tracks.size(), 2) << step.name;
        // The other engine track reads the first file, which no step removes, so it always keeps
        // its one region.
        EXPECT_EQ (tracks[1]->getRegions().size(), 1u) << step.name;
        ASSERT_EQ (tracks[0]->getRegions().size(), step.firstTrackRegions) << step.name;
        if (step.firstTrackRegions > 0)
        {
            auto* region = dynamic_cast<vesk::WaveRegion*> (tracks[0]->getRegions().front().get());
            ASSERT_NE (region, nullptr) << step.name;
            EXPECT_EQ (region->getSourceFile(), step.firstTrackFile) << step.name;
        }
        EXPECT_EQ (capture.lines(), step.skipped.isEmpty() ? juce::StringArray() : juce::StringArray (step.skipped))
            << step.name;
        vesk::StringSet paths;
        // The expected known paths are rebuilt from the current document each step, so a path
        // dropped from the document must drop out of the host's set too.
        for (const auto& source : document.sources)
            paths.insert (source.path);
        EXPECT_EQ (host.getKnownSourcePaths(), paths) << step.name;
    }
}
