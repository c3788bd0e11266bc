/*
 * Runs bridge commands through BridgeHostTest's host: audio.applyTempo, audio.analyse,
 * audio.sections and project.health. Tests build sources from generated WAV files and call run
 * with a var of arguments. They check the reply's exact keys, the document's revision and history
 * point, and the trace lines TraceCapture collects while it exists. A tempo change may touch the
 * document and history only when it is accepted, and analysis and health checks must leave both
 * unchanged.
 */
#include "BridgeAudioFixtures.h"
#include "BridgeTestSupport.h"

namespace vesk
{
namespace
{
using test::BridgeHostTest;
using test::TraceCapture;

// Returns the first line that begins with start, or an empty String if there is none, so a test
// can compare a whole line or check that it is absent.
juce::String lineStartingWith (const juce::StringArray& lines, const juce::String& start)
{
    for (const auto& line : lines)
        if (line.startsWith (start))
            return line;
    return {};
}

TEST_F (BridgeHostTest, ApplyTempoTakesPlausibleTemposOnly)
{
    struct Case
    {
        juce::var bpm; // void: no "bpm" key
        const char* reply;
    };
    // Tempos from 20 to 400 inclusive are accepted, and numeric strings count. Void, non-numeric
    // strings, NaN, infinity and arrays are refused. 127.96 shows that the reply rounds to one
    // decimal while the document keeps the exact value.
    const std::vector<Case> cases{
        {20, "Tempo set to 20.0"},
        {400, "Tempo set to 400.0"},
        {127.96, "Tempo set to 128.0"},
        {"96.5", "Tempo set to 96.5"},
        {19.99, "implausible tempo"},
        {400.01, "implausible tempo"},
        {0, "implausible tempo"},
        {-120, "implausible tempo"},
        {juce::var(), "implausible tempo"},
        {"fast", "implausible tempo"},
        {std::numeric_limits<double>::quiet_NaN(), "implausible tempo"},
        {std::numeric_limits<double>::infinity(), "implausible tempo"},
        {juce::Array<juce::var>{120}, "implausible tempo"},
    };
    for (const auto& c : cases)
    {
        auto& document = host->getDocument();
        const auto bpmBefore = document.bpm;
        const auto revisionBefore = document.revision;
        const auto pointBefore = host->getHistory().currentId();
        // A void case sends an empty object, so the bpm key is missing rather than present with no
        // value.
        const auto args = c.bpm.isVoid() ? juce::var (new juce::DynamicObject()) : object ({{"bpm", c.bpm}});

        const auto reply = run ("audio.applyTempo", args);
        const bool accepted = (bool) reply["ok"];
        EXPECT_EQ (accepted ? reply["message"] : reply["error"], c.reply) << c.bpm.toString();
        if (accepted)
        {
            EXPECT_EQ (document.bpm, (double) c.bpm) << "stored unrounded";
            EXPECT_EQ (document.revision, revisionBefore + 1);
            EXPECT_NE (host->getHistory().currentId(), pointBefore);
        }
        else
        {
            EXPECT_EQ (document.bpm, bpmBefore) << c.bpm.toString();
            EXPECT_EQ (document.revision, revisionBefore) << c.bpm.toString();
            EXPECT_EQ (host->getHistory().currentId(), pointBefore) << c.bpm.toString();
        }
    }
}

TEST_F (BridgeHostTest, AppliedTempoReachesTheEngineAndLabelsTheHistoryPoint)
{
    ASSERT_TRUE ((bool) run ("audio.applyTempo", object ({{"bpm", 100}}))["ok"]);
    // At 100 BPM one beat lasts 60 / 100 = 0.6 s.
    EXPECT_NEAR (host->getEngine().beatsToSeconds (1.0), 0.6, 1.0e-9);
    EXPECT_TRUE (host->isDirty());
    const auto entries = host->getHistory().toJson()["entries"];
    EXPECT_EQ (entries[entries.size() - 1]["label"], "Tempo set to 100.0");

    ASSERT_TRUE ((bool) run ("history.undo")["ok"]);
    // Undo restores 128, the tempo the fixture's document starts with.
    EXPECT_EQ (host->getDocument().bpm, 128.0);
}

TEST_F (BridgeHostTest, AnalysisCommandsNeedAKnownSource)
{
    const auto folder = test::makeTempFolder ("sources");
    host->getDocument().addSourceFromFile (
        test::writeTestWav (folder.getChildFile ("a.wav"), 1.0, test::clicksAt (120)));
    const auto known = host->getDocument().sources.front().id;

    for (const auto& command : {"audio.analyse", "audio.sections"})
        for (const auto& args : {juce::var(), object ({{"sourceId", ""}}), object ({{"sourceId", known + "x"}}),
                                 object ({{"sourceId", known.toUpperCase()}}), object ({{"sourceId", 7}})})
        {
            const TraceCapture capture;
            const auto reply = run (command, args);
            EXPECT_EQ (reply["error"], "no such source") << command << " " << juce::JSON::toString (args);
            EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"ok", "error"}));
            EXPECT_TRUE (capture.lines().isEmpty()) << capture.text();
        }
}

