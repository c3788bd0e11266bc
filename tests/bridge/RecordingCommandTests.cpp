/*
 * Drives the recording commands of a bridge host against the Null audio device and checks what
 * each one leaves in the document, history, engine and trace. The fixture gives the device four
 * input channels filled with a constant 0.25, so takes have a known level and the two stereo pairs
 * appear as two inputs. Each test arms tracks, moves the transport, and pumps the message loop
 * until the recording has advanced. Later tests cover the other ways a recording can end: the
 * device closing, a quit, an unattended quit, and commands that would replace the session.
 */
#include "BridgeTestSupport.h"
#include "bridge/UserFiles.h"
#include "diagnostics/ScriptRunner.h"
#include "document/ProjectFile.h"
#include "platform/MessageBoxes.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
// A bridge host whose Null device has two stereo inputs playing a constant level.
class RecordingCommandTest : public test::BridgeHostTest
{
protected:
    // Runs the base setup first so the host exists, then sets the Null device options before
    // opening it. Four channels at 0.25 give two stereo inputs, and 0.25 is -12.04 dB.
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        auto& options = devices().getNullDeviceOptions();
        options.numInputChannels = 4;
        options.inputSignal = [] (float* const* channels, int count, int n, juce::int64)
        {
            for (int c = 0; c < count; ++c)
                juce::FloatVectorOperations::fill (channels[c], 0.25f, n);
        };
        juce::String error;
        // 48000 matches renderRate, so the beat-to-sample conversions in the render checks line
        // up; 256 is the block size.
        ASSERT_TRUE (devices().openNullDevice (48000, 256, error)) << error;
    }

    void TearDown() override
    {
        // The device is closed before its signal callback is cleared, so nothing still running can
        // call the emptied callback. Both happen before the base teardown removes the host.
        devices().closeDevices();
        devices().getNullDeviceOptions().inputSignal = nullptr;
        BridgeHostTest::TearDown();
    }

    DeviceManager& devices() { return host->getEngine().getEngine().getDeviceManager(); }
    const Track& track (int index) const { return host->getDocument().tracks[(size_t) index]; }

    // Arms a track by its position in the document. The input picks a stereo pair: 0 for Input 1 +
    // Input 2, and 1 for Input 3 + Input 4, in the order record.inputs lists them.
    juce::var arm (int trackIndex, int input)
    {
        return run ("record.arm", object ({{"trackId", track (trackIndex).id}, {"input", input}}));
    }

    // Lets the recording run until the transport has passed the beat.
    void waitForRecordedBeats (double beat)
    {
        // Fails the test if the position has not passed the beat within 5000 ms of pumping.
        ASSERT_TRUE (test::pumpUntil (
            [&] { return host->getEngine().secondsToBeats (host->getEngine().getPosition()) > beat; }, 5000));
    }

    // The whole edit rendered at the device's rate.
    juce::AudioBuffer<float> render()
    {
        // Each call writes a new file (render-1.wav, render-2.wav and so on) because renders is
        // bumped before use.
        return test::renderEdit (*host, folder.getChildFile ("render-" + juce::String (++renders) + ".wav"),
                                 renderRate);
    }

    static constexpr double renderRate = 48000.0;
    juce::File folder = test::makeTempFolder ("recording-render");
    int renders = 0;

    // These readers pull fields from a command reply; a missing field reads as an empty string or
    // false.
    static juce::String message (const juce::var& reply) { return reply.getProperty ("message", {}).toString(); }
    static juce::String error (const juce::var& reply) { return reply.getProperty ("error", {}).toString(); }
    static bool ok (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); }
};

// Counts tracks whose recordArm flag is set; tests use it to show that a stop or a refusal left no
// arm behind.
int armedTrackCount (const Document& document)
{
    int count = 0;
    for (const auto& track : document.tracks)
        count += track.recordArm ? 1 : 0;
    return count;
}

