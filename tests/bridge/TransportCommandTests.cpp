/*
 * Checks the bridge's transport commands against the engine: play toggling, seeks given in beats,
 * loop bounds reported in beats, the return-on-stop switch, and that none of them writes the
 * document. Beat expectations convert to seconds with secondsPerBeat.
 */
#include "BridgeTestSupport.h"
#include "support/TestSupport.h"

namespace vesk
{
namespace
{
using test::BridgeHostTest;

// At 128 beats per minute one beat lasts 0.46875 s, so beat 8 is 3.75 s.
constexpr double secondsPerBeat = 60.0 / 128.0;

TEST_F (BridgeHostTest, PlayTogglesOnTheTransportItself)
{
    test::TraceCapture capture;
    EXPECT_EQ (juce::JSON::toString (run ("transport.play"), true), R"({"ok": true, "message": ""})");
    EXPECT_TRUE (host->getEngine().isPlaying());
    // The engine plays at once, but transportJson reports it only after the message loop has run.
    EXPECT_TRUE (test::pumpUntil ([&] { return (bool) host->transportJson()["playing"]; }, 10000));
    run ("transport.play");
    EXPECT_FALSE (host->getEngine().isPlaying());
    const auto lines = capture.lines();
    // Each trace line records the state before the toggle, which gives its PLAY or STOP.
    const auto first = lines.indexOf ("CMD transport.play: isPlaying=0 -> PLAY");
    const auto second = lines.indexOf ("CMD transport.play: isPlaying=1 -> STOP");
    EXPECT_GE (first, 0);
    EXPECT_GT (second, first);
}

TEST_F (BridgeHostTest, SeeksAreBeatsAndNeverBeforeZero)
{
    auto& engine = host->getEngine();
    const std::vector<std::pair<juce::var, double>> cases{
        {8, 8 * secondsPerBeat}, {-4, 0.0}, {"2", 2 * secondsPerBeat}, {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {juce::var(), 0.0},
    };
    for (const auto& [beats, seconds] : cases)
    {
        engine.setPosition (3.0);
        const auto args = beats.isVoid() ? juce::var() : object ({{"beats", beats}});
        EXPECT_TRUE ((bool) run ("transport.seekBeats", args)["ok"]);
        EXPECT_NEAR (engine.getPosition(), seconds, 1e-9) << beats.toString();
    }
    engine.setPosition (3.0);
    run ("transport.toStart");
    EXPECT_EQ (engine.getPosition(), 0.0);

    run ("transport.playFrom");
    EXPECT_TRUE (engine.isPlaying());
    engine.stop();
    EXPECT_NEAR (engine.getPosition(), 0.0, 1e-9) << "stop returns to where play began";
}

TEST_F (BridgeHostTest, LoopCommandsReportInBeats)
{
    test::TraceCapture capture;
    // The bounds are given in the wrong order and come back sorted as 4..8.
    run ("transport.setLoop", object ({{"startBeats", 8}, {"endBeats", 4}}));
    auto status = run ("transport.loopStatus");
    EXPECT_EQ (juce::JSON::toString (status, true),
               R"({"ok": true, "looping": true, "startBeats": 4.0, "endBeats": 8.0, "returnOnStop": true})");

    run ("transport.clearLoop");
    status = run ("transport.loopStatus");
    EXPECT_FALSE ((bool) status["looping"]);
    // Clearing turns looping off but keeps the bounds for a later toggle.
    EXPECT_NEAR ((double) status["startBeats"], 4.0, 1e-9);
    EXPECT_NEAR ((double) status["endBeats"], 8.0, 1e-9);

    run ("transport.toggleLoop");
    EXPECT_TRUE ((bool) run ("transport.loopStatus")["looping"]);
    run ("transport.toggleLoop");
    EXPECT_FALSE ((bool) run ("transport.loopStatus")["looping"]);

    run ("transport.setLoop", object ({{"startBeats", 2}, {"endBeats", 2}}));
    const auto range = host->getEngine().getLoopRange();
    // Equal bounds are widened to a 0.05 s range.
    EXPECT_NEAR (range.second - range.first, 0.05, 1e-9);

    const auto lines = capture.lines();
    EXPECT_TRUE (lines.contains ("loop: cleared"));
    EXPECT_EQ (lines.indexOf ("loop: on") + 1, lines.indexOf ("loop: off"));
}

TEST_F (BridgeHostTest, ReturnOnStopIsOffUnlessAsked)
{
    auto& engine = host->getEngine();
    run ("transport.setReturnOnStop", object ({{"on", true}}));
    EXPECT_TRUE (engine.getReturnToStartOnStop());
    // With no argument the flag goes off.
    run ("transport.setReturnOnStop");
    EXPECT_FALSE (engine.getReturnToStartOnStop());
    EXPECT_FALSE ((bool) run ("transport.loopStatus")["returnOnStop"]);

    engine.setPosition (1.0);
    run ("transport.play");
    // A loaded machine may start the device late: wait for the playhead to move on.
    EXPECT_TRUE (test::pumpUntil ([&] { return engine.getPosition() > 1.1; }, 10000));
    run ("transport.play");
    EXPECT_GT (engine.getPosition(), 1.1) << "the position stays where playback stopped";
}

TEST_F (BridgeHostTest, TransportCommandsLeaveTheDocumentAlone)
{
    const auto revision = host->getDocument().revision;
    // Every command succeeds with no arguments, and the two plays leave the transport stopped.
    for (const auto* name : {"transport.play", "transport.toStart", "transport.seekBeats", "transport.playFrom",
                             "transport.setLoop", "transport.toggleLoop", "transport.clearLoop",
                             "transport.setReturnOnStop", "transport.loopStatus", "transport.play"})
        EXPECT_TRUE ((bool) run (name)["ok"]) << name;
    EXPECT_EQ (host->getDocument().revision, revision);
    // The history still holds only its first point.
    EXPECT_EQ (host->getHistory().entries().size(), 1u);
}
} // namespace
} // namespace vesk
