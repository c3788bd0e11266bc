/*
 * Tests recording and input routing on the Null audio device. The fixture applies a two-track
 * document and stops the transport; each test then calls openInputs, which reopens the device with
 * a chosen number of input channels and a callback that fills every input with a constant level.
 * Tests arm tracks, record and stop, then check takes, trace lines, input gain and metering, MIDI
 * routing, and how device-ended stops and pending play checks interact with recording. The
 * destructor closes the devices and clears the input callback.
 */
#include "EngineTestSupport.h"
#include "support/NullDeviceWaits.h"

using vesk::Document;
using vesk::Engine;
using vesk::EngineHost;
using vesk::InputMonitorMode;
using namespace vesk::test;

namespace
{
// Logs the note messages it is given (audio thread), for reading after the device paused.
class NoteLog : public vesk::Plugin
{
public:
    struct Note
    {
        bool on;
        int pitch, velocity;
    };
    juce::String getPluginType() const override { return "test-note-log"; }
    bool takesMidiInput() const override { return true; }
    // Runs on the audio thread while the test reads seen() from the message thread, so every write
    // goes through the atomic count.
    void process (const vesk::PluginRenderContext& context) override
    {
        for (const auto metadata : context.midi)
        {
            const auto message = metadata.getMessage();
            // Once all 64 slots are used, further notes are dropped rather than written past the
            // array.
            const auto at = count.load();
            if (message.isNoteOnOrOff() && at < (int) notes.size())
            {
                notes[(size_t) at] = {message.isNoteOn(), message.getNoteNumber(), message.getVelocity()};
                // The count is raised only after the slot is filled, so seen() on another thread
                // copies only slots that are already written.
                count = at + 1;
            }
        }
    }
    std::vector<Note> seen() const { return {notes.begin(), notes.begin() + count.load()}; }

private:
    // A fixed array, so the audio thread never allocates while logging.
    std::array<Note, 64> notes{};
    std::atomic<int> count{0};
};

// An engine host on the Null device with tracks "A" (trk_a) and "B" (trk_b), the warm-up over,
// and inputs playing a constant level.
class EngineRecordingTest : public ::testing::Test
{
protected:
    EngineRecordingTest()
    {
        host.stop();
        Document document;
        for (auto [id, name] : {std::pair{"trk_a", "A"}, std::pair{"trk_b", "B"}})
        {
            vesk::Track track;
            track.id = id;
            track.name = name;
            document.tracks.push_back (track);
        }
        host.applyDocument (document);
    }

    ~EngineRecordingTest() override
    {
        devices().closeDevices();
        devices().getNullDeviceOptions().inputSignal = nullptr;
    }

    vesk::DeviceManager& devices() { return host.getEngine().getDeviceManager(); }

    // Reopens the Null device with this many input channels, each playing the level.
    void openInputs (int numChannels, float level)
    {
        auto& options = devices().getNullDeviceOptions();
        options.numInputChannels = numChannels;
        // The callback is given the channel pointers, the channel count and the block length; the
        // last argument is not used. It captures the level by value, so it stays valid after
        // openInputs returns.
        options.inputSignal = [level] (float* const* channels, int count, int n, juce::int64)
        {
            for (int c = 0; c < count; ++c)
                juce::FloatVectorOperations::fill (channels[c], level, n);
        };
        juce::String error;
        // A failed assertion here ends only openInputs, not the calling test. The device runs at
        // 48 kHz in 256-sample blocks.
        ASSERT_TRUE (devices().openNullDevice (48000, 256, error)) << error;
        // The host rebuilds its device list, so inputs added or removed by the reopen become
        // visible to it.
        host.refreshDeviceList();
    }

    // The record-enabled tracks of every input instance, as "input name: track item id" texts.
    juce::StringArray recordEnabledRoutes()
    {
        juce::StringArray routes;
        for (auto* instance : host.getEdit().getAllInputDevices())
            for (auto& destination : instance->getDestinations())
                if (destination.recordEnabled)
                    routes.add (instance->getInputDevice().getName() + ": " + juce::String (destination.targetTrack));
        return routes;
    }

    EngineHost host{Engine::Devices::nullDevice};
};
} // namespace