TEST_F (RecordingCommandTest, RecordGainIsClampedAndReachesTheTransportPush)
{
    // Each case holds the asked dB, the value the engine should keep, and the reply text. 60
    // clamps to 48 and -30 to -24, while 3.5 stays. -0.04 is kept as it is, but the message rounds
    // it to one decimal and prints 0.0.
    const std::tuple<double, float, juce::String> cases[] = {
        {60.0, 48.0f, "Record gain 48.0 dB"},
        {-30.0, -24.0f, "Record gain -24.0 dB"},
        {3.5, 3.5f, "Record gain 3.5 dB"},
        {-0.04, -0.04f, "Record gain 0.0 dB"},
    };
    for (const auto& [asked, stored, text] : cases)
    {
        const auto reply = run ("record.gain", object ({{"db", asked}}));
        EXPECT_TRUE (ok (reply));
        EXPECT_EQ (message (reply), text);
        EXPECT_EQ (host->getEngine().getInputGainDb(), stored);
        EXPECT_EQ ((double) host->transportJson()["recordGainDb"], (double) stored);
        // The stored value must reach every wave input device as its record adjustment, not only
        // the engine and the transport push.
        for (int i = 0; i < devices().getNumWaveInDevices(); ++i)
            EXPECT_EQ (devices().getWaveInDevice (i)->getRecordAdjustmentDb(), stored);
    }
}

TEST_F (RecordingCommandTest, TheTransportPushReportsTheInputLevel)
{
    // At 0 dB gain the meter sees the raw input, 0.25, which is 20·log10(0.25) ≈ -12.04 dB.
    run ("record.gain", object ({{"db", 0}}));
    host->transportJson(); // attaches the meter
    // The host's own pushes read and clear the meter too, so one reading may find it just cleared.
    double level = -100.0;
    // Keeps reading until a value above the -100 floor arrives, for up to 5000 ms; the last value
    // read is kept for the check below.
    test::pumpUntil (
        [&]
        {
            level = (double) host->transportJson()["inputDb"];
            return level > -100.0;
        },
        5000);
    EXPECT_NEAR (level, -12.04, 0.01) << "a constant 0.25";
}

TEST_F (RecordingCommandTest, InputsAreListedAndArmingChecksTheTrack)
{
    const auto inputs = run ("record.inputs");
    EXPECT_TRUE (ok (inputs));
    // Four input channels pair up into two stereo inputs, each named after its channels.
    EXPECT_EQ (juce::JSON::toString (inputs["inputs"], true), R"(["Input 1 + Input 2", "Input 3 + Input 4"])");

    // The revision is taken before the refused arm. This shows that a refusal changes nothing and
    // that the later successful arm bumps the revision by exactly one.
    const auto revision = host->getDocument().revision;
    test::TraceCapture capture;
    const auto refused = run ("record.arm", object ({{"trackId", "trk_nope"}}));
    EXPECT_FALSE (ok (refused));
    EXPECT_EQ (error (refused), "no such track");
    // The trace lists the visible inputs before the failure line, so one refused arm leaves
    // exactly these two lines.
    EXPECT_EQ (capture.lines(),
               juce::StringArray ({"record.arm: 2 input(s) visible -> [Input 1 + Input 2, Input 3 + Input 4]",
                                   "record.arm FAILED: no such track"}));
    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_EQ (armedTrackCount (host->getDocument()), 0);

    const auto armed = arm (1, 1);
    EXPECT_EQ (message (armed), "Armed for recording");
    EXPECT_TRUE (track (1).recordArm);
    EXPECT_EQ (host->getDocument().revision, revision + 1);
    // Arming updates the document flag and the engine's armed set alike.
    EXPECT_EQ (host->getEngine().getArmedTrackIds(), std::set<juce::String> ({track (1).id}));
}

