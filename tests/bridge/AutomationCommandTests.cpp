/*
 * Tests for the automation.addPoint and automation.clear commands, run by name through the bridge
 * host with object arguments. Each test reads back three places: the document's per-track
 * automation records, the engine track's volume and pan curves, and the history's last label. The
 * helpers always work on the document's first track. addPoint can leave the target out, and the
 * tests show that this shares the "volume" record. curve() reads the engine side of that record.
 */
#include "BridgeTestSupport.h"

namespace vesk
{
namespace
{
class AutomationCommandTest : public test::BridgeHostTest
{
protected:
    // Always the first document track, so every test assumes the host starts with at least one
    // track.
    Track& track() { return host->getDocument().tracks.front(); }

    // The "target" property is only set when one is given, so an empty target exercises the
    // command's default.
    juce::var addPoint (double beat, double value, const juce::String& target = {})
    {
        auto args = object ({{"trackId", track().id}, {"beat", beat}, {"value", value}});
        if (target.isNotEmpty())
            args.getDynamicObject()->setProperty ("target", target);
        return run ("automation.addPoint", args);
    }

    // Only "pan" selects the pan parameter; any other name, "filter" included, reads the volume
    // curve. The returned reference points into the engine track's parameter.
    const std::vector<AutomationCurve::Point>& curve (const char* target)
    {
        auto* engineTrack = host->getEngine().findTrack (track().id);
        EXPECT_NE (engineTrack, nullptr);
        auto& volumeAndPan = engineTrack->getVolumeAndPan();
        auto& parameter =
            juce::String (target) == "pan" ? volumeAndPan.getPanParameter() : volumeAndPan.getVolumeParameter();
        return parameter.getCurve().getPoints();
    }