TEST_F (EngineRecordingTest, ArmingRoutesTheNumberedInputAndReportsWhatIsMissing)
{
    openInputs (4, 0.0f);
    // Four channels are paired into two stereo inputs, numbered from 0 when arming.
    ASSERT_EQ (host.getAudioInputNames(), juce::StringArray ({"Input 1 + Input 2", "Input 3 + Input 4"}));
    devices().getWaveInDevice (1)->setMonitorMode (InputMonitorMode::on);
    const auto trackA = juce::String (host.findTrack ("trk_a")->getItemId());

    struct Case
    {
        const char* trackId;
        int input;
        bool ok;
        juce::String error, routedInput;
    };
    // A negative input routes to the first pair and input 1 to the second, while input 5 fails. On
    // success the error text must stay "untouched", so only a failure writes it.
    const Case cases[] = {
        {"trk_nope", 0, false, "no such track", {}},
        {"trk_a", 5, false, "could not route input 5 to that track", {}},
        {"trk_a", -3, true, {}, "Input 1 + Input 2"},
        {"trk_a", 1, true, {}, "Input 3 + Input 4"},
    };
    for (const auto& c : cases)
    {
        juce::String error = "untouched";
        EXPECT_EQ (host.armAudioInput (c.trackId, c.input, error), c.ok) << c.trackId << " " << c.input;
        EXPECT_EQ (error, c.ok ? juce::String ("untouched") : c.error);
        if (c.ok)
        {
            EXPECT_TRUE (recordEnabledRoutes().contains (c.routedInput + ": " + trackA))
                << recordEnabledRoutes().joinIntoString (", ");
        }
        if (c.input == 5)
            for (int i = 0; i < devices().getNumWaveInDevices(); ++i)
            {
                // The failed arm with input 5 still leaves every wave input enabled, with its
                // monitor mode reset to automatic (including input 1, set to on above) and a
                // record adjustment of 12 dB.
                EXPECT_TRUE (devices().getWaveInDevice (i)->isEnabled()) << "enabled even though the arm failed";
                EXPECT_EQ (devices().getWaveInDevice (i)->getMonitorMode(), InputMonitorMode::automatic);
                EXPECT_EQ (devices().getWaveInDevice (i)->getRecordAdjustmentDb(), 12.0f);
            }
    }
    EXPECT_EQ (host.getArmedTrackIds(), std::set<juce::String> ({"trk_a"})) << "armed twice, kept once";

    host.disarmAllInputs();
    EXPECT_TRUE (host.getArmedTrackIds().empty());
    EXPECT_TRUE (recordEnabledRoutes().isEmpty()) << recordEnabledRoutes().joinIntoString (", ");

    // Reopening with no input channels leaves nothing to arm, and the input meter reads its -100
    // dB floor.
    openInputs (0, 0.0f);
    EXPECT_TRUE (host.getAudioInputNames().isEmpty());
    juce::String error;
    EXPECT_FALSE (host.armAudioInput ("trk_a", 0, error));
    EXPECT_EQ (error, "no audio input available. Check File > Audio Settings and enable an input.");
    EXPECT_EQ (host.getInputLevelDb(), -100.0f);
}

TEST_F (EngineRecordingTest, NothingArmedStartsNothingAndAStopWithoutRecordingCollectsNothing)
{
    openInputs (2, 0.25f);
    const TraceCapture capture;
    juce::String error;
    EXPECT_FALSE (host.startRecording (error));
    EXPECT_EQ (error, "no track is armed. Arm a track first.");
    EXPECT_FALSE (host.isRecording());
    // A stop while nothing records returns no takes and traces why, rather than failing.
    EXPECT_TRUE (host.stopRecording().empty());
    EXPECT_EQ (capture.lines(),
               juce::StringArray ("record.stop: transport was NOT recording, so there is nothing to collect"));
}