TEST_F (RecordingCommandTest, StartAndStopRefuseWhenThereIsNothingToDo)
{
    // With no armed track, start is refused and the engine does not start recording.
    const auto start = run ("record.start");
    EXPECT_FALSE (ok (start));
    EXPECT_EQ (error (start), "no track is armed. Arm a track first.");
    EXPECT_FALSE (host->getEngine().isRecording());
    EXPECT_EQ (message (run ("transport.record", object ({{"armed", false}}))), "Record off")
        << "a failed start leaves the button off";

    // Entries are counted so the test can show the refused stop adds no history point and leaves
    // the session clean.
    const auto entries = host->getHistory().entries().size();
    const auto stop = run ("record.stop");
    EXPECT_FALSE (ok (stop));
    EXPECT_EQ (error (stop), "nothing was recorded");
    EXPECT_EQ (host->getHistory().entries().size(), entries);
    EXPECT_FALSE (host->isDirty());
}

TEST_F (RecordingCommandTest, TheRecordButtonStartsAndStopsOneTakeWhereRecordingBegan)
{
    // The take is named after its track, and a name can hold a line feed.
    run ("track.set", object ({{"id", track (2).id}, {"prop", "name"}, {"value", "Keys\nforged line"}}));
    // Input 0 records Input 1 + Input 2 onto track 2.
    ASSERT_TRUE (ok (arm (2, 0)));
    // Seeking first means the take should start at beat 32, not at zero.
    run ("transport.seekBeats", object ({{"beats", 32}}));
    const auto started = run ("transport.record");
    ASSERT_TRUE (ok (started)) << error (started);
    EXPECT_EQ (message (started), "Recording");
    EXPECT_TRUE (host->getEngine().isRecording());
    // While recording, asking for the button armed reports Record armed without stopping the take.
    EXPECT_EQ (message (run ("transport.record", object ({{"armed", true}}))), "Record armed");
    // Waiting half a beat past the start gives the take some length before it is stopped.
    waitForRecordedBeats (32.5);

    // Capturing starts here so only the stop's trace lines are checked.
    test::TraceCapture capture;
    const auto stopped = run ("transport.record");
    ASSERT_TRUE (ok (stopped)) << error (stopped);
    EXPECT_EQ (message (stopped), "Recorded 1 take");
    EXPECT_FALSE (host->getEngine().isRecording());

    const auto& document = host->getDocument();
    ASSERT_EQ (document.sources.size(), 1u);
    ASSERT_EQ (track (2).clips.size(), 1u);
    EXPECT_DOUBLE_EQ (track (2).clips[0].start, 32.0) << "placed where recording began";
    EXPECT_EQ (track (2).clips[0].sourceId, document.sources[0].id);
    const juce::File take (document.sources[0].path);
    EXPECT_GT (take.getSize(), 0);
    // The file name carries the track name unchanged, line feed included, followed by take.
    EXPECT_TRUE (take.getFileName().startsWith ("Keys\nforged line take ")) << take.getFullPathName();
    // The expected line passes the path through traceSafe with a 1024 limit, so the line feed in
    // the name appears escaped.
    EXPECT_TRUE (capture.lines().contains ("record.stop: captured " + traceSafe (take.getFullPathName(), 1024) + " ("
                                           + juce::String (take.getSize()) + " bytes, exists=1) -> track '"
                                           + track (2).id + "'"))
        << capture.text();
    // No captured line may begin with the text after the line feed, which shows the name did not
    // split a trace line.
    for (const auto& line : capture.lines())
        EXPECT_FALSE (line.startsWith ("forged line")) << line;
    // A stop disarms every track, in the document and in the engine.
    EXPECT_EQ (armedTrackCount (document), 0);
    EXPECT_TRUE (host->getEngine().getArmedTrackIds().empty());
    EXPECT_EQ (host->getHistory().entries().back().label, "Recorded 1 take");
    EXPECT_TRUE (host->isDirty());
    EXPECT_EQ (message (run ("transport.record", object ({{"armed", false}}))), "Record off");

    // Pumps the loop so a late transport notice would be captured. The stop was requested, so no
    // notice that the transport stopped on its own may appear.
    test::runMessageLoop (100);
    EXPECT_FALSE (capture.text().contains ("TRANSPORT STOPPED ITSELF")) << "the stop was asked for";
}

