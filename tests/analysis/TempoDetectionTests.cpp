/*
 * Tests tempo estimation from an onset envelope and the whole-file analysis built on it.
 * estimateTempo gets hand-made impulse trains at a chosen envelope rate, so each expected BPM
 * follows from a lag through lagToBpm. These cases pin how tempos fold into range, when a harmonic
 * becomes the alternate, how ties and degenerate inputs come out, and the prior around 120 BPM.
 * analyseSource then runs on click tracks and on silent, short, missing and unreadable files, and
 * its JSON form is checked. A single analyseSource call that also fills sections must agree with
 * the separate calls.
 */
#include "AnalysisFixtures.h"
#include "analysis/TempoDetection.h"
#include "support/TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace vesk;

namespace
{
// Envelope values per second when each value spans 256 samples of 44.1 kHz audio, about 172.27,
// and x44 the same per minute, so a lag of L values reads x44 / L BPM: lag 86 gives 10335 / 86,
// about 120.2.
constexpr double rate44 = 44100.0 / 256.0;
constexpr double x44 = rate44 * 60.0;

// Impulses of height 1 every lag values, optionally alternating with a weaker one.
std::vector<float> impulseTrain (int length, int lag, float everyOther = 1.0f)
{
    std::vector<float> envelope ((size_t) length, 0.0f);
    // k counts impulses so that every odd-numbered one takes the weaker height; the default of 1
    // gives a uniform train.
    for (int i = 0, k = 0; i < length; i += lag, ++k)
        envelope[(size_t) i] = k % 2 == 0 ? 1.0f : everyOther;
    return envelope;
}

struct Tempo
{
    // -1 marks an output that estimateTempo never wrote.
    double bpm = -1, confidence = -1, alternate = -1;
};

Tempo estimate (const std::vector<float>& envelope, double rate)
{
    Tempo t;
    estimateTempo (envelope, rate, t.bpm, t.confidence, t.alternate);
    return t;
}
} // namespace

TEST (TempoEstimate, ImpulseTrainsFoldIntoRange)
{
    const struct
    {
        double rate;
        int lag;
        double bpm, alternate;
    } cases[] = {
        {rate44, 86, x44 / 86, 0.0},              // about 120; 60 at twice the lag is the same tempo
        {rate44, 53, x44 / 53 / 2, 0.0},          // 195 folds to 97.5
        {rate44, 167, x44 / 167 * 2, 0.0},        // 61.9 folds to 123.8
        {48000.0 / 256.0, 94, 11250.0 / 94, 0.0}, // 48 kHz grid
        {rate44, 69, x44 / 69, x44 / 138},        // 150 with 75 at twice the lag
    };
    // Clean trains must score a confidence of exactly 1; the 48 kHz grid has 48000 / 256 * 60 =
    // 11250 values per minute, so lag 94 reads about 119.7 BPM.
    for (const auto& c : cases)
    {
        const auto t = estimate (impulseTrain (2000, c.lag), c.rate);
        EXPECT_NEAR (t.bpm, c.bpm, 1e-9) << "lag " << c.lag;
        EXPECT_DOUBLE_EQ (t.confidence, 1.0) << "lag " << c.lag;
        EXPECT_NEAR (t.alternate, c.alternate, 1e-9) << "lag " << c.lag;
    }

    // Pairs 60 apart every 300 values: exactly 190 at a rate of 190, with no other peak.
    std::vector<float> pairs (2000, 0.0f);
    // The bound keeps i + 60 inside the vector; at 190 values per second a lag of 60 is 190 * 60 /
    // 60 = 190 BPM, while the 300-value period would be 38 BPM.
    for (size_t i = 0; i + 60 < pairs.size(); i += 300)
        pairs[i] = pairs[i + 60] = 1.0f;
    const auto t = estimate (pairs, 190.0);
    EXPECT_DOUBLE_EQ (t.bpm, 190.0);
    EXPECT_EQ (t.alternate, 0.0);
}