TEST_F (EngineRecordingTest, TakesOfTwoTracksComeBackInTrackOrderAndLeaveTheEdit)
{
    openInputs (4, 0.25f);
    const auto folder = makeTempFolder ("sources");
    const auto existing = writeRampSource (folder.getChildFile ("ramp.wav"));
    auto document = oneRegionDocument (existing, 0.0, 2.0);
    document.tracks.push_back (document.tracks[0]);
    document.tracks[1].id = "trk_b";
    document.tracks[1].name = "B";
    document.tracks[1].clips.clear();
    host.applyDocument (document);
    // An existing source that happens to sit on an armed track is not a take.
    host.findTrack ("trk_b")->insertWaveRegion ("old", existing, {0.0, 1.0, 0.0});

    juce::String error;
    // trk_b is armed before trk_a, but the takes must come back in track order: A then B.
    ASSERT_TRUE (host.armAudioInput ("trk_b", 0, error)) << error;
    ASSERT_TRUE (host.armAudioInput ("trk_a", 1, error)) << error;
    const TraceCapture capture;
    const auto from = host.getPosition();
    ASSERT_TRUE (host.startRecording (error)) << error;
    EXPECT_TRUE (host.isRecording());
    EXPECT_EQ (capture.lines(), juce::StringArray ("record.start: isRecording=1 isPlaying=1 armedTracks=2"));
    // Waits until the playhead has moved more than 0.3 s past the start, so each take holds audio.
    ASSERT_TRUE (pumpUntil ([&] { return host.getPosition() > from + 0.3; }, 10000));

    const auto takes = host.stopRecording();
    EXPECT_FALSE (host.isRecording());
    EXPECT_FALSE (host.isPlaying());
    ASSERT_EQ (takes.size(), 2u);
    EXPECT_EQ (takes[0].trackId, "trk_a");
    EXPECT_TRUE (takes[0].file.getFileName().startsWith ("A take")) << takes[0].file.getFullPathName();
    EXPECT_EQ (takes[1].trackId, "trk_b");
    EXPECT_TRUE (takes[1].file.getFileName().startsWith ("B take")) << takes[1].file.getFullPathName();
    EXPECT_FALSE (host.hasFinishedTakes());
    for (auto* id : {"trk_a", "trk_b"})
    {
        auto& regions = host.findTrack (id)->getRegions();
        ASSERT_EQ (regions.size(), 1u) << id << ": only the region of the existing source stays";
        EXPECT_EQ (dynamic_cast<vesk::WaveRegion*> (regions[0].get())->getSourceFile(), existing);
    }

    juce::AudioBuffer<float> take;
    ASSERT_TRUE (host.readAudioFile (takes[0].file, take));
    EXPECT_GT (take.getNumSamples(), 48000 / 10);
    // The input plays 0.25, recorded with the 12 dB record adjustment that inputs hold by default
    // here, as the first test also checks.
    EXPECT_NEAR (take.getSample (0, take.getNumSamples() / 2), 0.25f * juce::Decibels::decibelsToGain (12.0f), 1e-5)
        << "recorded with the record gain";

    ASSERT_TRUE (pumpUntilTraced (capture, "TRANSPORT STOP: app-requested")) << capture.text();
    // Pending messages are dispatched before counting, so a second stop line still queued would be
    // counted.
    dispatchPending();
    const auto stops = linesStartingWith (capture.lines(), "TRANSPORT STOP: app-requested");
    ASSERT_EQ (stops.size(), 1) << capture.text();
    EXPECT_TRUE (stops[0].endsWith ("ms of recording, jobs=0")) << stops[0];
}

TEST_F (EngineRecordingTest, InputGainIsClampedAndGivenToEveryInput)
{
    openInputs (4, 0.0f);
    // Gains are clamped to the range -24 to +48 dB; a value inside it, like 3.5, is stored
    // unchanged.
    const std::pair<float, float> cases[] = {{60.0f, 48.0f}, {-30.0f, -24.0f}, {3.5f, 3.5f}};
    for (auto [asked, stored] : cases)
    {
        host.setInputGainDb (asked);
        EXPECT_EQ (host.getInputGainDb(), stored);
        for (int i = 0; i < devices().getNumWaveInDevices(); ++i)
            EXPECT_EQ (devices().getWaveInDevice (i)->getRecordAdjustmentDb(), stored);
    }
}

