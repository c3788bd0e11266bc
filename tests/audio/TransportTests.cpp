/*
 * Drives an edit's transport through the engine's null audio device. openNull opens the device at
 * a chosen rate and block size. With its clock paused, advanceBlocks runs an exact number of
 * callbacks so sample counts and positions can be checked exactly, and with the clock running the
 * device advances in real time. OutputCapture records the output and is created before the device
 * is reopened so the device picks it up. Change messages arrive asynchronously, so ChangeCounter's
 * count is read only after pumpUntil or pumpFor has delivered them.
 */
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
// Counts every change callback, so a test can tell one message per state change apart from
// duplicates or missing ones.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

class TransportTest : public ::testing::Test
{
protected:
    // Fails the test if the null device cannot open or cannot be found, and keeps it in device for
    // the test to drive.
    void openNull (double rate, int block)
    {
        juce::String error;
        ASSERT_TRUE (f.engine->getDeviceManager().openNullDevice (rate, block, error)) << error;
        device = f.engine->getDeviceManager().getNullDevice();
        ASSERT_NE (device, nullptr);
    }

    EditFixture f{Engine::Devices::nullDevice};
    NullAudioIODevice* device = nullptr;
};
} // namespace

TEST_F (TransportTest, PlayAdvancesAtTheDeviceRate)
{
    // 100 blocks of 256 give 25600 samples, and 25600 / 44100 ≈ 0.5805 s.
    openNull (44100, 256);
    auto& transport = f.edit->getTransport();
    device->setClockPaused (true);
    transport.play();
    ASSERT_TRUE (device->advanceBlocks (100));
    EXPECT_EQ (transport.getSamplesPlayed(), 25600);
    EXPECT_DOUBLE_EQ (transport.getPosition(), 25600.0 / 44100.0);

    // With the clock running, the position must follow wall time within 0.1 s over the sleep.
    device->setClockPaused (false);
    const auto startPosition = transport.getPosition();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep (400);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    EXPECT_NEAR (transport.getPosition() - startPosition, elapsed, 0.1);
}

TEST_F (TransportTest, PausedClockShowsAsNoAdvanceOfSamplesPlayed)
{
    openNull (48000, 128);
    auto& transport = f.edit->getTransport();
    transport.play();
    ASSERT_TRUE (pumpUntil ([&] { return transport.getSamplesPlayed() > 0; }, 2000));
    device->setClockPaused (true);
    // The short sleep lets a callback already in progress finish before the frozen count is read.
    juce::Thread::sleep (20);
    const auto frozen = transport.getSamplesPlayed();
    juce::Thread::sleep (200);
    EXPECT_EQ (transport.getSamplesPlayed(), frozen);
    EXPECT_TRUE (transport.isPlaying());
    device->setClockPaused (false);
    EXPECT_TRUE (pumpUntil ([&] { return transport.getSamplesPlayed() > frozen; }, 2000));
}

TEST_F (TransportTest, LoopWrapsSampleAccurately)
{
    openNull (48000, 256);
    // Source frame i holds (i + 1) / 2^20, so the output tells its timeline position.
    const auto file = writeWav (f.folder.getChildFile ("ramp.wav"), 48000, 1, 32, 96000,
                                [] (int, juce::int64 i) { return (float) (i + 1) / 1048576.0f; });
    f.edit->insertNewAudioTrack()->insertWaveRegion ("ramp", file, {0, 2, 0});
    OutputCapture capture (f.engine->getDeviceManager(), 48000 * 4);
    openNull (48000, 256); // reopen so the device picks up the tap

    auto& transport = f.edit->getTransport();
    transport.setLoopRange ({0.5, 0.75}); // frames 24000 .. 36000
    transport.setLooping (true);
    // 0.6 s at 48 kHz is frame 28800, which lies inside the loop, so output starts there.
    transport.setPosition (0.6);
    device->setClockPaused (true);
    transport.ensureContextAllocated();
    // Two blocks run while the transport is stopped; capture.size() then marks where the played
    // output begins.
    ASSERT_TRUE (device->advanceBlocks (2));
    const auto before = capture.size();
    transport.play();
    ASSERT_TRUE (device->advanceBlocks (200)); // 51200 samples: several wraps, none on a block edge
    const auto samplesPlayed = transport.getSamplesPlayed();
    EXPECT_EQ (samplesPlayed, 51200);

    juce::int64 expected = 28800;
    for (size_t i = before; i < before + 51200; ++i)
    {
        // Reverses the ramp: multiplying by 2^20 and subtracting 1 recovers the source frame.
        const auto frame = (juce::int64) std::llround (capture[i] * 1048576.0f) - 1;
        ASSERT_EQ (frame, expected) << "output sample " << (i - before);
        // The loop end is exclusive, so the next expected frame wraps from 35999 back to 24000.
        expected = expected + 1 == 36000 ? 24000 : expected + 1;
    }
    // From 28800 it takes 7200 samples to wrap, and the remaining 44000 samples are three
    // 12000-frame loops plus 8000, so expected ends at 32000 (0.6667 s).
    EXPECT_NEAR (transport.getPosition(), (double) expected / 48000.0, 1e-9);
}

