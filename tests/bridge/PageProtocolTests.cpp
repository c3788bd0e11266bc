/*
 * Tests what a connected page sees. Document pushes are coalesced per timer tick, page calls are
 * answered under their call id, pushed and traced text is escaped, page objects keep their key
 * order, and the document frame after a file open is checked. Each socket test pushes a "marker"
 * event first, so frames sent before it are skipped. ProgressEvents is driven with a fake clock
 * and a sender that captures its payloads.
 */
#include "BridgeTestSupport.h"
#include "PageClient.h"
#include "bridge/ProgressEvents.h"
#include "document/ProjectFile.h"
#include "platform/text/JsonWriter.h"
#include "support/TestSupport.h"

#include <regex>

namespace vesk
{
namespace
{
using test::BridgeHostTest;

juce::var parse (const std::string& frame)
{
    juce::var value;
    // A frame that is not JSON fails the test and yields a void var, so later lookups on it read
    // void.
    EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (frame.c_str()), value).wasOk()) << frame;
    return value;
}

using test::keysOf;

// A bridge host with a connected page client. Frames are read on a helper thread while the
// test's thread runs the message loop.
class PageProtocolTest : public test::PageConnectedTest
{
protected:
    // Frames after the next "marker" event, until one satisfies done (or 3 s pass).
    template <typename Done> std::vector<juce::var> framesAfterMarker (Done done)
    {
        return test::whilePumping (
            [&]
            {
                std::vector<juce::var> frames;
                // Frames up to and including the marker are dropped; the marker itself is never
                // returned.
                bool marked = false;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
                while (std::chrono::steady_clock::now() < end)
                {
                    // Each read waits up to its own 3 s default, so the loop can pass its deadline
                    // by one read; a failed or timed-out read ends it.
                    const auto text = client.read();
                    if (! text)
                        break;
                    const auto frame = parse (*text);
                    if (! marked)
                        marked = frame["push"] == "veskEvent" && frame["args"][0] == "marker";
                    else if (frames.push_back (frame); done (frames))
                        break;
                }
                return frames;
            });
    }

    static int countPushes (const std::vector<juce::var>& frames, const char* hook)
    {
        return (int) std::count_if (frames.begin(), frames.end(),
                                    [hook] (const juce::var& f) { return f["push"] == hook; });
    }

    // Stops after this many transport pushes: a few ticks.
    static auto afterTicks (int ticks)
    {
        // Waiting for several transport pushes gives any unwanted second document push time to
        // arrive, so a count of one means something.
        return [ticks] (const std::vector<juce::var>& frames)
        { return countPushes (frames, "veskTransport") >= ticks; };
    }
};

TEST_F (PageProtocolTest, CommandsWithinOneTickGiveOneDocumentPush)
{
    addUndoableTestCommand();
    host->pushEvent ("marker", 0);
    // Both commands run before the host's next tick, so their changes reach the page in one push.
    run ("test.addTrack");
    run ("test.addTrack");
    const auto frames = framesAfterMarker (afterTicks (4));
    ASSERT_EQ (countPushes (frames, "veskDocumentChanged"), 1);
    const auto pushed = std::find_if (frames.begin(), frames.end(),
                                      [] (const juce::var& f) { return f["push"] == "veskDocumentChanged"; });
    // The fixture's four tracks plus the two added.
    EXPECT_EQ ((*pushed)["args"][0]["tracks"].size(), 6);
    EXPECT_EQ ((int) (*pushed)["args"][0]["revision"], host->getDocument().revision);
}

TEST_F (PageProtocolTest, AHistoryCommandPushesBeforeItReplies)
{
    addUndoableTestCommand();
    run ("test.addTrack");
    // The added track's document push goes out with the next tick, before the undo.
    host->pushEvent ("marker", 0);
    // Draining that push now keeps it out of the frames read for the undo.
    const auto added =
        framesAfterMarker ([] (const std::vector<juce::var>& f) { return countPushes (f, "veskDocumentChanged") > 0; });
    ASSERT_EQ (countPushes (added, "veskDocumentChanged"), 1);
    host->pushEvent ("marker", 0);
    ASSERT_TRUE (client.send (R"({"call":7,"fn":"veskCommand","args":["history.undo"]})"));
    const auto frames =
        framesAfterMarker ([] (const std::vector<juce::var>& f) { return (int) f.back()["result"] == 7; });
    ASSERT_FALSE (frames.empty());
    ASSERT_EQ (frames.back()["result"], juce::var (7));
    EXPECT_EQ (frames.back()["value"]["message"], "Undo");
    // The undo's document push arrives before its reply, and only once.
    EXPECT_EQ (countPushes (frames, "veskDocumentChanged"), 1);
    const auto pushed = std::find_if (frames.begin(), frames.end(),
                                      [] (const juce::var& f) { return f["push"] == "veskDocumentChanged"; });
    // Undo removes the added track, back to four.
    EXPECT_EQ ((*pushed)["args"][0]["tracks"].size(), 4);
}