// Each armed track gets its own take from the beat where recording began, whichever way the
// recording stops; one undo takes them all back out.
TEST_F (RecordingCommandTest, EveryArmedTrackGetsItsOwnTakeHoweverTheRecordingStops)
{
    // The same checks run twice: once stopping with record.stop, and once by pressing play, which
    // must also end and collect the recording.
    for (const auto* stop : {"record.stop", "transport.play"})
    {
        SCOPED_TRACE (stop);
        // Input 0 goes onto track 3 and input 1 onto track 1, one stereo pair each.
        ASSERT_TRUE (ok (arm (3, 0)));
        ASSERT_TRUE (ok (arm (1, 1)));
        // Counts are taken per pass, since the first pass's takes are undone before the second.
        const auto sourcesBefore = host->getDocument().sources.size();
        const auto pointsBefore = host->getHistory().entries().size();
        run ("transport.seekBeats", object ({{"beats", 8}}));
        ASSERT_TRUE (ok (run ("record.start")));
        waitForRecordedBeats (8.5);

        test::TraceCapture capture;
        const auto stopped = run (stop);
        ASSERT_TRUE (ok (stopped)) << error (stopped);
        EXPECT_FALSE (host->getEngine().isRecording());
        const auto& document = host->getDocument();
        // Each armed track adds one new source.
        ASSERT_EQ (document.sources.size(), sourcesBefore + 2);
        for (int index : {1, 3})
        {
            ASSERT_EQ (track (index).clips.size(), 1u) << "track " << index;
            EXPECT_DOUBLE_EQ (track (index).clips[0].start, 8.0);
            EXPECT_TRUE (track (index).clips[0].name.startsWith (track (index).name + " take"));
        }
        EXPECT_EQ (armedTrackCount (document), 0);
        // Both takes land in a single history point, labelled with their count.
        EXPECT_EQ (host->getHistory().entries().size(), pointsBefore + 1);
        EXPECT_EQ (host->getHistory().entries().back().label, "Recorded 2 takes");

        // The edit plays what the document holds, and nothing is left over for a later stop.
        for (int index : {1, 3})
            EXPECT_EQ (host->getEngine().findTrack (track (index).id)->getRegions().size(), 1u);
        // Heard: silence up to beat 8, then each take once, at the input's level after the record gain.
        const auto sound = render();
        // The expected level is the input's 0.25 scaled by the record gain in effect: 0.25 at 0
        // dB, about 0.5 at 6 dB.
        const auto takeLevel = 0.25f * juce::Decibels::decibelsToGain (host->getEngine().getInputGainDb());
        // This is the sample index of beat 8 at 48000 Hz; if beat 8 fell at 4 seconds, it would be
        // 192000.
        const auto beat8 = (int) (host->getEngine().beatsToSeconds (8.0) * renderRate);
        // The render must reach at least 0.1 s past beat 8 so both checked points exist.
        ASSERT_GT (sound.getNumSamples(), beat8 + (int) (0.1 * renderRate));
        // getMagnitude over samples 0 up to beat8 shows silence before the takes begin.
        EXPECT_EQ (sound.getMagnitude (0, beat8), 0.0f);
        // Both takes hold the constant level and are summed, so each channel reads twice the take
        // level. This is checked at beat 8 and 0.05 s (2400 samples) later.
        for (int c = 0; c < 2; ++c)
            for (const auto at : {beat8, beat8 + (int) (0.05 * renderRate)})
                EXPECT_NEAR (sound.getSample (c, at), 2.0f * takeLevel, 1.0e-5f) << c << " at " << at;
        // The recording has been fully collected, so a second stop finds nothing.
        EXPECT_EQ (error (run ("record.stop")), "nothing was recorded");
        EXPECT_EQ (message (run ("transport.record", object ({{"armed", false}}))), "Record off");
        test::runMessageLoop (100);
        EXPECT_FALSE (capture.text().contains ("TRANSPORT STOPPED ITSELF")) << capture.text();

        // One undo removes both takes and their sources.
        ASSERT_TRUE (ok (run ("history.undo")));
        EXPECT_EQ (host->getDocument().sources.size(), sourcesBefore);
        EXPECT_TRUE (track (1).clips.empty());
        EXPECT_TRUE (track (3).clips.empty());
    }
}

