/*
 * Checks that MIDI regions drive an instrument at exact timeline samples, both in offline renders
 * and in playback on the Null device. A TestInstrument on the track records each note on and off
 * with its timeline sample and the count of samples it had processed, and expectTimeline compares
 * that record, in order, with expected triples. The playback tests open the Null device with its
 * clock paused, so nothing is processed until advanceBlocks asks for it and every event lands on a
 * predictable sample. CachedNotesFixture renders once before each edit and again after it, and
 * only the second render's events are checked.
 */
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
using Event = TestInstrument::Event;

// One expected event: the timeline sample it must land on, whether it is a note on or off, and its
// pitch.
struct Expected
{
    juce::int64 timeline;
    bool on;
    int pitch;
};

void expectTimeline (const std::vector<Event>& events, const std::vector<Expected>& expected)
{
    // ASSERT returns on a count mismatch, so the loop below never indexes past the shorter list.
    ASSERT_EQ (events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (events[i].timelineSample, expected[i].timeline) << "event " << i;
        EXPECT_EQ (events[i].on, expected[i].on) << "event " << i;
        EXPECT_EQ (events[i].pitch, expected[i].pitch) << "event " << i;
    }
}
} // namespace

TEST (MidiRegion, NotesPlayAtExactSamplesAndEndAtTheRegionEnd)
{
    EditFixture f;
    f.edit->getTempoSequence().setBpm (120); // a beat is 0.5 s, 24000 samples at 48 kHz
    auto* track = f.edit->insertNewAudioTrack();
    juce::ReferenceCountedObjectPtr<TestInstrument> instrument (new TestInstrument());
    track->getPluginList().insertPlugin (instrument);
    auto* region = track->insertMidiRegion ("m", {1.0, 2.0, 0}); // beats 2 .. 6
    region->addNote ({62, 2.0, 10.0, 90});                       // cut at the region end
    region->addNote ({60, 0.0, 1.0, 100});
    region->addNote ({64, 4.5, 1.0, 100}); // starts after the region: not played
    region->addNote ({65, 0.25, 0.5, 110});

    const auto file = f.render (0, 4);
    ASSERT_TRUE (file.existsAsFile()) << f.error;
    // The region starts at 48000. Note 65 starts 0.25 beat in, 48000 + 6000 = 54000, and ends 0.75
    // beat in, at 66000. Note 62 starts two beats in, at 96000, and its ten beats are cut to the
    // region end at 144000. Note 64 would start at 48000 + 4.5 × 24000 = 156000, after the end, so
    // only six events come.
    expectTimeline (instrument->events(), {{48000, true, 60},
                                           {54000, true, 65},
                                           {66000, false, 65},
                                           {72000, false, 60},
                                           {96000, true, 62},
                                           {144000, false, 62}});
    // The velocity of the first note on is passed through unchanged from the note.
    EXPECT_EQ (instrument->events()[0].velocity, 100);

    // The instrument sounds 0.25 per held note: its output shows the same edges.
    WavContents w;
    ASSERT_TRUE (readWav (file, w));
    const auto level = [&] (int sample) { return w.samples.getSample (0, sample); };
    // Exact silence one sample before the first on shows the sound begins on the on event's own
    // sample.
    EXPECT_EQ (level (47999), 0.0f);
    EXPECT_NEAR (level (48000), 0.25f, 1e-6f);
    // At 60000, notes 60 and 65 are both held, so their two 0.25 levels add to 0.5.
    EXPECT_NEAR (level (60000), 0.5f, 1e-6f);
    EXPECT_NEAR (level (143999), 0.25f, 1e-6f);
    // The last held note, 62, stops exactly at the region end.
    EXPECT_EQ (level (144000), 0.0f);

    // A second render starts from a reset instrument and gives the same events.
    ASSERT_TRUE (f.render (0, 4).existsAsFile());
    // Six events rather than twelve, and a first processedSample of 48000 rather than 48000 plus
    // the first render's length, show that the record and the sample count restart with each
    // render.
    EXPECT_EQ (instrument->events().size(), 6u);
    EXPECT_EQ (instrument->events()[0].processedSample, 48000);
}

namespace
{
class MidiPlaybackTest : public ::testing::Test
{
protected:
    // The paused clock means the engine processes only when advanceBlocks asks, so each test
    // counts its samples in whole blocks of 256.
    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE (f.engine->getDeviceManager().openNullDevice (48000, 256, error)) << error;
        device = f.engine->getDeviceManager().getNullDevice();
        device->setClockPaused (true);
        f.edit->getTempoSequence().setBpm (120);
        track = f.edit->insertNewAudioTrack();
        track->getPluginList().insertPlugin (instrument);
    }