TEST_F (EngineRecordingTest, InputLevelIsThePeakSinceTheLastCall)
{
    openInputs (2, 0.5f);
    host.setInputGainDb (0.0f);
    // The returned level is discarded: this first call only attaches the meter.
    host.getInputLevelDb(); // attaches the meter
    ASSERT_TRUE (pumpUntilBlocks (devices().getNullDevice(), 4));
    // With the clock paused no new block arrives, so the two reads below see the same held peak
    // and then nothing.
    devices().getNullDevice()->setClockPaused (true);
    // A constant 0.5 at 0 dB gain peaks at 20 * log10 (0.5) = -6.0206 dB.
    EXPECT_NEAR (host.getInputLevelDb(), -6.0206f, 1e-3);
    EXPECT_EQ (host.getInputLevelDb(), -100.0f) << "read and cleared; no block since";
}

TEST_F (EngineRecordingTest, MidiArmRoutesEveryMidiInputAndInjectedNotesReachTheTrack)
{
    openInputs (2, 0.0f);
    juce::String error;
    EXPECT_FALSE (host.armMidiInput ("trk_nope", error));
    EXPECT_EQ (error, "no such track");

    juce::ReferenceCountedObjectPtr<NoteLog> log (new NoteLog());
    // The test keeps its own reference through log, so seen() can still be read from it after
    // insertion.
    host.findTrack ("trk_b")->getPluginList().insertPlugin (log.get());
    const TraceCapture capture;
    ASSERT_TRUE (host.armMidiInput ("trk_b", error)) << error;
    EXPECT_EQ (capture.lines(), juce::StringArray ("midi.arm: routed " + juce::String (devices().getNumMidiInDevices())
                                                   + " MIDI input(s) to 'B'"));
    EXPECT_EQ (host.getMidiTrackId(), "trk_b");
    EXPECT_TRUE (host.getArmedTrackIds().empty()) << "MIDI does not arm the track for audio";

    // An out-of-range pitch of 200 arrives as 72 and velocity 200 as 127; the note-off arrives
    // with velocity 0, not the 90 that was sent.
    host.sendVirtualMidiNote (200, 200, true);
    host.sendVirtualMidiNote (200, 90, false);
    ASSERT_TRUE (pumpUntil ([&] { return log->seen().size() >= 2; }, 2000));
    const auto notes = log->seen();
    EXPECT_TRUE (notes[0].on);
    EXPECT_EQ (notes[0].pitch, 72);
    EXPECT_EQ (notes[0].velocity, 127);
    EXPECT_FALSE (notes[1].on);
    EXPECT_EQ (notes[1].velocity, 0);

    host.disarmMidiInputs();
    EXPECT_TRUE (host.getMidiTrackId().isEmpty());
    EXPECT_TRUE (recordEnabledRoutes().isEmpty());
    const auto trackB = host.findTrack ("trk_b")->getItemId();
    // Disarming MIDI drops record-enable but keeps each MIDI input's single route to trk_b.
    for (auto* instance : host.getEdit().getAllInputDevices())
    {
        if (! instance->getInputDevice().isMidi())
            continue;
        ASSERT_EQ (instance->getDestinations().size(), 1u) << "the route stays";
        EXPECT_EQ (instance->getDestinations()[0].targetTrack, trackB);
    }
}

TEST_F (EngineRecordingTest, ARecordingStartedDuringTheWarmUpOutlivesIt)
{
    openInputs (2, 0.25f);
    juce::String error;
    ASSERT_TRUE (host.armAudioInput ("trk_a", 0, error)) << error;
    ASSERT_TRUE (host.startRecording (error)) << error;
    const TraceCapture capture;
    // Runs the message loop for 2.7 s while recording: no warm-up completion is traced in that
    // time and the recording is not ended.
    runMessageLoop (2700);
    EXPECT_TRUE (host.isRecording());
    EXPECT_EQ (countLinesStartingWith (capture.lines(), "device warm-up complete"), 0) << capture.text();
    EXPECT_EQ (host.stopRecording().size(), 1);
}