// A recording the device ends is collected all the same, by the host's next tick.
TEST_F (RecordingCommandTest, ARecordingTheDeviceEndsStillReachesTheDocument)
{
    // Arms track 0 on input 0 and starts recording from beat 4.
    ASSERT_TRUE (ok (arm (0, 0)));
    run ("transport.seekBeats", object ({{"beats", 4}}));
    ASSERT_TRUE (ok (run ("transport.record")));
    waitForRecordedBeats (4.5);

    test::TraceCapture capture;
    // Closing the device ends the recording without any stop command. The take must still arrive,
    // which the test waits for by pumping until track 0 holds a clip.
    devices().closeDevices();
    ASSERT_TRUE (test::pumpUntil ([this] { return ! track (0).clips.empty(); }, 5000));
    EXPECT_DOUBLE_EQ (track (0).clips[0].start, 4.0);
    EXPECT_EQ (host->getHistory().entries().back().label, "Recorded 1 take");
    EXPECT_TRUE (host->isDirty());
    // This trace text marks a recording that ended without being asked to.
    EXPECT_TRUE (capture.text().contains ("ms of recording -- nobody asked it to")) << capture.text();
    EXPECT_EQ (message (run ("transport.record", object ({{"armed", false}}))), "Record off")
        << "the record button went off with the recording";
}