TEST_F (BridgeHostTest, AnalyseReportsTempoAndKeyAndTracesThem)
{
    const auto folder = test::makeTempFolder ("sources");
    const auto file = test::writeTestWav (folder.getChildFile ("clicks 120.wav"), 12.0, test::clicksAt (120));
    const auto id = host->getDocument().addSourceFromFile (file).id;

    const auto revision = host->getDocument().revision;
    const TraceCapture capture;
    const auto reply = run ("audio.analyse", object ({{"sourceId", id}}));
    EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"ok", "bpm", "bpmConfidence", "bpmAlternate", "key",
                                                         "keyConfidence", "lengthSeconds", "note"}));
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_NEAR ((double) reply["bpm"], 120.0, 1.0);
    EXPECT_NEAR ((double) reply["lengthSeconds"], 12.0, 0.01);

    // The trace line shows bpm to one decimal and confidence to two, taken from the reply, so the
    // trace must agree with what was returned.
    const auto expected = "analysed clicks 120.wav: " + juce::String ((double) reply["bpm"], 1) + " BPM (conf "
                          + juce::String ((double) reply["bpmConfidence"], 2) + "), key " + reply["key"].toString();
    EXPECT_EQ (lineStartingWith (capture.lines(), "analysed "), expected);
    EXPECT_EQ (host->getDocument().revision, revision);
}

TEST_F (BridgeHostTest, AnalysisOfAMissingFileIsAResultNotAnError)
{
    const auto folder = test::makeTempFolder ("sources");
    const auto file = test::writeTestWav (folder.getChildFile ("gone.wav"), 3.0, test::clicksAt (120));
    const auto id = host->getDocument().addSourceFromFile (file).id;
    ASSERT_TRUE (file.deleteFile());

    const TraceCapture capture;
    const auto analysis = run ("audio.analyse", object ({{"sourceId", id}}));
    EXPECT_FALSE ((bool) analysis["ok"]);
    // A missing file gives ok false with a note and no error key, unlike an unknown source.
    EXPECT_FALSE (analysis.hasProperty ("error"));
    EXPECT_EQ (analysis["note"], "file not found");

    const auto sections = run ("audio.sections", object ({{"sourceId", id}}));
    EXPECT_FALSE ((bool) sections["ok"]);
    EXPECT_EQ (sections["sections"].size(), 0);
    EXPECT_TRUE (sections["sections"].isArray());

    const auto lines = capture.lines();
    // The attempt is still traced, with zeros and an empty key.
    EXPECT_EQ (lineStartingWith (lines, "analysed "), "analysed gone.wav: 0.0 BPM (conf 0.00), key ");
    EXPECT_EQ (lineStartingWith (lines, "sections: "), "sections: 0 found in gone.wav");
}

