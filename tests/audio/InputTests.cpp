/*
 * Tests the audio input side of the engine: level meters, recording takes, input monitoring, live
 * MIDI routing, and input settings that outlast an engine. Most tests use the InputTest fixture,
 * and its open() must run first. It installs a per-frame signal generator on the Null device and
 * opens that device at 48 kHz in 256-frame blocks with its clock paused. It then enables the
 * device's single wave input, adds one track and allocates the playback context. Tests drive time
 * themselves with advanceBlocks, so each block count maps to an exact frame count, and they read
 * takes back as WAV files to compare frame by frame against the generator.
 */
#include "AudioTestSupport.h"
#include "audio/GraphPlayer.h"
#include "audio/RecordingSession.h"

#include <gtest/gtest.h>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double rate = 48000.0;
// Block size of the opened device: a take of N advanced blocks holds N * 256 frames, so 100 blocks
// give 25600 frames, or 0.5333 s at 48 kHz.
constexpr int block = 256;

// Input frame f of channel c: (f + 1) / 2^20, negated on the right, so a take tells which frames it holds.
float rampInput (int channel, juce::int64 frame)
{
    // Dividing by a power of two is exact in float, so each frame up to 2^24 gets a distinct exact
    // value and the take test can compare with ASSERT_EQ. The + 1 keeps frame 0 (1/2^20) apart
    // from silence.
    const auto v = (float) (frame + 1) / 1048576.0f;
    return channel == 0 ? v : -v;
}

// An edit on a paused Null device whose inputs play a signal; the first wave input is enabled.
class InputTest : public ::testing::Test
{
protected:
    void open (std::function<float (int, juce::int64)> signal)
    {
        auto& devices = f.engine->getDeviceManager();
        // The device calls this per block with the absolute index of the block's first frame, so
        // channel c, sample i gets signal (c, first + i). The lambda holds its own copy of signal.
        devices.getNullDeviceOptions().inputSignal =
            [signal] (float* const* channels, int numChannels, int numSamples, juce::int64 first)
        {
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    channels[c][i] = signal (c, first + i);
        };
        // Ten seconds of output at 48 kHz (480000 samples). It is made before the device opens, as
        // the sampler pad test also reopens the device once its capture exists.
        capture = std::make_unique<OutputCapture> (devices, (size_t) rate * 10);
        juce::String error;
        ASSERT_TRUE (devices.openNullDevice (rate, block, error)) << error;
        device = devices.getNullDevice();
        // While paused, the device runs only when a test calls advanceBlocks, which makes
        // recording lengths exact.
        device->setClockPaused (true);
        // The Null device offers exactly one wave input, and every fixture test relies on index 0.
        ASSERT_EQ (devices.getNumWaveInDevices(), 1);
        input = devices.getWaveInDevice (0);
        input->setEnabled (true);
        track = f.edit->insertNewAudioTrack();
        // Allocating the context creates the edit's input instances that instanceOf and armTrack
        // search. Without a context, getAllInputDevices is empty, as the MIDI test shows after
        // freeing it.
        f.edit->getTransport().ensureContextAllocated();
    }

    // Matches by the device's address and returns nullptr when the current playback context holds
    // no instance for it.
    InputDeviceInstance* instanceOf (const InputDevice& d)
    {
        for (auto* instance : f.edit->getAllInputDevices())
            if (&instance->getInputDevice() == &d)
                return instance;
        return nullptr;
    }

    // Arms the first input for the track; false when it has no instance or takes no target.
    bool armTrack()
    {
        auto* instance = instanceOf (*input);
        if (instance == nullptr || ! instance->setTarget (track->getItemId(), false))
            return false;
        // Record-enabling comes only after the target was accepted, so an instance that refused
        // the track is never armed.
        instance->setRecordEnabled (track->getItemId(), true);
        return true;
    }

    void TearDown() override
    {
        capture.reset(); // closes the device before the signal's captures go
        // Cleared after the capture has closed the device, so no block can call the signal while
        // it is being replaced.
        f.engine->getDeviceManager().getNullDeviceOptions().inputSignal = nullptr;
    }

    // Opened with the Null device, so no hardware is touched. The pointers below are set only by
    // open().
    EditFixture f{Engine::Devices::nullDevice};
    std::unique_ptr<OutputCapture> capture;
    NullAudioIODevice* device = nullptr;
    WaveInputDevice* input = nullptr;
    AudioTrack* track = nullptr;
};
} // namespace