TEST_F (TransportTest, PlayAndStopSendChangeMessages)
{
    ChangeCounter counter;
    auto& transport = f.edit->getTransport();
    transport.addChangeListener (&counter);
    transport.play();
    EXPECT_EQ (counter.count, 0); // asynchronous
    EXPECT_TRUE (pumpUntil ([&] { return counter.count == 1; }, 2000));
    transport.play(); // no change, no message
    transport.stop();
    EXPECT_TRUE (pumpUntil ([&] { return counter.count == 2; }, 2000));
    // Pumping longer shows that no third message arrives after the stop.
    pumpFor (50);
    EXPECT_EQ (counter.count, 2);
    EXPECT_FALSE (transport.wasStoppedByEngine());
    transport.removeChangeListener (&counter);
}

TEST_F (TransportTest, StopsByItselfWhenTheDeviceGoesAway)
{
    ChangeCounter counter;
    auto& transport = f.edit->getTransport();
    transport.addChangeListener (&counter);
    transport.play();
    ASSERT_TRUE (pumpUntil ([&] { return transport.getSamplesPlayed() > 0; }, 2000));
    // Closing the device mid-play should make the transport stop itself, record a reason, and send
    // a second change message after the one from play.
    f.engine->getDeviceManager().closeDevices();
    EXPECT_TRUE (pumpUntil ([&] { return ! transport.isPlaying(); }, 2000));
    EXPECT_TRUE (transport.wasStoppedByEngine());
    EXPECT_TRUE (transport.getStopReason().isNotEmpty());
    EXPECT_TRUE (pumpUntil ([&] { return counter.count == 2; }, 2000));
    // Playing again clears the engine-stopped flag.
    transport.play();
    EXPECT_FALSE (transport.wasStoppedByEngine());
    transport.removeChangeListener (&counter);
}

TEST_F (TransportTest, PositionAndLoopRangeAreKept)
{
    auto& transport = f.edit->getTransport();
    // A negative position is clamped to 0.
    transport.setPosition (-3);
    EXPECT_EQ (transport.getPosition(), 0.0);
    transport.setPosition (2.5);
    EXPECT_EQ (transport.getPosition(), 2.5);
    transport.setLoopRange ({1.0, 3.5});
    EXPECT_EQ (transport.getLoopRange(), juce::Range<double> (1.0, 3.5));
    EXPECT_FALSE (transport.isLooping());
    EXPECT_FALSE (transport.isRecording());
}

TEST_F (TransportTest, DeviceReportingZeroRateAndBlockStillPlays)
{
    auto& options = f.engine->getDeviceManager().getNullDeviceOptions();
    // The device reports zero for rate and block size but still calls back with 256-sample blocks,
    // so 10 blocks give 2560 samples.
    options.reportZeroSampleRate = true;
    options.reportZeroBlockSize = true;
    openNull (48000, 256);
    EXPECT_EQ (f.engine->getDeviceManager().getSampleRate(), 0.0);
    EXPECT_EQ (f.engine->getDeviceManager().getBlockSize(), 0);
    auto& transport = f.edit->getTransport();
    device->setClockPaused (true);
    transport.play();
    ASSERT_TRUE (device->advanceBlocks (10));
    EXPECT_EQ (transport.getSamplesPlayed(), 2560);
    EXPECT_NEAR (transport.getPosition(), 2560.0 / 48000.0, 1e-9); // a rate of 0 counts as 48 kHz
}

TEST_F (TransportTest, AOneOutputDeviceHearsTheMeanOfLeftAndRight)
{
    struct Case
    {
        float left, right, pan, expected;
    };
    // A centred stereo source keeps its level; a track panned hard left is heard at half.
    const Case cases[] = {{0.9f, 0.9f, 0.0f, 0.9f}, {0.1f, 0.3f, 0.0f, 0.2f}, {0.8f, 0.8f, -1.0f, 0.4f}};
    // Set before each openNull so the device opens with a single output channel.
    f.engine->getDeviceManager().getNullDeviceOptions().numOutputChannels = 1;
    for (const auto& c : cases)
    {
        // getNonexistentChildFile gives each case a new file name.
        const auto file = writeWav (f.folder.getNonexistentChildFile ("stereo", ".wav"), 48000, 2, 32, 48000,
                                    [&] (int channel, juce::int64) { return channel == 0 ? c.left : c.right; });
        auto* track = f.edit->insertNewAudioTrack();
        track->insertWaveRegion ("r", file, {0, 1, 0});
        track->getVolumeAndPan().setPan (c.pan);
        {
            OutputCapture capture (f.engine->getDeviceManager(), 48000);
            openNull (48000, 256);
            ASSERT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 1);
            auto& transport = f.edit->getTransport();
            transport.setPosition (0.0);
            device->setClockPaused (true);
            transport.ensureContextAllocated (true);
            transport.play();
            ASSERT_TRUE (device->advanceBlocks (8));
            ASSERT_GT (capture.size(), 1024u);
            // Eight 256-sample blocks lie well inside the one-second region, so the last captured
            // sample is steady source audio.
            EXPECT_NEAR (capture[capture.size() - 1], c.expected, 1e-6f) << c.left << " " << c.right << " " << c.pan;
            transport.stop (false, false);
        }
        // Deleting the track keeps one case's audio out of the next case's output.
        f.edit->deleteTrack (track);
    }
}