TEST_F (BridgeHostTest, SectionsFollowTheLoudness)
{
    const auto folder = test::makeTempFolder ("sources");
    // The level is 0.05 for the first 12 s and 0.8 after that, so the first section should be
    // labelled calm and the last hype.
    const auto file = test::writeTestWav (folder.getChildFile ("rise.wav"), 24.0,
                                          test::sineAtLevel ([] (double t) { return t < 12.0 ? 0.05 : 0.8; }));
    const auto id = host->getDocument().addSourceFromFile (file).id;

    const TraceCapture capture;
    const auto reply = run ("audio.sections", object ({{"sourceId", id}}));
    EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"ok", "sections"}));
    EXPECT_TRUE ((bool) reply["ok"]);
    const auto sections = reply["sections"];
    ASSERT_GE (sections.size(), 2);
    EXPECT_EQ (test::keysOf (sections[0]), juce::StringArray ({"start", "end", "level", "label"}));
    EXPECT_EQ (sections[0]["label"], "calm");
    EXPECT_EQ (sections[sections.size() - 1]["label"], "hype");
    EXPECT_EQ (lineStartingWith (capture.lines(), "sections: "),
               "sections: " + juce::String (sections.size()) + " found in rise.wav");
}

TEST_F (BridgeHostTest, FileNamesFromADocumentCannotForgeTraceLines)
{
    const auto folder = test::makeTempFolder ("sources");
    // A newline in the file name could start a forged trace line. The test expects it escaped as
    // \x0A, so no captured line begins with PLAY: .
    const auto file = test::writeTestWav (folder.getChildFile ("a\nPLAY: forged.wav"), 1.0, test::clicksAt (120));
    const auto id = host->getDocument().addSourceFromFile (file).id;

    const TraceCapture capture;
    run ("audio.analyse", object ({{"sourceId", id}}));
    run ("audio.sections", object ({{"sourceId", id}}));
    EXPECT_EQ (lineStartingWith (capture.lines(), "PLAY: "), "");
    EXPECT_TRUE (lineStartingWith (capture.lines(), "sections: ").endsWith ("a\\x0APLAY: forged.wav"))
        << capture.text();
}

TEST_F (BridgeHostTest, HealthReportsOnTheWholeSessionAndChangesNothing)
{
    // With nothing in the session, the report is ok with no findings and zero items checked.
    const auto empty = run ("project.health");
    EXPECT_EQ (test::keysOf (empty), juce::StringArray ({"ok", "findings", "checked"}));
    EXPECT_TRUE ((bool) empty["ok"]);
    EXPECT_TRUE (empty["findings"].isArray());
    EXPECT_EQ (empty["findings"].size(), 0);
    EXPECT_EQ ((int) empty["checked"], 0);

    const auto folder = test::makeTempFolder ("sources");
    const auto file = test::writeTestWav (folder.getChildFile ("gone.wav"), 1.0, test::clicksAt (120));
    // One region whose file is then deleted should give one checked item with a critical finding,
    // while the revision, history point and dirty flag stay as they were.
    test::addRegionOfFile (host->getDocument(), file, 2.0);
    ASSERT_TRUE (file.deleteFile());
    const auto revision = host->getDocument().revision;
    const auto point = host->getHistory().currentId();

    const auto broken = run ("project.health");
    EXPECT_FALSE ((bool) broken["ok"]);
    EXPECT_FALSE (broken.hasProperty ("error"));
    EXPECT_EQ ((int) broken["checked"], 1);
    ASSERT_GT (broken["findings"].size(), 0);
    EXPECT_EQ (broken["findings"][0]["severity"], "critical");
    EXPECT_EQ (broken["findings"][0]["what"], "Missing audio file");
    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_EQ (host->getHistory().currentId(), point);
    EXPECT_FALSE (host->isDirty());
}
} // namespace
} // namespace vesk