TEST_F (PageProtocolTest, PageFunctionsTraceAndAnswer)
{
    test::TraceCapture capture;
    // Five calls: no command name, a number as name, a name containing CR LF, the command list and
    // the document.
    ASSERT_TRUE (client.send (R"({"call":1,"fn":"veskCommand","args":[]})"));
    ASSERT_TRUE (client.send (R"({"call":2,"fn":"veskCommand","args":[5]})"));
    ASSERT_TRUE (client.send (R"({"call":3,"fn":"veskCommand","args":["a\r\nweb-cmd: forged"]})"));
    ASSERT_TRUE (client.send (R"({"call":4,"fn":"veskGetCommands","args":[]})"));
    ASSERT_TRUE (client.send (R"({"call":5,"fn":"veskGetDocument","args":[]})"));
    host->pushEvent ("marker", 0);
    std::map<int, juce::var> results;
    test::whilePumping (
        [&]
        {
            // Only frames with a result are kept, keyed by call number, and pushes are skipped; a
            // failed read ends the wait early.
            while (results.size() < 5)
                if (const auto text = client.read(); text)
                {
                    const auto frame = parse (*text);
                    if (frame.hasProperty ("result"))
                        results[(int) frame["result"]] = frame["value"];
                }
                else
                    break;
            return 0;
        });
    ASSERT_EQ (results.size(), 5u);
    // An empty argument list runs the empty command name, and a number is turned into its text.
    EXPECT_EQ (results[1]["error"], "unknown command: ");
    EXPECT_EQ (results[2]["error"], "unknown command: 5");
    EXPECT_EQ (results[4].size(), (int) host->getCommands().size());
    EXPECT_EQ (results[5]["tracks"].size(), 4);
    const auto lines = capture.lines();
    EXPECT_TRUE (lines.contains ("web-cmd: "));
    EXPECT_TRUE (lines.contains ("web-cmd: 5"));
    // CR and LF appear as \x0D\x0A in the trace, so text inside a command name cannot begin a
    // trace line of its own.
    EXPECT_TRUE (lines.contains ("web-cmd: a\\x0D\\x0Aweb-cmd: forged"));
    EXPECT_FALSE (lines.contains ("web-cmd: forged"));
}

TEST_F (PageProtocolTest, PushedTextArrivesAsValidJson)
{
    host->pushEvent ("marker", 0);
    // A quote, a backslash and a control character must come through the JSON encoding unchanged.
    host->pushEvent ("audioDevice", juce::String ("Out \"A\" \\ ") + juce::String::charToString (1));
    host->pushMenu ("skin", "dark");
    const auto frames =
        framesAfterMarker ([] (const std::vector<juce::var>& f) { return f.back()["push"] == "veskMenu"; });
    const auto event =
        std::find_if (frames.begin(), frames.end(), [] (const juce::var& f) { return f["push"] == "veskEvent"; });
    ASSERT_NE (event, frames.end());
    EXPECT_EQ ((*event)["args"][1], juce::String ("Out \"A\" \\ ") + juce::String::charToString (1));
    // A menu push carries its two strings as the argument array.
    EXPECT_EQ (juce::JSON::toString (frames.back()["args"], true), R"(["skin", "dark"])");
}

TEST_F (BridgeHostTest, PushesWithoutAPageAreDropped)
{
    // Both pushes happen before any page is connected, and neither may be queued for it.
    host->pushEvent ("toast", "early");
    host->pushDocumentChanged();
    test::PageClient client;
    const auto url = host->getPageBridge().makeTicketUrl().toStdString();
    ASSERT_TRUE (test::whilePumping ([&] { return client.connect (url); }));
    // The late event is pushed only after the bridge reports the page connected, so it is sent.
    ASSERT_TRUE (test::pumpUntilPageConnected (host->getPageBridge()));
    host->pushEvent ("toast", "late");
    const auto first = test::whilePumping (
        [&]
        {
            while (const auto text = client.read())
                if (const auto frame = parse (*text); frame["push"] == "veskEvent")
                    return frame;
            return juce::var();
        });
    ASSERT_TRUE (first["args"].isArray());
    EXPECT_EQ (first["args"][1], "late");
}