TEST (TempoEstimate, HarmonicAlternates)
{
    // Strong beats every 130 values, weak ones half-way: 79.5 BPM with 159 as the alternate.
    const auto t = estimate (impulseTrain (3000, 65, 0.4f), rate44);
    EXPECT_NEAR (t.bpm, x44 / 130, 1e-9);
    EXPECT_NEAR (t.alternate, x44 / 65, 1e-9);
    EXPECT_GT (t.confidence, 0.9);

    // Best lag at 62.3 BPM, folded to 124.5; the harmonic at half the lag is that same 124.5 and
    // is not offered as an alternate.
    const auto folded = estimate (impulseTrain (3000, 83, 0.1f), rate44);
    EXPECT_NEAR (folded.bpm, x44 / 166 * 2, 1e-9);
    EXPECT_EQ (folded.alternate, 0.0);
}

TEST (TempoEstimate, EqualTopScoresGoToTheShorterLag)
{
    // A constant envelope correlates exactly 1 at every lag, so the scores are the weights; centre
    // the bell between lags 80 and 81 until their weights are equal.
    auto rate = 120.0 * std::sqrt (80.0 * 81.0) / 60.0;
    for (int step = 0; step < 1000 && tempoPriorWeight (rate, 80) != tempoPriorWeight (rate, 81); ++step)
        rate = std::nextafter (rate, tempoPriorWeight (rate, 80) < tempoPriorWeight (rate, 81) ? 0.0 : 1e9);
    ASSERT_EQ (tempoPriorWeight (rate, 80), tempoPriorWeight (rate, 81));
    const auto t = estimate (std::vector<float> (2000, 1.0f), rate);
    // With equal scores the shorter lag, 80, must win, reading rate * 60 / 80.
    EXPECT_DOUBLE_EQ (t.bpm, rate * 60.0 / 80.0);
}

TEST (TempoEstimate, NothingWithoutEnoughValuesABeatOrAUsableRate)
{
    const struct
    {
        std::vector<float> envelope;
        double rate;
    } cases[] = {
        {impulseTrain (63, 10), rate44},           // fewer than 64 values
        {impulseTrain (2000, 86), 0.0},            // rate 0
        {impulseTrain (2000, 86), -5.0},           // negative rate
        {impulseTrain (2000, 86), std::nan ("")},  // not a number
        {impulseTrain (2000, 86), HUGE_VAL},       // infinite
        {impulseTrain (2000, 86), 1.0e300},        // lags beyond any envelope
        {impulseTrain (150, 86), rate44},          // longest lag not below the length
        {std::vector<float> (2000, 0.0f), rate44}, // silence: every score is 0
        {impulseTrain (2000, 86), 1.0},            // one lag only
    };
    // Each degenerate input must give exactly 0 for all three outputs, not merely a low
    // confidence.
    for (const auto& c : cases)
    {
        const auto t = estimate (c.envelope, c.rate);
        EXPECT_EQ (t.bpm, 0.0) << "rate " << c.rate << ", " << c.envelope.size() << " values";
        EXPECT_EQ (t.confidence, 0.0);
        EXPECT_EQ (t.alternate, 0.0);
    }
}

TEST (TempoEstimate, VeryLowRatesEndWithAFiniteTempoOrNone)
{
    for (const auto rate : {1e-9, 0.01, 2.0, 3.0, 10.0 / 3.0, 3.4, 5.0})
    {
        // Every other value is 1, a period of two values, which at these rates is at most 5 * 60 /
        // 2 = 150 BPM; the test only asks for a finite result inside the reported limits, or 0.
        std::vector<float> envelope (500, 0.0f);
        for (size_t i = 0; i < envelope.size(); i += 2)
            envelope[i] = 1.0f;
        const auto t = estimate (envelope, rate);
        EXPECT_TRUE (std::isfinite (t.bpm) && std::isfinite (t.confidence) && std::isfinite (t.alternate)) << rate;
        EXPECT_TRUE (t.bpm == 0.0 || (t.bpm >= slowestReportedBpm && t.bpm <= fastestReportedBpm)) << rate;
    }
}

TEST (TempoEstimate, PriorAndLagHelpers)
{
    EXPECT_DOUBLE_EQ (lagToBpm (rate44, 51), x44 / 51);
    // 2 values per second at lag 1 is 2 * 60 = 120 BPM, the peak of the prior; 4 and 1 are 240 and
    // 60 BPM, one octave either side, and get the same weight, exp(-0.5 / 0.81).
    EXPECT_DOUBLE_EQ (tempoPriorWeight (2.0, 1), 1.0);                      // exactly 120 BPM
    EXPECT_NEAR (tempoPriorWeight (4.0, 1), std::exp (-0.5 / 0.81), 1e-12); // one octave up
    EXPECT_NEAR (tempoPriorWeight (1.0, 1), std::exp (-0.5 / 0.81), 1e-12); // one octave down
}