// A recording that the device ends is the engine's stop, timed from when recording began (not from
// the last play), and its take waits to be collected with the track it was recorded on.
TEST_F (EngineRecordingTest, ARecordingTheDeviceEndsIsTimedFromItsStartAndKeepsItsTake)
{
    openInputs (2, 0.25f);
    host.setPosition (2.0);
    host.play();
    // The play time is taken so the stop's reported duration can be shown to start later, at the
    // recording.
    const auto playedMs = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return host.getPosition() > 3.0; }, 5000));
    host.stop(); // an application stop: the next stop must not inherit it
    host.setPosition (4.0);

    juce::String error;
    ASSERT_TRUE (host.armAudioInput ("trk_b", 0, error)) << error;
    const auto recordingMs = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (host.startRecording (error)) << error;
    ASSERT_TRUE (pumpUntil ([&] { return host.getPosition() > 4.3; }, 5000));
    const TraceCapture capture;
    // Closing the devices ends the recording from the engine side, which must trace exactly one
    // engine-initiated stop.
    devices().closeDevices();
    ASSERT_TRUE (pumpUntil ([&] { return countLinesStartingWith (capture.lines(), "TRANSPORT STOP: ") > 0; }, 5000));
    const auto stoppedMs = juce::Time::getMillisecondCounterHiRes();

    const auto stops = linesStartingWith (capture.lines(), "TRANSPORT STOP: ");
    ASSERT_EQ (stops.size(), 1) << capture.text();
    EXPECT_TRUE (stops[0].startsWith ("TRANSPORT STOP: ENGINE-INITIATED after ")) << stops[0];
    EXPECT_TRUE (stops[0].contains ("ms of recording, ")) << stops[0];
    const auto durationMs = stops[0].fromFirstOccurrenceOf (" after ", false, false).getDoubleValue();
    // The reported duration cannot exceed the time from starting the recording to seeing the stop
    // (with 1 ms slack) and must be shorter than the gap between play and recording, so it cannot
    // have been counted from the play.
    EXPECT_LE (durationMs, stoppedMs - recordingMs + 1.0) << stops[0];
    EXPECT_LT (durationMs, recordingMs - playedMs) << "counted from the recording, not the play: " << stops[0];

    ASSERT_TRUE (host.hasFinishedTakes());
    const auto takes = host.collectFinishedTakes();
    ASSERT_EQ (takes.size(), 1u);
    EXPECT_EQ (takes[0].trackId, "trk_b");
    EXPECT_DOUBLE_EQ (takes[0].startSeconds, 4.0);
    EXPECT_GT (takes[0].file.getSize(), 0);
    // The take is not added as a region; it waits in the host until collectFinishedTakes returns
    // it, after which none remain.
    EXPECT_TRUE (host.findTrack ("trk_b")->getRegions().empty()) << "the document is to hold it";
    EXPECT_FALSE (host.hasFinishedTakes());
}

// The check that a play got going is due 350 ms after it. A stop and a recording within that time
// make it stale: it must not take the recording for that play stalling and restart it.
TEST_F (EngineRecordingTest, APendingCheckOfAStoppedPlayLeavesALaterRecordingAlone)
{
    openInputs (2, 0.25f);
    juce::String error;
    ASSERT_TRUE (host.armAudioInput ("trk_a", 0, error)) << error;
    auto* device = devices().getNullDevice();
    // The paused clock keeps the play from advancing, so a check due 350 ms after play would see
    // no progress.
    device->setClockPaused (true); // no progress when the check is due
    host.setPosition (2.0);
    const TraceCapture capture;
    host.play();
    host.stop();
    host.setPosition (3.0);
    ASSERT_TRUE (host.startRecording (error)) << error;
    // 500 ms covers the moment that check falls due, while the recording is running.
    runMessageLoop (500);
    EXPECT_TRUE (host.isRecording());
    EXPECT_EQ (countLinesStartingWith (capture.lines(), "PLAY STALL"), 0) << capture.text();

    device->setClockPaused (false);
    ASSERT_TRUE (pumpUntil ([&] { return host.getPosition() > 3.2; }, 5000));
    const auto takes = host.stopRecording();
    ASSERT_EQ (takes.size(), 1u);
    EXPECT_DOUBLE_EQ (takes[0].startSeconds, 3.0);
    juce::AudioBuffer<float> take;
    ASSERT_TRUE (host.readAudioFile (takes[0].file, take));
    // After the clock resumes the playhead passes 3.2 s, so the take holds at least 0.2 s, i.e.
    // 9600 samples at 48 kHz.
    EXPECT_GE (take.getNumSamples(), (int) (0.2 * 48000));
}