TEST_F (BridgeHostTest, PageObjectsKeepTheirKeyOrder)
{
    // The transport object's keys, in exactly this order.
    EXPECT_EQ (keysOf (host->transportJson()),
               juce::StringArray ({"playing", "recording", "inputDb", "recordGainDb", "seconds", "beats"}));

    test::TraceCapture capture;
    const auto document = host->documentJson();
    auto keys = keysOf (document);
    ASSERT_GE (keys.size(), 5);
    // Only the last five document keys are fixed; earlier keys are left out of the check.
    keys.removeRange (0, keys.size() - 5);
    EXPECT_EQ (keys, juce::StringArray ({"revision", "device", "sampleRate", "blockSize", "file"}));
    EXPECT_EQ ((int) document["revision"], host->getDocument().revision);
    EXPECT_EQ (document["device"], host->getEngine().getOutputDeviceName());
    // No file is open in the fixture.
    EXPECT_EQ (document["file"], "");
    // documentJson writes one trace line summarising its counts.
    EXPECT_EQ (capture.lines(), juce::StringArray ({"documentJson: 4 tracks, 0 clips, 0 sources, 0 peak caches"}));
}

TEST_F (BridgeHostTest, RunCommandAndNotifyPushesEvenAfterAFailure)
{
    addUndoableTestCommand();
    run ("test.addTrack");
    // test.addTrack through run changes the revision without pushing it.
    ASSERT_NE (host->getLastPushedRevision(), host->getDocument().revision);
    // Even an unknown command, which fails and changes nothing, brings the last pushed revision up
    // to the current one.
    const auto reply = host->runCommandAndNotify ("no.such", {});
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);
}

// The frame with its time of writing taken out.
std::string withoutTime (const std::string& frame)
{
    // Matches the compact form with no space after the colon, as page bytes are written.
    return std::regex_replace (frame, std::regex ("\"modified\":\"[^\"]*\""), "\"modified\":\"\"");
}

