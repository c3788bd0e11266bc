#include "AudioTestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
using Event = TestInstrument::Event;

struct Expected
{
    juce::int64 timeline;
    bool on;
    int pitch;
};

void expectTimeline (const std::vector<Event>& events, const std::vector<Expected>& expected)
{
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
    expectTimeline (instrument->events(), {{48000, true, 60},
                                           {54000, true, 65},
                                           {66000, false, 65},
                                           {72000, false, 60},
                                           {96000, true, 62},
                                           {144000, false, 62}});
    EXPECT_EQ (instrument->events()[0].velocity, 100);

    // The instrument sounds 0.25 per held note: its output shows the same edges.
    WavContents w;
    ASSERT_TRUE (readWav (file, w));
    const auto level = [&] (int sample) { return w.samples.getSample (0, sample); };
    EXPECT_EQ (level (47999), 0.0f);
    EXPECT_NEAR (level (48000), 0.25f, 1e-6f);
    EXPECT_NEAR (level (60000), 0.5f, 1e-6f);
    EXPECT_NEAR (level (143999), 0.25f, 1e-6f);
    EXPECT_EQ (level (144000), 0.0f);

    // A second render starts from a reset instrument and gives the same events.
    ASSERT_TRUE (f.render (0, 4).existsAsFile());
    EXPECT_EQ (instrument->events().size(), 6u);
    EXPECT_EQ (instrument->events()[0].processedSample, 48000);
}

namespace
{
class MidiPlaybackTest : public ::testing::Test
{
protected:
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
    region->addNote ({60, 1.2, 1.6, 100}); // 0.6 s .. 1.4 s: still sounding at the loop end
    auto& transport = f.edit->getTransport();
    transport.setLoopRange ({0.5, 1.0}); // 24000 .. 48000
    transport.setLooping (true);
    transport.setPosition (0.5);
    transport.play();
    const auto before = instrument->getSamplesProcessed();
    ASSERT_TRUE (device->advanceBlocks (200)); // 51200 samples, two wraps

    const auto events = instrument->events();
    expectTimeline (events, {{28800, true, 60}, {24000, false, 60}, {28800, true, 60}, {24000, false, 60}});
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
    ASSERT_TRUE (device->advanceBlocks (1));
    expectTimeline (instrument->events(), {{4800, true, 60}, {10240, false, 60}});
    EXPECT_EQ (instrument->events()[1].processedSample - before, 10240);

    transport.play(); // the note began before the position: it is not retriggered
    ASSERT_TRUE (device->advanceBlocks (4));
    EXPECT_EQ (instrument->events().size(), 2u);

    transport.setPosition (0);
    ASSERT_TRUE (device->advanceBlocks (20)); // 5120 samples from 0: the note starts again
    ASSERT_EQ (instrument->events().size(), 3u);
    track->removeRegion (region);
    f.edit->restartPlayback();
    ASSERT_TRUE (device->advanceBlocks (1));
    const auto events = instrument->events();
    ASSERT_EQ (events.size(), 4u);
    EXPECT_FALSE (events[3].on);
    EXPECT_EQ (events[3].timelineSample, 5120);
}