    EditFixture f{Engine::Devices::nullDevice};
    NullAudioIODevice* device = nullptr;
    AudioTrack* track = nullptr;
    juce::ReferenceCountedObjectPtr<TestInstrument> instrument{new TestInstrument()};
};
} // namespace

TEST_F (MidiPlaybackTest, LoopWrapEndsNotesAtTheWrapAndReplaysThem)
{
    auto* region = track->insertMidiRegion ("m", {0, 2, 0});
    // At 120 BPM, 1.2 beats is 0.6 s = 28800, and 1.6 beats more ends the note at 67200, past the
    // loop end at 48000.
    region->addNote ({60, 1.2, 1.6, 100}); // 0.6 s .. 1.4 s: still sounding at the loop end
    auto& transport = f.edit->getTransport();
    transport.setLoopRange ({0.5, 1.0}); // 24000 .. 48000
    transport.setLooping (true);
    transport.setPosition (0.5);
    transport.play();
    // The processed count is read before any block runs, so processedSample minus it is the number
    // of samples since play began.
    const auto before = instrument->getSamplesProcessed();
    ASSERT_TRUE (device->advanceBlocks (200)); // 51200 samples, two wraps

    const auto events = instrument->events();
    // Each pass plays 24000..48000. The note starts 4800 samples in and is still held when the
    // loop ends, so an off is logged at the wrap with the timeline sample 24000 it wrapped to, and
    // the next pass retriggers the note.
    expectTimeline (events, {{28800, true, 60}, {24000, false, 60}, {28800, true, 60}, {24000, false, 60}});
    // Offsets since play: 28800 − 24000 = 4800 for the first on, 24000 at the first wrap, 24000 +
    // 4800 = 28800 for the replay, and 48000 at the second wrap.
    const juce::int64 processed[] = {4800, 24000, 28800, 48000};
    for (size_t i = 0; i < events.size() && i < 4; ++i)
        EXPECT_EQ (events[i].processedSample - before, processed[i]) << "event " << i;
}

TEST_F (MidiPlaybackTest, StopAndRegionRemovalEndSoundingNotes)
{
    auto* region = track->insertMidiRegion ("m", {0, 4, 0});
    region->addNote ({60, 0.2, 6.0, 100}); // 0.1 s .. 3.1 s
    auto& transport = f.edit->getTransport();
    transport.play();
    const auto before = instrument->getSamplesProcessed();
    ASSERT_TRUE (device->advanceBlocks (40)); // to 10240
    transport.stop();
    // One more block lets the stop be processed; the off is stamped at 10240, where playback
    // stopped, not at the note's own end.
    ASSERT_TRUE (device->advanceBlocks (1));
    expectTimeline (instrument->events(), {{4800, true, 60}, {10240, false, 60}});
    EXPECT_EQ (instrument->events()[1].processedSample - before, 10240);

    transport.play(); // the note began before the position: it is not retriggered
    ASSERT_TRUE (device->advanceBlocks (4));
    // Four blocks of play from 10240 add no on for a note whose start, 4800, lies behind the
    // position.
    EXPECT_EQ (instrument->events().size(), 2u);

    transport.setPosition (0);
    ASSERT_TRUE (device->advanceBlocks (20)); // 5120 samples from 0: the note starts again
    ASSERT_EQ (instrument->events().size(), 3u);
    // Removing the region while its note sounds and then rebuilding must send an off at 5120, the
    // position playback had reached.
    track->removeRegion (region);
    f.edit->restartPlayback();
    ASSERT_TRUE (device->advanceBlocks (1));
    const auto events = instrument->events();
    ASSERT_EQ (events.size(), 4u);
    EXPECT_FALSE (events[3].on);
    EXPECT_EQ (events[3].timelineSample, 5120);
}

namespace
{
// A track whose region of beats 0 .. 4 plays two chunks, rendered once so that the events of its
// chunks and of the track are kept for the next build.
struct CachedNotesFixture
{
    // At 120 BPM the region's 0..2 s covers beats 0..4. It holds two chunks, and the edit cases
    // reuse these chunks.
    CachedNotesFixture()
    {
        f.edit->getTempoSequence().setBpm (120); // a beat is 24000 samples at 48 kHz
        track = f.edit->insertNewAudioTrack();
        track->getPluginList().insertPlugin (instrument);
        region = track->insertMidiRegion ("m", {0, 2, 0});
        region->addChunk (kept);
        region->addChunk (changing);
    }