// A measurer keeps a separate peak per registered client. Adding a client twice is refused, a
// removed client gets nothing, and reading a level clears it for that client only.
TEST (LevelMeasurer, EachClientKeepsItsPeakUntilItReadsIt)
{
    LevelMeasurer measurer;
    LevelMeasurer::Client a, b, removed;
    ASSERT_TRUE (measurer.addClient (a));
    EXPECT_FALSE (measurer.addClient (a));
    ASSERT_TRUE (measurer.addClient (b));
    ASSERT_TRUE (measurer.addClient (removed));
    measurer.removeClient (removed);

    const float left[] = {0.1f, -0.5f, 0.2f}, right[] = {0.25f, 0.0f, -0.1f};
    const float* channels[] = {left, right};
    // The last argument scales the samples: left peaks at |-0.5| * 2 = 1.0 (0 dB) and right at
    // 0.25 * 2 = 0.5.
    measurer.processBuffer (channels, 2, 3, 2.0f); // peaks 1.0 and 0.5
    const float quiet[] = {0.01f, 0.0f, 0.0f};
    const float* quietChannels[] = {quiet, quiet};
    measurer.processBuffer (quietChannels, 2, 3, 1.0f); // a later, lower block does not lower the peak

    EXPECT_EQ (a.getNumChannelsUsed(), 2);
    EXPECT_NEAR (a.getAndClearAudioLevel (0), 0.0f, 1e-4);
    // 20 * log10 (0.5) = -6.0206 dB.
    EXPECT_NEAR (a.getAndClearAudioLevel (1), -6.0206f, 1e-3);
    // -100 is what a cleared peak reads.
    EXPECT_EQ (a.getAndClearAudioLevel (0), -100.0f) << "read and cleared";
    EXPECT_NEAR (b.getAndClearAudioLevel (0), 0.0f, 1e-4) << "another client keeps its own peak";
    EXPECT_EQ (removed.getAndClearAudioLevel (0), -100.0f);
    EXPECT_EQ (removed.getNumChannelsUsed(), 0);
}

TEST_F (InputTest, ATakeHoldsEveryPlayedInputFrameOnceAndLandsWhereRecordingStarted)
{
    open (rampInput);
    // 0 dB is a gain of exactly 1, so the take must hold the ramp values bit for bit.
    input->setRecordAdjustmentDb (0.0f);
    ASSERT_TRUE (armTrack());
    const auto folder = makeTempFolder ("takes");
    auto& transport = f.edit->getTransport();
    transport.setRecordingFolder (folder);
    // The region must land at this position rather than at 0.
    transport.setPosition (1.0);

    ASSERT_TRUE (device->advanceBlocks (3)); // input before the recording is not taken
    // The device may run a block or two before its clock is paused: count from what it played.
    const auto recordFrom = device->getBlocksProcessed() * block;
    transport.record();
    ASSERT_TRUE (transport.isRecording()) << transport.getRecordingError();
    EXPECT_TRUE (transport.isPlaying());
    // 100 blocks of 256 frames make 25600 frames, so the region must be 25600 / 48000 = 0.5333 s
    // long.
    ASSERT_TRUE (device->advanceBlocks (100));
    // Passing false ends the take but leaves the transport playing, which the next expectation
    // checks.
    transport.stopRecording (false);
    EXPECT_FALSE (transport.isRecording());
    EXPECT_TRUE (transport.isPlaying()) << "ending the recording keeps playing";

    ASSERT_EQ (track->getRegions().size(), 1u);
    auto* region = dynamic_cast<WaveRegion*> (track->getRegions()[0].get());
    ASSERT_NE (region, nullptr);
    EXPECT_EQ (region->getSourceFile().getParentDirectory(), folder);
    EXPECT_DOUBLE_EQ (region->getStart(), 1.0);
    EXPECT_DOUBLE_EQ (region->getLength(), 100.0 * block / rate);

    WavContents take;
    ASSERT_TRUE (readWav (region->getSourceFile(), take));
    ASSERT_EQ (take.samples.getNumSamples(), 100 * block);
    ASSERT_EQ (take.samples.getNumChannels(), 2);
    // The first recorded frame must be the one the device played right after record(). One frame
    // early or late shifts every value by 1/2^20.
    EXPECT_EQ (take.samples.getSample (0, 0), rampInput (0, recordFrom));
    // Both channels are compared exactly, so a dropped or repeated frame anywhere fails at its
    // index.
    for (int i = 1; i < take.samples.getNumSamples(); ++i)
    {
        ASSERT_EQ (take.samples.getSample (0, i), rampInput (0, recordFrom + i)) << "frame " << i;
        ASSERT_EQ (take.samples.getSample (1, i), rampInput (1, recordFrom + i)) << "frame " << i;
    }
}