TEST_F (RecordingCommandTest, MidiRoutingIsReportedByTheStatus)
{
    const auto idle = run ("midi.status");
    // Spaces are stripped so the comparison ignores JSON formatting. The MIDI input count depends
    // on the machine, so the expected text is built from it.
    EXPECT_EQ (juce::JSON::toString (idle, true).replace (" ", ""),
               juce::String (R"({"ok":true,"devices":)") + juce::String (devices().getNumMidiInDevices())
                   + R"(,"opened":0,"armed":false,"armedTrack":""})");

    const auto refused = run ("midi.arm", object ({{"trackId", "trk_nope"}}));
    EXPECT_FALSE (ok (refused));
    EXPECT_EQ (error (refused), "no such track");

    // Routing is checked only when at least one MIDI input exists.
    if (devices().getNumMidiInDevices() > 0)
    {
        EXPECT_EQ (message (run ("midi.arm", object ({{"trackId", track (0).id}}))), "MIDI controller routed to track");
        EXPECT_EQ (run ("midi.status")["armedTrack"], track (0).id);
        EXPECT_TRUE ((bool) run ("midi.status")["armed"]);
    }
    // Out-of-range note and velocity values and a note-off are each answered with ok.
    for (const auto& args : {object ({{"note", 200}, {"velocity", 300}}), object ({{"note", 60}, {"on", false}}),
                             object ({{"note", -1}, {"velocity", -5}})})
        EXPECT_TRUE (ok (run ("midi.inject", args)));

    EXPECT_TRUE (ok (run ("midi.disarm")));
    EXPECT_FALSE ((bool) run ("midi.status")["armed"]);
    EXPECT_EQ (run ("midi.status")["armedTrack"], "");
}
// A quit keeps the running take: a quit the user asked for asks first, and Cancel leaves the
// recording running; the take is collected once the quit goes ahead. One nobody can answer also
// writes the autosave.
TEST_F (RecordingCommandTest, AQuitKeepsTheRunningTake)
{
    // The quit action counts quits instead of ending the test process.
    int quits = 0;
    host->setQuitAction ([&] { ++quits; });
    // Each call arms track 0 again, since a stop disarms it, then records half a beat past
    // wherever the transport already is.
    const auto recordOneBeat = [&]
    {
        ASSERT_TRUE (ok (arm (0, 0)));
        ASSERT_TRUE (ok (run ("record.start")));
        waitForRecordedBeats (host->getEngine().secondsToBeats (host->getEngine().getPosition()) + 0.5);
    };
    // Every source must have a non-empty file, and track 0 must hold one clip per source.
    const auto expectTakes = [&] (const Document& document, size_t count)
    {
        ASSERT_EQ (document.sources.size(), count);
        ASSERT_EQ (document.tracks[0].clips.size(), count);
        for (const auto& source : document.sources)
            EXPECT_GT (juce::File (source.path).getSize(), 0) << source.path;
    };

    recordOneBeat();
    juce::StringArray asked;
    bool answer = false;
    // The responder records every box title and returns answer: false first, acting as Cancel,
    // then true.
    setMessageBoxResponder (
        [&] (const juce::String& title, const juce::String&)
        {
            asked.add (title);
            return answer;
        });
    host->requestQuit();
    test::runMessageLoop (200);
    // Only the unsaved-changes question is asked. No command changed the document, so the running
    // take is what counts as a change.
    EXPECT_EQ (asked, juce::StringArray ("Unsaved changes")) << "a running take is an unsaved change";
    EXPECT_EQ (quits, 0);
    EXPECT_TRUE (host->getEngine().isRecording()) << "Cancel keeps the recording running";
    // After Cancel the take is still uncollected, so there is no source yet.
    EXPECT_TRUE (host->getDocument().sources.empty());

    answer = true;
    host->requestQuit();
    test::runMessageLoop (200);
    setMessageBoxResponder ({});
    EXPECT_EQ (asked.size(), 2);
    EXPECT_EQ (quits, 1);
    EXPECT_FALSE (host->getEngine().isRecording());
    expectTakes (host->getDocument(), 1);
    // A quit the user answered writes no autosave.
    EXPECT_FALSE (autosaveFile().exists()) << "the user was there to answer";

    recordOneBeat();
    // quitUnattended(false) writes an autosave here because a take was kept;
    // AnUnattendedQuitAutosavesWhatWouldBeLost shows it writes none without one.
    host->quitUnattended (false);
    EXPECT_EQ (quits, 2);
    expectTakes (host->getDocument(), 2);
    Document saved;
    juce::String loadError;
    // The autosave, loaded back, holds both takes.
    ASSERT_TRUE (loadProject (autosaveFile(), saved, loadError)) << loadError;
    expectTakes (saved, 2);

    // The end of a command script while a recording runs.
    recordOneBeat();
    // The autosave then holds all three takes.
    host->quitApplication (0);
    Document savedAtScriptEnd;
    ASSERT_TRUE (loadProject (autosaveFile(), savedAtScriptEnd, loadError)) << loadError;
    expectTakes (savedAtScriptEnd, 3);
}