// The document push after an open, whose frame the open's worker wrote, is the text the host writes
// for that document itself, trace line included; a change made before that push goes into it.
TEST_F (PageProtocolTest, ThePushAfterAnOpenIsTheDocumentAsTheHostWritesIt)
{
    // With the timer stopped, only the explicit pushDocumentChanged calls below send document
    // frames.
    host->stopTimer(); // only the pushes made here
    Document song;
    song.name = "Song \"one\"";
    auto& clip = song.addTrack ("Keys", "instrument").clips.emplace_back();
    clip.id = "clp_keys";
    clip.isMidi = true;
    clip.length = 8.0;
    // 300 notes: pitches cycle through 36..83, starts step by 0.025 beats, and velocities cycle
    // through 1..127.
    for (int i = 0; i < 300; ++i)
        clip.notes.push_back ({36 + i % 48, i * 0.025, 0.02, 1 + i % 127});
    song.addTrack ("Bass", "audio").volumeDb = -6.5f;
    const auto file = test::makeTempFolder ("opened-push").getChildFile ("song.vesk");
    juce::String error;
    // The same saved file is reopened for every case below.
    ASSERT_TRUE (saveProject (song, file, error)) << error;

    // The document frame the host writes now, less the time of writing, which is the push's own.
    const auto writtenNow = [this]
    {
        // The expected frame wraps the current document, as page JSON, in a document push.
        return withoutTime ("{\"push\":\"veskDocumentChanged\",\"args\":[" + toPageJsonBytes (host->documentJson())
                            + "]}");
    };
    const auto nextDocumentFrame = [this]
    {
        return test::whilePumping (
            [&]
            {
                // Frames other than document pushes are skipped; an empty string means the read
                // failed or timed out.
                while (const auto text = client.read())
                    if (text->rfind ("{\"push\":\"veskDocumentChanged\"", 0) == 0)
                        return *text;
                return std::string();
            });
    };
    const auto open = [&]
    {
        bool replied = false;
        host->runCommandAsync ("file.open", object ({{"path", file.getFullPathName()}}),
                               [&] (const juce::var& reply)
                               {
                                   EXPECT_TRUE ((bool) reply["ok"]) << juce::JSON::toString (reply);
                                   replied = true;
                               });
        // The open runs on a worker; the loop is pumped until its reply comes, for up to 30 s.
        return test::pumpUntil ([&] { return replied; }, 30000);
    };

    struct Case
    {
        const char* what;
        std::function<void()> beforeThePush;
        int tracks;
    };
    // Each case changes the document, or not, between the open and the push. A new source leaves
    // the track count at 2 but must still be in the frame.
    const Case cases[] = {
        {"as opened", [] {}, 2},
        {"a track added first",
         [this] {
             run ("track.add", object ({{"name", "Late"}}));
         },
         3},
        {"a source changed first", [this] { host->getDocument().sources.emplace_back().id = "src_late"; }, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (open());
        c.beforeThePush();
        juce::Thread::sleep (20); // the open's worker wrote its text earlier than this
        // The pushed modified time must be no earlier than this, so it was stamped at push time.
        const auto pushedAfter = juce::Time::getCurrentTime();
        const test::TraceCapture trace;
        host->pushDocumentChanged();
        const auto pushed = nextDocumentFrame();
        // One trace line shows the document was written once for this push.
        EXPECT_EQ (trace.lines().size(), 1) << "one trace line per push";
        EXPECT_TRUE (trace.text().startsWith ("documentJson: " + juce::String (c.tracks) + " tracks"));
        // Apart from the time, the pushed frame equals what the host writes for the document now.
        EXPECT_EQ (withoutTime (pushed), writtenNow());
        const auto document = parse (pushed)["args"][0];
        EXPECT_EQ ((int) document["revision"], host->getDocument().revision);
        EXPECT_GE (juce::Time::fromISO8601 (document["meta"]["modified"].toString()).toMilliseconds(),
                   pushedAfter.toMilliseconds())
            << "the time of the push, not of the open";
        host->pushDocumentChanged(); // written by the host itself, from its kept text
        // The second push, with nothing changed, must match the first apart from the time.
        EXPECT_EQ (withoutTime (nextDocumentFrame()), withoutTime (pushed));
    }
}

// Long work tells the page how far it is: quiet for its first second, then at most every 100 ms,
// and "done" at the end only when progress was shown.
TEST (ProgressEventsTest, QuietAtFirstThenPacedThenDone)
{
    // Each case gives the update times in milliseconds after the start, whether finish is called,
    // and the exact payloads sent.
    const struct
    {
        const char* label;
        std::vector<double> updates; // ms after the start
        bool finished;
        std::vector<std::string> sent;
    } cases[] = {
        {"short work says nothing", {0, 500, 999}, true, {}},
        {"long work, paced",
         {0, 1000, 1050, 1099, 1100, 1250},
         true,
         {R"({"id": "t", "label": "at 1000", "fraction": 0.5})", R"({"id": "t", "label": "at 1100", "fraction": 0.5})",
          R"({"id": "t", "label": "at 1250", "fraction": 0.5})", R"({"id": "t", "done": true})"}},
        {"done once, nothing after",
         {1200},
         true,
         {R"({"id": "t", "label": "at 1200", "fraction": 0.5})", R"({"id": "t", "done": true})"}},
    };
    // In the paced case nothing is sent at 0, inside the quiet second. 1000 sends; 1050 and 1099
    // are under 100 ms after it and are dropped. 1100 and 1250 send, then finish sends done.
    for (const auto& c : cases)
    {
        double now = 0;
        std::vector<std::string> sent;
        {
            // The id, a sender that records each payload as JSON text, and a clock returning the
            // test's now in milliseconds.
            ProgressEvents progress (
                "t",
                [&] (const juce::var& payload) { sent.push_back (juce::JSON::toString (payload, true).toStdString()); },
                [&] { return now; });
            for (auto at : c.updates)
            {
                now = at;
                progress.update ("at " + juce::String ((int) at), 0.5);
            }
            // finish sends done only if some progress was sent, as the short case shows.
            progress.finish();
            now += 1000;
            // An update after finish sends nothing, even a full second later.
            progress.update ("late", 1.0);
        } // the destructor sends nothing more
        EXPECT_EQ (sent, c.sent) << c.label;
    }
    double now = 2000;
    std::vector<juce::var> unknown;
    // Started at 2000, an update at 3500 is past the quiet first second, so it is sent.
    ProgressEvents progress (
        "u", [&] (const juce::var& p) { unknown.push_back (p); }, [&] { return now; });
    now = 3500;
    // Without a fraction the payload still carries the key, holding a void value.
    progress.update ("Reading", std::nullopt);
    ASSERT_EQ (unknown.size(), 1u);
    EXPECT_TRUE (unknown[0]["fraction"].isVoid());
    EXPECT_TRUE (unknown[0].hasProperty ("fraction"));
}
} // namespace
} // namespace vesk