// A channel the device gives no data for records as silence, also once the take's ring has wrapped
// round and holds older audio there.
TEST_F (InputTest, AChannelWithoutDataRecordsSilence)
{
    open (rampInput);
    ASSERT_TRUE (armTrack());
    juce::String error;
    // Drives a session directly, without the device, so the test chooses each block's channels and
    // time.
    auto session = RecordingSession::start (*f.edit, makeTempFolder ("takes"), rate, error);
    ASSERT_NE (session, nullptr) << error;

    constexpr int frames = 4800, withBoth = 120, withLeft = 20; // 12 s, past the ring's 10 s, then 2 s
    const std::vector<float> left (frames, 0.25f), right (frames, -0.5f);
    const float* both[] = {left.data(), right.data()};
    // A nullptr channel pointer means the device has no data for that channel in this block.
    const float* leftOnly[] = {left.data(), nullptr};
    for (int i = 0; i < withBoth + withLeft; ++i)
    {
        // Block i starts at i * 4800 / 48000 = i * 0.1 s, so the 140 blocks cover 14 s.
        session->pushBlock (i < withBoth ? both : leftOnly, 2, frames, i * frames / rate);
        if (i % 10 == 9)
            juce::Thread::sleep (100); // the writer drains the ring meanwhile
    }
    const auto takes = session->finish();
    // No frame may be lost even after the ring has wrapped; the pauses in the loop give the writer
    // time to drain it.
    EXPECT_EQ (session->getDroppedFrames(), 0);
    ASSERT_EQ (takes.size(), 1u);
    WavContents take;
    ASSERT_TRUE (readWav (takes[0].file, take));
    // 140 * 4800 = 672000 frames. The right channel must switch to silence exactly at 120 * 4800 =
    // 576000.
    ASSERT_EQ (take.samples.getNumSamples(), (withBoth + withLeft) * frames);
    for (int i = 0; i < take.samples.getNumSamples(); ++i)
    {
        ASSERT_EQ (take.samples.getSample (0, i), 0.25f) << i;
        ASSERT_EQ (take.samples.getSample (1, i), i < withBoth * frames ? -0.5f : 0.0f) << i;
    }
}