// Close and Exit ask about unsaved changes unless a script or test runs at that moment; a test
// variable alone (VESK_PLAYTEST=0 runs no test, the interactive part after a self test) asks.
TEST_F (RecordingCommandTest, AQuitAsksUnlessATestRunsNow)
{
    int quits = 0;
    host->setQuitAction ([&] { ++quits; });
    // A new track modifies the session, so a quit has something to ask about.
    ASSERT_TRUE (ok (run ("track.add")));
    juce::StringArray asked;
    setMessageBoxResponder (
        [&] (const juce::String& title, const juce::String&)
        {
            asked.add (title);
            return false;
        });
    // Each variable is set on its own. None of them means a test or script is running right now,
    // so each still brings up the question, which the responder cancels.
    const std::pair<const char*, const char*> variables[] = {
        {"VESK_PLAYTEST", "0"}, {"VESK_SELFTEST", "1"}, {"VESK_SCRIPT", "/nowhere/script.json"}};
    for (const auto& [name, value] : variables)
    {
        ASSERT_EQ (::setenv (name, value, 1), 0);
        host->requestQuit();
        test::runMessageLoop (100);
        ::unsetenv (name);
        EXPECT_EQ (asked.size(), 1) << name << "=" << value;
        EXPECT_EQ (quits, 0) << name;
        // Clearing the list lets each variable's question be counted on its own.
        asked.clear();
    }

    const auto script = folder.getChildFile ("wait.json");
    // A script that only waits 300 ms keeps a runner busy while the quit is requested.
    ASSERT_TRUE (script.replaceWithText (R"({"steps": [{"cmd": "__wait", "ms": 300}]})"));
    Runner::start (*host, script);
    host->requestQuit();
    // While a script runs, the quit goes ahead without a question.
    EXPECT_TRUE (asked.isEmpty()) << "nobody is there to answer while a script runs";
    EXPECT_EQ (quits, 1);
    // Waits for the script to end, then past Runner::quitDelayMs, so the runner's delay has
    // elapsed before the responder is reset.
    ASSERT_TRUE (test::pumpUntil ([] { return ! Runner::isAnyRunning(); }, 5000));
    test::runMessageLoop (Runner::quitDelayMs + 100);
    setMessageBoxResponder ({});
}

// Whatever would replace the session while a take runs is refused, from a command or the menu,
// and the recovery of an autosave keeps the copy aside; the take then lands on its own track.
TEST_F (RecordingCommandTest, NothingReplacesTheSessionWhileATakeRuns)
{
    // A saved project with five tracks gives file.open and the menu commands a real session to
    // switch to.
    Document other;
    for (int i = 0; i < 5; ++i)
        other.addTrack ("Other " + juce::String (i), "audio");
    const auto project = folder.getChildFile ("other.vesk");
    juce::String saveError;
    ASSERT_TRUE (saveProject (other, project, saveError)) << saveError;

    // The history id from before the adds is a target for history.goTo.
    const auto root = host->getHistory().currentId();
    ASSERT_TRUE (ok (run ("track.add", object ({{"name", "Take"}}))));
    const auto takeTrack = host->getDocument().tracks.back().id;
    // Adding Later and undoing it leaves a redo step, so history.redo has somewhere to move.
    ASSERT_TRUE (ok (run ("track.add", object ({{"name", "Later"}}))));
    ASSERT_TRUE (ok (run ("history.undo")));
    ASSERT_TRUE (ok (run ("record.arm", object ({{"trackId", takeTrack}, {"input", 0}}))));
    ASSERT_TRUE (ok (run ("record.start")));
    waitForRecordedBeats (0.5);
    // Tracks are counted while recording, to show the refused replacements changed nothing.
    const auto tracksBefore = host->getDocument().tracks.size();

    // Each of these commands would move or replace the session, so each is refused with the same
    // error.
    const std::pair<const char*, juce::var> commands[] = {
        {"history.undo", {}},
        {"history.redo", {}},
        {"history.goTo", object ({{"id", root}})},
        {"file.open", object ({{"path", project.getFullPathName()}})},
    };
    for (const auto& [name, args] : commands)
    {
        const auto reply = run (name, args);
        EXPECT_FALSE (ok (reply)) << name;
        EXPECT_EQ (error (reply), "stop recording first") << name;
    }

    juce::StringArray shown;
    // The responder answers yes to every box, so any refusal comes from the recording and not from
    // the user.
    setMessageBoxResponder (
        [&] (const juce::String& title, const juce::String& text)
        {
            shown.add (title + ": " + text);
            return true;
        });
    host->newSession();
    host->openRecent (project.getFullPathName());
    host->openChosenProject (project);
    // An autosave written now gives the recovery check something to offer.
    ASSERT_TRUE (saveProject (other, autosaveFile(), saveError)) << saveError;
    host->checkAutosaveRecovery();
    test::runMessageLoop (200);
    setMessageBoxResponder ({});
    const juce::String refusedBox = "Recording: The session cannot be replaced while it records: stop recording first.";
    // The five boxes are: three refusals from newSession, openRecent and openChosenProject, then
    // the recovery question, then its refusal.
    ASSERT_EQ (shown.size(), 5) << shown.joinIntoString ("\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (shown[i], refusedBox);
    EXPECT_TRUE (shown[3].startsWith ("Recover session: VESK found an autosave")) << shown[3];
    EXPECT_TRUE (shown[4].startsWith ("Recover session: The autosave was not recovered: stop recording first."))
        << shown[4];
    // The autosave is neither left in place nor loaded. Exactly one copy matching the pattern sits
    // beside it, and the last message names that copy's path.
    EXPECT_FALSE (autosaveFile().exists());
    const auto aside = autosaveFile().getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                           "autosave not recovered *.vesk");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_TRUE (shown[4].contains (aside[0].getFullPathName()));

    EXPECT_TRUE (host->getEngine().isRecording()) << "the take runs on";
    ASSERT_EQ (host->getDocument().tracks.size(), tracksBefore);
    const auto stopped = run ("record.stop");
    EXPECT_EQ (message (stopped), "Recorded 1 take");
    const auto* track = host->getDocument().findTrack (takeTrack);
    ASSERT_NE (track, nullptr);
    EXPECT_EQ (track->clips.size(), 1u) << "on its own track";
    // Once the take is collected, undo works again.
    EXPECT_TRUE (ok (run ("history.undo"))) << "once the take is in, the history moves again";
}