// Click tracks read their tempo between the lag steps, at half or double speed when the tempo
// folds or the slower reading wins: the reading, brought to the click's octave, is within 0.15 BPM.
// The same click reads the same tempo and alternate, in the same octave, at either rate.
TEST (AnalyseSource, ClickTracksReadTheirTempo)
{
    const auto folder = test::makeTempFolder ("clicks");
    for (const auto bpm : {60.0,  65.0,  67.5,  75.0,  80.0,  83.3,  90.0,  100.0, 111.1, 120.0, 128.0,
                           130.0, 133.7, 140.0, 150.0, 157.0, 160.0, 164.0, 170.0, 180.0, 190.0, 200.0})
    {
        std::vector<AnalysisResult> readings;
        for (const auto sampleRate : {44100.0, 48000.0})
        {
            const auto path = test::writeWav (folder.getChildFile ("click.wav"), sampleRate, 1,
                                              (juce::int64) (sampleRate * 6), test::clickTrack (sampleRate, bpm));
            const auto result = analyseSource (path, test::basicFormats());
            // Takes the smallest distance after halving, keeping or doubling the reading, so a
            // reading an octave off the click still counts.
            const auto error = [bpm] (double reading)
            {
                auto best = HUGE_VAL;
                for (const auto octave : {0.5, 1.0, 2.0})
                    best = std::min (best, std::abs (reading / octave - bpm));
                return best;
            };
            EXPECT_TRUE (result.ok) << sampleRate << " Hz, " << bpm << " BPM";
            EXPECT_LT (std::min (error (result.bpm), error (result.bpmAlternate)), 0.15)
                << sampleRate << " Hz, " << bpm << " BPM: got " << result.bpm << " / " << result.bpmAlternate;
            EXPECT_GT (result.bpmConfidence, 0.5) << sampleRate << " Hz, " << bpm << " BPM";
            EXPECT_NEAR (result.lengthSeconds, 6.0, 1e-9);
            readings.push_back (result);
        }
        // readings holds the 44.1 kHz result first and the 48 kHz one second; both must agree
        // within 1% of the click tempo.
        const auto& at44 = readings[0];
        const auto& at48 = readings[1];
        EXPECT_NEAR (at44.bpm, at48.bpm, 0.01 * bpm)
            << bpm << " BPM: " << at44.bpm << " at 44.1 kHz, " << at48.bpm << " at 48 kHz";
        EXPECT_NEAR (at44.bpmAlternate, at48.bpmAlternate, 0.01 * bpm)
            << bpm << " BPM: alternate " << at44.bpmAlternate << " at 44.1 kHz, " << at48.bpmAlternate << " at 48 kHz";
    }
}

TEST (AnalyseSource, SilenceAndShortFilesReportNoTempo)
{
    const auto folder = test::makeTempFolder ("quiet");
    const auto silent = test::writeWav (folder.getChildFile ("silent.wav"), 44100, 2, 44100 * 3,
                                        [] (juce::int64, int) { return 0.0f; });
    const auto halfSecond =
        test::writeWav (folder.getChildFile ("half.wav"), 44100, 1, 22050, test::chord (44100, {57, 60, 64}));
    // A 3 s silent stereo file and a 0.5 s triad of MIDI 57, 60 and 64 (A, C, E) must both fail on
    // tempo with the weak-beat note.
    for (const auto& path : {silent, halfSecond})
    {
        const auto result = analyseSource (path, test::basicFormats());
        EXPECT_FALSE (result.ok) << path;
        EXPECT_EQ (result.bpm, 0.0);
        EXPECT_EQ (result.bpmConfidence, 0.0);
        EXPECT_EQ (result.note, weakBeatNote);
    }
    // Failing on tempo still reports the length and the key.
    const auto half = analyseSource (halfSecond, test::basicFormats());
    EXPECT_DOUBLE_EQ (half.lengthSeconds, 0.5);
    EXPECT_EQ (half.key, "A minor");
}