// With the device running, the take is attached before the transport plays: a watcher thread never
// sees play without it (a block played then is lost to the take), and each take starts exactly
// where play began.
TEST_F (InputTest, ATakeStartedOnARunningDeviceHoldsTheFirstPlayedBlock)
{
    open (rampInput);
    ASSERT_TRUE (armTrack());
    auto& transport = f.edit->getTransport();
    transport.setRecordingFolder (makeTempFolder ("takes"));
    const auto* player = f.edit->getPlayer();
    ASSERT_NE (player, nullptr);
    // A listener, as the application has one: each change of the transport then posts a message.
    struct Listener : juce::ChangeListener
    {
        explicit Listener (TransportControl& t) : transport (t) { transport.addChangeListener (this); }
        ~Listener() override { transport.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override {}
        TransportControl& transport;
    } listener (transport);
    // Unlike the other tests, the clock runs freely here, so the audio thread can play blocks
    // while record() is still setting up.
    device->setClockPaused (false);

    for (int run = 0; run < 20; ++run)
    {
        SCOPED_TRACE (run);
        transport.setPosition (1.0);
        // Fresh flags for each run. The watcher raises playedWithoutTake at any moment it sees
        // play while the player holds no recording.
        std::atomic<bool> watching{false}, done{false}, playedWithoutTake{false};
        std::thread watcher (
            [&]
            {
                watching = true;
                while (! done)
                    if (transport.getState().playing.load() && ! player->hasRecording())
                        playedWithoutTake = true;
            });
        // Waits until the watcher is polling, so it is already watching when record() starts.
        while (! watching)
            std::this_thread::yield();
        transport.record();
        // The watcher is stopped and joined before the asserts, so it never reads the transport
        // while the next run changes it.
        done = true;
        watcher.join();
        ASSERT_TRUE (transport.isRecording()) << transport.getRecordingError();
        EXPECT_FALSE (playedWithoutTake);

        // At least 0.05 s must play past the start before stopping, so the take holds audio.
        ASSERT_TRUE (pumpUntil ([&] { return transport.getPosition() > 1.05; }, 5000));
        // stop() without an argument keeps the take, so each run adds exactly one region.
        transport.stop();
        const auto& regions = track->getRegions();
        ASSERT_EQ (regions.size(), (size_t) run + 1);
        auto* region = dynamic_cast<WaveRegion*> (regions.back().get());
        ASSERT_NE (region, nullptr);
        EXPECT_DOUBLE_EQ (region->getStart(), 1.0);

        WavContents take;
        ASSERT_TRUE (readWav (region->getSourceFile(), take));
        ASSERT_GT (take.samples.getNumSamples(), 0);
        // The region's length must match the frames actually written to the file.
        EXPECT_DOUBLE_EQ (region->getLength(), take.samples.getNumSamples() / rate);
    }
}

TEST_F (InputTest, RecordingNeedsAnArmedInputAndADiscardedTakeLeavesNoFile)
{
    open (rampInput);
    auto& transport = f.edit->getTransport();
    const auto folder = makeTempFolder ("takes");
    transport.setRecordingFolder (folder);

    // With nothing armed, record() refuses, sets its error and does not start playing.
    transport.record();
    EXPECT_FALSE (transport.isRecording());
    EXPECT_FALSE (transport.isPlaying());
    EXPECT_EQ (transport.getRecordingError(), "no input is armed for recording");
    // The second argument lets the transport start without armed inputs, and then it only plays.
    transport.record (false, true);
    EXPECT_FALSE (transport.isRecording());
    EXPECT_TRUE (transport.isPlaying()) << "allowed without armed inputs: it only plays";
    transport.stop();

    auto* instance = instanceOf (*input);
    ASSERT_NE (instance, nullptr);
    instance->setTarget (track->getItemId(), false);
    instance->setRecordEnabled (track->getItemId(), true);
    // Armed but disabled: arming alone is not enough to record.
    input->setEnabled (false);
    transport.record();
    EXPECT_FALSE (transport.isRecording()) << "a disabled input does not record";

    input->setEnabled (true);
    transport.record();
    ASSERT_TRUE (transport.isRecording());
    ASSERT_TRUE (device->advanceBlocks (10));
    // Passing true discards the take, so neither a region nor a file may remain in the folder.
    transport.stop (true);
    EXPECT_FALSE (transport.isRecording());
    EXPECT_TRUE (track->getRegions().empty());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0);

    // A plain file where the folder must go makes creating the recording folder fail.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file, so no folder can be made below it"));
    transport.setRecordingFolder (blocker.getChildFile ("takes"));
    // Made before record(), so the refusal's trace line is captured in it.
    const TraceCapture trace;
    transport.record();
    EXPECT_FALSE (transport.isRecording());
    const auto reason = "could not create the recording folder " + blocker.getChildFile ("takes").getFullPathName();
    EXPECT_EQ (transport.getRecordingError(), reason);
    EXPECT_TRUE (trace.lines().contains ("record: " + reason)) << trace.text();
}

TEST_F (InputTest, MonitorModeDecidesWhenTheInputIsHeardThroughItsTrack)
{
    // A constant 0.5 input makes the heard level a single number: 0.5 * 10^(6/20) ≈ 0.998.
    open ([] (int, juce::int64) { return 0.5f; });
    input->setRecordAdjustmentDb (6.0f);
    const auto gain = juce::Decibels::decibelsToGain (6.0f);
    auto* instance = instanceOf (*input);
    ASSERT_NE (instance, nullptr);
    // The route stays the same for every case; only the mode, arm, device and mute change.
    ASSERT_TRUE (instance->setTarget (track->getItemId(), false));

    struct Case
    {
        InputMonitorMode mode;
        bool recordEnabled, deviceEnabled, muted, heard;
    };
    // Reading the rows: automatic follows the arm, on ignores the arm, off never monitors, and a
    // disabled device or a muted track is never heard.
    const Case cases[] = {
        {InputMonitorMode::automatic, true, true, false, true},
        {InputMonitorMode::automatic, false, true, false, false},
        {InputMonitorMode::on, false, true, false, true},
        {InputMonitorMode::off, true, true, false, false},
        {InputMonitorMode::on, true, false, false, false},
        {InputMonitorMode::on, true, true, true, false},
    };
    for (const auto& c : cases)
    {
        input->setMonitorMode (c.mode);
        input->setEnabled (c.deviceEnabled);
        instance->setRecordEnabled (track->getItemId(), c.recordEnabled);
        track->setMute (c.muted);
        // Each case rebuilds the graph so its settings apply, then runs three blocks and checks
        // the last output sample.
        f.edit->restartPlayback();
        ASSERT_TRUE (device->advanceBlocks (3));
        ASSERT_GT (capture->size(), 0u);
        const auto last = (*capture)[capture->size() - 1];
        EXPECT_NEAR (last, c.heard ? 0.5f * gain : 0.0f, 1e-5)
            << "mode " << (int) c.mode << " armed " << c.recordEnabled << " enabled " << c.deviceEnabled;
    }
}