    const juce::String& lastLabel() { return host->getHistory().entries().back().label; }
};

TEST_F (AutomationCommandTest, PointsLandSortedInTheirRecordAndInTheEngine)
{
    // Only the first call's reply is compared in full; later calls ignore their replies.
    EXPECT_EQ (juce::JSON::toString (addPoint (8.0, 0.5), true),
               R"({"ok": true, "message": "Automation point added"})");
    EXPECT_EQ (lastLabel(), "Automation point added");
    addPoint (2.0, 1.0);
    addPoint (4.0, 0.25, "pan");
    addPoint (5.0, 0.0, "volume");

    // The default target and the explicit "volume" land in one record, so four points make two
    // records.
    ASSERT_EQ (track().automation.size(), 2u) << "one record per target";
    const auto& volume = track().automation[0];
    EXPECT_EQ (volume.target, "volume");
    ASSERT_EQ (volume.points.size(), 3u);
    // Points were added at beats 8, 2 and 5, so this checks that they are stored sorted by beat.
    const std::vector<std::pair<double, double>> expected{{2.0, 1.0}, {5.0, 0.0}, {8.0, 0.5}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (volume.points[i].beat, expected[i].first) << i;
        EXPECT_EQ (volume.points[i].value, expected[i].second) << i;
    }
    EXPECT_EQ (track().automation[1].target, "pan");

    auto& engine = host->getEngine();
    const auto& volumeCurve = curve ("volume");
    ASSERT_EQ (volumeCurve.size(), 3u);
    // Engine curve times are in seconds, converted from beats by the engine's tempo.
    EXPECT_NEAR (volumeCurve[0].time, engine.beatsToSeconds (2.0), 1e-9);
    EXPECT_NEAR (volumeCurve[2].time, engine.beatsToSeconds (8.0), 1e-9);
    auto* engineTrack = engine.findTrack (track().id);
    const auto& volumeRange = engineTrack->getVolumeAndPan().getVolumeParameter().getValueRange();
    // Stored values are 0..1; 1.0 maps to the top of the parameter's range and 0.0 to the bottom.
    EXPECT_NEAR (volumeCurve[0].value, volumeRange.end, 1e-6);
    EXPECT_NEAR (volumeCurve[1].value, volumeRange.start, 1e-6);
    const auto& panCurve = curve ("pan");
    ASSERT_EQ (panCurve.size(), 1u);
    // A pan value of 0.25 lands at -0.5 on the engine curve.
    EXPECT_NEAR (panCurve[0].value, -0.5, 1e-6);
}

TEST_F (AutomationCommandTest, APointWithinAMillionthOfABeatIsMoved)
{
    addPoint (4.0, 0.2);
    const auto revision = host->getDocument().revision;
    // 4.0000005 is 5e-7 beats from 4.0, under a millionth, so the existing point keeps beat 4.0
    // and takes the new value. The move is one revision.
    EXPECT_EQ (juce::JSON::toString (addPoint (4.0000005, 0.9), true), R"({"ok": true, "message": "Point moved"})");
    EXPECT_EQ (lastLabel(), "Point moved");
    EXPECT_EQ (host->getDocument().revision, revision + 1);
    const auto& points = track().automation[0].points;
    ASSERT_EQ (points.size(), 1u);
    EXPECT_EQ (points[0].beat, 4.0);
    EXPECT_EQ (points[0].value, 0.9);
    // The engine value is the stored value converted through the volume range in float, hence the
    // looser 1e-5 tolerance.
    EXPECT_NEAR (curve ("volume")[0].value,
                 host->getEngine()
                     .findTrack (track().id)
                     ->getVolumeAndPan()
                     .getVolumeParameter()
                     .getValueRange()
                     .convertFrom0to1 (0.9f),
                 1e-5);

    // 4.000002 is 2e-6 beats away, beyond the tolerance, so it becomes a second point.
    EXPECT_EQ (addPoint (4.000002, 0.1)["message"].toString(), "Automation point added");
    EXPECT_EQ (track().automation[0].points.size(), 2u);
}

TEST_F (AutomationCommandTest, OutOfRangeInputIsClamped)
{
    // The raw inputs are vars, so strings and void can be passed; the stored pair is what the
    // record must hold afterwards.
    struct Case
    {
        juce::var beat, value;
        double storedBeat, storedValue;
    };
    // Values clamp into 0..1 and negative beats clamp to 0. Strings are parsed as numbers. A
    // missing beat acts as 0 and NaN is stored as 0. The last case lands on the beat-0 point from
    // the third case and replaces it, so four points remain.
    const std::vector<Case> cases{
        {1.0, 1.7, 1.0, 1.0},
        {2.0, -0.2, 2.0, 0.0},
        {-3.0, 0.5, 0.0, 0.5},
        {"6", "0.75", 6.0, 0.75},
        {juce::var(), std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0}, // moves the point at 0
    };
    for (const auto& c : cases)
    {
        auto args = object ({{"trackId", track().id}, {"value", c.value}});
        if (! c.beat.isVoid())
            args.getDynamicObject()->setProperty ("beat", c.beat);
        EXPECT_TRUE ((bool) run ("automation.addPoint", args)["ok"]);
        const auto& points = track().automation[0].points;
        // Exact comparison works because the stored beats are the clamped literal values.
        const auto at = std::find_if (points.begin(), points.end(), [&c] (auto& p) { return p.beat == c.storedBeat; });
        ASSERT_NE (at, points.end()) << c.storedBeat;
        EXPECT_EQ (at->value, c.storedValue) << c.storedBeat;
    }
    EXPECT_EQ (track().automation[0].points.size(), 4u);
}

TEST_F (AutomationCommandTest, OtherTargetsAreKeptButDriveNothing)
{
    // An unknown target still gets its own record, but neither engine curve changes.
    addPoint (1.0, 0.3, "filter");
    ASSERT_EQ (track().automation.size(), 1u);
    EXPECT_EQ (track().automation[0].target, "filter");
    EXPECT_TRUE (curve ("volume").empty());
    EXPECT_TRUE (curve ("pan").empty());

    const auto& history = host->getHistory().entries();
    // The snapshot taken for the history entry includes the record for the unknown target.
    EXPECT_EQ (history.back().snapshot.track (0).automation.size(), 1u) << "the history point holds it";
}

TEST_F (AutomationCommandTest, TheLastRecordOfATargetTakesNewPoints)
{
    // Two volume records are pushed directly; the new point goes into the last one and the first
    // is left untouched.
    track().automation.push_back ({"volume", {{0.0, 0.1}}});
    track().automation.push_back ({"volume", {}});
    addPoint (3.0, 0.6);
    ASSERT_EQ (track().automation.size(), 2u);
    EXPECT_EQ (track().automation[0].points.size(), 1u);
    ASSERT_EQ (track().automation[1].points.size(), 1u);
    EXPECT_EQ (track().automation[1].points[0].beat, 3.0);
}

TEST_F (AutomationCommandTest, ClearEmptiesTheTrackAndTheEngineCurves)
{
    addPoint (0.0, 0.5);
    addPoint (2.0, 0.7, "pan");
    addPoint (2.0, 0.7, "filter");
    ASSERT_FALSE (curve ("volume").empty());

    // Clearing an already empty track still counts as an edit, with a new revision and a history
    // entry.
    for (int round = 0; round < 2; ++round) // the second time there is nothing left to clear
    {
        const auto revision = host->getDocument().revision;
        const auto points = host->getHistory().entries().size();
        EXPECT_EQ (juce::JSON::toString (run ("automation.clear", object ({{"trackId", track().id}})), true),
                   R"({"ok": true, "message": "Automation cleared"})");
        EXPECT_TRUE (track().automation.empty());
        EXPECT_TRUE (curve ("volume").empty());
        EXPECT_TRUE (curve ("pan").empty());
        EXPECT_EQ (host->getDocument().revision, revision + 1);
        EXPECT_EQ (host->getHistory().entries().size(), points + 1);
        EXPECT_EQ (lastLabel(), "Automation cleared");
    }
}

TEST_F (AutomationCommandTest, UnknownTracksAreRefused)
{
    addPoint (1.0, 0.5);
    const auto revision = host->getDocument().revision;
    const auto points = host->getHistory().entries().size();
    // Each command is tried with an unknown id, an empty id and the real id in upper case, so
    // track ids match case-sensitively. None of these may change the revision, the history or the
    // existing point.
    for (const auto* name : {"automation.addPoint", "automation.clear"})
        for (const auto& id : {juce::String ("trk_nope"), juce::String(), track().id.toUpperCase()})
        {
            const auto reply = run (name, object ({{"trackId", id}, {"beat", 2.0}, {"value", 1.0}}));
            EXPECT_EQ (juce::JSON::toString (reply, true), R"({"ok": false, "error": "no such track"})") << name;
        }
    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_EQ (host->getHistory().entries().size(), points);
    EXPECT_EQ (track().automation[0].points.size(), 1u);
    EXPECT_FALSE (curve ("volume").empty());
}
} // namespace
} // namespace vesk