TEST (AnalyseSource, MissingAndUnreadableFiles)
{
    const auto folder = test::makeTempFolder ("bad");
    const auto short1000 = test::writeWav (folder.getChildFile ("short.wav"), 44100, 1, 1000,
                                           [] (juce::int64 i, int) { return i % 2 ? 0.5f : -0.5f; });
    const auto junk = folder.getChildFile ("junk.wav");
    junk.replaceWithText ("this is not audio at all");
    const struct
    {
        juce::String path;
        const char* note;
        double length;
    } cases[] = {
        {"", fileNotFoundNote, 0.0},
        {folder.getFullPathName(), fileNotFoundNote, 0.0},
        {folder.getChildFile ("absent.wav").getFullPathName(), fileNotFoundNote, 0.0},
        {"relative/short.wav", fileNotFoundNote, 0.0},
        {junk.getFullPathName(), unreadableNote, 0.0},
        {short1000, unreadableNote, 1000.0 / 44100.0},
    };
    // Missing paths, including an empty one, a folder and a relative one, report fileNotFoundNote
    // with no length; the 1000-frame file opens, so its length is 1000 / 44100, about 0.0227 s,
    // though its note is unreadableNote.
    for (const auto& c : cases)
    {
        const auto result = analyseSource (c.path, test::basicFormats());
        EXPECT_FALSE (result.ok) << c.path;
        EXPECT_EQ (result.note, c.note) << c.path;
        EXPECT_DOUBLE_EQ (result.lengthSeconds, c.length) << c.path;
        EXPECT_EQ (result.bpm, 0.0);
        EXPECT_TRUE (result.key.isEmpty());
    }
}

TEST (AnalyseSource, JsonHasTheEightPropertiesInOrder)
{
    AnalysisResult result;
    result.ok = true;
    result.bpm = 120.5;
    result.key = "A minor";
    result.note = weakBeatNote;
    const auto json = analysisToJson (result);
    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& properties = object->getProperties();
    const char* names[] = {"ok",  "bpm",           "bpmConfidence", "bpmAlternate",
                           "key", "keyConfidence", "lengthSeconds", "note"};
    // Names are compared by index, so the properties must come out in exactly this order.
    ASSERT_EQ (properties.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (properties.getName (i).toString(), names[i]);
    EXPECT_TRUE (json["ok"].isBool());
    EXPECT_DOUBLE_EQ ((double) json["bpm"], 120.5);
    EXPECT_EQ (json["key"].toString(), "A minor");
    EXPECT_EQ (json["note"].toString(), weakBeatNote);
}

TEST (AnalyseSource, OneReadGivesWhatTheSeparateAnalysesGive)
{
    const auto folder = test::makeTempFolder ("together");
    const auto rate = 44100.0;
    const auto clicks = test::clickTrack (rate, 128.0);
    const auto pad = test::chord (rate, {57, 60, 64});
    // Clicks over a pad that gets louder after 12 s; 20.3 s, so a part window trails.
    const auto song = test::writeWav (folder.getChildFile ("song.wav"), rate, 2, (juce::int64) (rate * 20.3),
                                      [&] (juce::int64 i, int c)
                                      {
                                          const auto level = i < (juce::int64) (rate * 12) ? 0.2f : 0.6f;
                                          return 0.5f * clicks (i, c) + level * pad (i, c);
                                      });
    const auto missing = folder.getChildFile ("missing.wav").getFullPathName();
    for (const auto& path : {song, missing})
    {
        // The stale entry must be replaced, not appended to, for sections to equal what
        // detectSections gives; this holds for the missing file too.
        std::vector<Section> sections{{1.0, 2.0, 0.5, "stale"}};
        const auto together = analyseSource (path, test::basicFormats(), &sections);
        const auto alone = analyseSource (path, test::basicFormats());
        EXPECT_EQ (juce::JSON::toString (analysisToJson (together)), juce::JSON::toString (analysisToJson (alone)));
        EXPECT_EQ (juce::JSON::toString (sectionsToJson (sections)),
                   juce::JSON::toString (sectionsToJson (detectSections (path, test::basicFormats()))));
    }
    std::vector<Section> sections;
    const auto result = analyseSource (song, test::basicFormats(), &sections);
    EXPECT_NEAR (result.bpm, 128.0, 1.0);
    EXPECT_EQ (result.key, "A minor");
    ASSERT_GE (sections.size(), 2u);
    EXPECT_EQ (sections.front().label, "calm");
    // The last section ends at 20.0 s, short of the 20.3 s file, so the trailing part window is
    // left out; the first, over the quieter pad, is labelled calm.
    EXPECT_EQ (sections.back().end, 20.0);
}