// A quit nobody can answer autosaves a modified session only when asked to (a signal) or when it
// kept a take; an unmodified session is never autosaved.
TEST_F (RecordingCommandTest, AnUnattendedQuitAutosavesWhatWouldBeLost)
{
    int quits = 0;
    host->setQuitAction ([&] { ++quits; });
    // Nothing has changed yet, so even a signalled quit writes no autosave.
    host->quitUnattended (true);
    EXPECT_FALSE (autosaveFile().exists());
    run ("track.add");
    // The session is modified, but with no signal and no take there is still no autosave.
    host->quitUnattended (false);
    EXPECT_FALSE (autosaveFile().exists()) << "the end of a script without a recording";
    // Modified and signalled, the session is autosaved.
    host->quitUnattended (true);
    EXPECT_TRUE (autosaveFile().existsAsFile());
    // All three calls quit, whether or not they saved.
    EXPECT_EQ (quits, 3);
}

// An undo that takes an armed track away takes its routing with it.
TEST_F (RecordingCommandTest, RoutingToATrackAnUndoRemovedIsCleared)
{
    ASSERT_TRUE (ok (run ("track.add", object ({{"name", "Take"}}))));
    const auto added = host->getDocument().tracks.back().id;
    ASSERT_TRUE (ok (run ("record.arm", object ({{"trackId", added}, {"input", 0}}))));
    // MIDI routing is armed only if a MIDI input exists.
    if (devices().getNumMidiInDevices() > 0)
    {
        ASSERT_TRUE (ok (run ("midi.arm", object ({{"trackId", added}}))));
    }

    // Undoing the add removes the armed track, and the record arm and the MIDI routing must both
    // drop with it.
    ASSERT_TRUE (ok (run ("history.undo")));
    ASSERT_EQ (host->getDocument().findTrack (added), nullptr);
    EXPECT_FALSE ((bool) run ("midi.status")["armed"]);
    EXPECT_EQ (run ("midi.status")["armedTrack"], "");
    // Start is refused because no arm survives the undo.
    EXPECT_EQ (error (run ("record.start")), "no track is armed. Arm a track first.");
    EXPECT_TRUE (host->getEngine().getArmedTrackIds().empty());

    // The tracks that stayed can be armed and recorded as before.
    ASSERT_TRUE (ok (arm (0, 0)));
    ASSERT_TRUE (ok (run ("record.start")));
    waitForRecordedBeats (0.5);
    EXPECT_TRUE (ok (run ("record.stop")));
}
} // namespace
} // namespace vesk