TEST_F (InputTest, LiveMidiReachesOnlyTheRoutedTracksInstrument)
{
    // A silent audio input, so only the instruments' MIDI events matter.
    open ([] (int, juce::int64) { return 0.0f; });
    auto& devices = f.engine->getDeviceManager();
    auto* midi = devices.getDefaultMidiInDevice();
    ASSERT_NE (midi, nullptr);
    auto* other = f.edit->insertNewAudioTrack();
    juce::ReferenceCountedObjectPtr<TestInstrument> routed (new TestInstrument()), unrouted (new TestInstrument());
    track->getPluginList().insertPlugin (routed.get());
    other->getPluginList().insertPlugin (unrouted.get());

    auto* instance = instanceOf (*midi);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->setTarget (other->getItemId(), false));
    ASSERT_TRUE (instance->setTarget (track->getItemId(), true)); // moves the route away from the other track
    // After the move, exactly one destination remains.
    ASSERT_EQ (instance->getDestinations().size(), 1u);
    midi->setMonitorMode (InputMonitorMode::on);
    f.edit->restartPlayback();

    midi->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    ASSERT_TRUE (device->advanceBlocks (2));
    EXPECT_TRUE (routed->events().empty()) << "a disabled input passes nothing";

    // Once enabled, a note-on and a note-off must arrive as two events, and only on the routed
    // instrument.
    midi->setEnabled (true);
    midi->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    midi->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60));
    ASSERT_TRUE (device->advanceBlocks (2));
    const auto events = routed->events();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_TRUE (events[0].on);
    EXPECT_EQ (events[0].pitch, 60);
    EXPECT_EQ (events[0].velocity, 90);
    EXPECT_FALSE (events[1].on);
    EXPECT_TRUE (unrouted->events().empty());

    // Routes belong to the edit: a new playback context finds them again.
    auto& transport = f.edit->getTransport();
    transport.freePlaybackContext();
    // Freeing the context drops every input instance.
    EXPECT_TRUE (f.edit->getAllInputDevices().isEmpty());
    transport.ensureContextAllocated();
    auto* again = instanceOf (*midi);
    ASSERT_NE (again, nullptr);
    ASSERT_EQ (again->getDestinations().size(), 1u);
    EXPECT_EQ (again->getDestinations()[0].targetTrack, track->getItemId());
}

TEST (InputDevices, SettingsAreKeptUnderTheDeviceNameAcrossEngines)
{
    {
        // This engine is destroyed at the end of its scope, before the second is built, so the
        // values below must come back from settings stored under the device name.
        Engine engine ("VESK", Engine::Devices::nullDevice);
        auto* device = engine.getDeviceManager().getWaveInDevice (0);
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getName(), "Input 1 + Input 2");
        device->setEnabled (true);
        device->setMonitorMode (InputMonitorMode::on);
        device->setRecordAdjustmentDb (-3.5f);
    }
    Engine engine ("VESK", Engine::Devices::nullDevice);
    auto* device = engine.getDeviceManager().getWaveInDevice (0);
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isEnabled());
    EXPECT_EQ (device->getMonitorMode(), InputMonitorMode::on);
    EXPECT_FLOAT_EQ (device->getRecordAdjustmentDb(), -3.5f);
    // The gain follows the stored dB adjustment.
    EXPECT_NEAR (device->getRecordGain(), juce::Decibels::decibelsToGain (-3.5f), 1e-6);
}