    EditFixture f;
    AudioTrack* track = nullptr;
    MidiRegion* region = nullptr;
    juce::ReferenceCountedObjectPtr<TestInstrument> instrument{new TestInstrument()};
    // Note 60 over beats 0..1 and note 62 over beats 1..2, that is 0..24000 and 24000..48000.
    MidiRegion::Chunk kept =
        std::make_shared<const MidiNoteChunk> (std::vector<MidiNote>{{60, 0.0, 1.0, 100}, {62, 1.0, 1.0, 100}});
    // Note 64 over beats 0.5..1, that is 12000..24000; one case shares this chunk with a second
    // region.
    MidiRegion::Chunk changing = std::make_shared<const MidiNoteChunk> (std::vector<MidiNote>{{64, 0.5, 0.5, 100}});
};
} // namespace

TEST (MidiRegion, ABuildAfterAnEditPlaysTheEditedNotes)
{
    // A named edit applied between two renders of a fresh fixture, with the events the second
    // render must produce.
    struct Case
    {
        const char* what;
        std::function<void (CachedNotesFixture&)> edit;
        std::vector<Expected> expected;
    };
    // In every list the offs at 24000 come before note 62's on there. The replaced chunk's note 67
    // at beat 2 plays 48000..72000. The added note 65 at beat 3 plays 72000..84000. Moving the
    // region to 0.5 s adds 24000 to every event. 60 BPM doubles every time. Region n at 2 s plays
    // the shared note 64 from 96000 + 12000 = 108000.
    const std::vector<Case> cases = {
        {"nothing changed",
         [] (CachedNotesFixture&) {},
         {{0, true, 60},
          {12000, true, 64},
          {24000, false, 60},
          {24000, false, 64},
          {24000, true, 62},
          {48000, false, 62}}},
        {"a chunk replaced",
         [] (CachedNotesFixture& c)
         {
             c.track->removeAllRegions();
             auto* region = c.track->insertMidiRegion ("m", {0, 2, 0});
             region->addChunk (c.kept);
             region->addChunk (std::make_shared<const MidiNoteChunk> (std::vector<MidiNote>{{67, 2.0, 1.0, 100}}));
         },
         {{0, true, 60},
          {24000, false, 60},
          {24000, true, 62},
          {48000, false, 62},
          {48000, true, 67},
          {72000, false, 67}}},
        {"a note added",
         [] (CachedNotesFixture& c) {
             c.region->addNote ({65, 3.0, 0.5, 100});
         },
         {{0, true, 60},
          {12000, true, 64},
          {24000, false, 60},
          {24000, false, 64},
          {24000, true, 62},
          {48000, false, 62},
          {72000, true, 65},
          {84000, false, 65}}},
        {"the region moved",
         [] (CachedNotesFixture& c) {
             c.region->setPosition ({0.5, 2, 0});
         },
         {{24000, true, 60},
          {36000, true, 64},
          {48000, false, 60},
          {48000, false, 64},
          {48000, true, 62},
          {72000, false, 62}}},
        {"the tempo changed",
         [] (CachedNotesFixture& c) { c.f.edit->getTempoSequence().setBpm (60); },
         {{0, true, 60},
          {24000, true, 64},
          {48000, false, 60},
          {48000, false, 64},
          {48000, true, 62},
          {96000, false, 62}}},
        {"a second region shares a chunk",
         [] (CachedNotesFixture& c) {
             c.track->insertMidiRegion ("n", {2, 1, 0})->addChunk (c.changing);
         },
         {{0, true, 60},
          {12000, true, 64},
          {24000, false, 60},
          {24000, false, 64},
          {24000, true, 62},
          {48000, false, 62},
          {108000, true, 64},
          {120000, false, 64}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new fixture for each case, so no edit and nothing kept from an earlier case carries
        // over.
        CachedNotesFixture fixture;
        // The first render fills what is kept between builds. Only the second render, after the
        // edit, is checked, and it must play the edited notes rather than the kept ones.
        ASSERT_TRUE (fixture.f.render (0, 4).existsAsFile()) << fixture.f.error;
        c.edit (fixture);
        ASSERT_TRUE (fixture.f.render (0, 4).existsAsFile()) << fixture.f.error;
        expectTimeline (fixture.instrument->events(), c.expected);
    }
}
