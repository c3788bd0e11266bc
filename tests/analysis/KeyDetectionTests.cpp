/*
 * Tests key detection at two levels: the correlation of a 12-bin chroma against the major and
 * minor profiles, and detectKey run on synthetic WAV files. keyOf on a chroma repeats detectKey's
 * final choice among the 24 keys, so its tie-breaking and confidence can be checked with hand-made
 * chromas; keyOf on a path calls detectKey itself. Triads and scales then sweep every tonic, both
 * modes, octaves three to five and two sample rates. Short, silent and unreadable files are
 * checked for what they report and trace.
 */
#include "AnalysisFixtures.h"
#include "analysis/KeyDetection.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace
{
struct Key
{
    juce::String name;
    // -1 marks a confidence that detectKey never wrote.
    double confidence = -1.0;
};

Key keyOf (const juce::String& path)
{
    Key key;
    detectKey (path, test::basicFormats(), key.name, key.confidence);
    return key;
}

Key keyOf (const Chroma& chroma)
{
    // Mirrors the final choice of detectKey on a given chroma.
    double best = -2, second = -2;
    Key key;
    // The strict comparison keeps the first of equal scores, so ties go to the lower tonic and to
    // major before minor; a flat chroma therefore reads C major.
    for (int tonic = 0; tonic < 12; ++tonic)
        for (const auto* profile : {&majorKeyProfile, &minorKeyProfile})
        {
            const auto c = keyCorrelation (chroma, *profile, tonic);
            if (c > best)
            {
                // The old best becomes the runner-up, so second always holds the highest score
                // other than best.
                second = best;
                best = c;
                key.name =
                    juce::String (noteNames[(size_t) tonic]) + (profile == &majorKeyProfile ? " major" : " minor");
            }
            else
                second = std::max (second, c);
        }
    // Confidence is three times the gap to the runner-up, clamped to 0..1: a gap of about 0.287
    // gives the A minor triad's 0.86.
    key.confidence = std::clamp (3 * (best - second), 0.0, 1.0);
    return key;
}

juce::String keyName (int tonic, bool minor)
{
    return juce::String (noteNames[(size_t) (tonic % 12)]) + (minor ? " minor" : " major");
}
} // namespace

TEST (KeyCorrelation, ChromaCases)
{
    Chroma onlyA{}, aMinorTriad{}, cMajorTriad{}, flat{};
    // Pitch class 0 is C and 9 is A, matching pitchClassOf below.
    onlyA[9] = 1.0;
    aMinorTriad[9] = aMinorTriad[0] = aMinorTriad[4] = 1.0 / 3;
    cMajorTriad[0] = cMajorTriad[4] = cMajorTriad[7] = 1.0 / 3;
    flat.fill (1.0 / 12);

    const struct
    {
        Chroma chroma;
        const char* key;
        double confidence, tolerance;
    } cases[] = {
        {onlyA, "A major", 0.0005, 0.0005},
        {aMinorTriad, "A minor", 0.86, 0.01},
        {cMajorTriad, "C major", 0.22, 0.01},
        {flat, "C major", 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        const auto key = keyOf (c.chroma);
        EXPECT_EQ (key.name, c.key);
        EXPECT_NEAR (key.confidence, c.confidence, c.tolerance) << c.key;
    }
    EXPECT_NEAR (keyCorrelation (flat, majorKeyProfile, 3), 0.0, 1e-6);
    // A tonic of 21 must give exactly the tonic-9 result.
    EXPECT_NEAR (keyCorrelation (onlyA, majorKeyProfile, 9), keyCorrelation (onlyA, majorKeyProfile, 9 + 12), 0.0);
    // A chroma shaped like the profile correlates 1 at its own tonic.
    Chroma shaped{};
    for (int k = 0; k < 12; ++k)
        shaped[(size_t) ((k + 5) % 12)] = minorKeyProfile[(size_t) k];
    EXPECT_NEAR (keyCorrelation (shaped, minorKeyProfile, 5), 1.0, 1e-12);
}

TEST (KeyDetection, TransformResolvesSemitonesAcrossTheBand)
{
    for (const auto rate : {44100.0, 48000.0})
        EXPECT_EQ (1 << keyTransformOrder (rate), 16384) << rate;
    EXPECT_EQ (pitchClassOf (440.0), 9);
    EXPECT_EQ (pitchClassOf (55.0), 9);
    EXPECT_EQ (pitchClassOf (261.63), 0);
    EXPECT_EQ (pitchClassOf (2000.0), 11);
}

TEST (KeyDetection, TriadsInOctavesThreeToFive)
{
    const auto folder = test::makeTempFolder ("triads");
    for (const auto rate : {44100.0, 48000.0})
        for (int octave = 3; octave <= 5; ++octave)
            for (int tonic = 0; tonic < 12; ++tonic)
                for (const bool minor : {false, true})
                {
                    // MIDI numbering with 60 as C in octave 4: octave 3, tonic 0 gives 48; minor
                    // adds a third of 3 semitones, major one of 4, and both a fifth of 7.
                    const auto root = 12 * (octave + 1) + tonic;
                    const auto path =
                        test::writeWav (folder.getChildFile ("triad.wav"), rate, 1, (juce::int64) (rate * 0.5),
                                        test::chord (rate, {root, root + (minor ? 3 : 4), root + 7}));
                    EXPECT_EQ (keyOf (path).name, keyName (tonic, minor)) << rate << " Hz, root " << root;
                }
}

TEST (KeyDetection, ScalesInOctavesThreeToFive)
{
    const auto folder = test::makeTempFolder ("scales");
    const std::vector<int> major{0, 2, 4, 5, 7, 9, 11, 12}, minor{0, 2, 3, 5, 7, 8, 10, 12};
    for (const auto rate : {44100.0, 48000.0})
        for (int octave = 3; octave <= 5; ++octave)
            for (int tonic = 0; tonic < 12; ++tonic)
                for (const bool isMinor : {false, true})
                {
                    std::vector<int> notes;
                    for (auto step : isMinor ? minor : major)
                        notes.push_back (12 * (octave + 1) + tonic + step);
                    // Eight notes of 0.2 s each make a 1.6 s file.
                    const auto path = test::writeWav (folder.getChildFile ("scale.wav"), rate, 1,
                                                      (juce::int64) (rate * 0.2 * 8), test::melody (rate, notes, 0.2));
                    EXPECT_EQ (keyOf (path).name, keyName (tonic, isMinor)) << rate << " Hz, first note " << notes[0];
                }
}

TEST (KeyDetection, ShortSilentAndUnreadableFiles)
{
    const auto folder = test::makeTempFolder ("keys");
    const auto tone = test::chord (44100, {69});
    const auto junk = folder.getChildFile ("junk.xyz");
    junk.replaceWithText ("not audio");
    const auto empty = test::writeWav (folder.getChildFile ("empty.wav"), 44100, 1, 0, tone);
    const struct
    {
        juce::String path;
        bool found;
        const char* trace;
    } cases[] = {
        {test::writeWav (folder.getChildFile ("1024.wav"), 44100, 1, 1024, tone), false, nullptr},
        {test::writeWav (folder.getChildFile ("1025.wav"), 44100, 1, 1025, tone), true, nullptr},
        {test::writeWav (folder.getChildFile ("silent.wav"), 44100, 2, 44100, [] (juce::int64, int) { return 0.0f; }),
         false, nullptr},
        {junk.getFullPathName(), false, " (no reader for this format)"},
        {empty, false, " (no reader for this format)"}, // a file without audio is not opened
    };
    for (const auto& c : cases)
    {
        const test::TraceCapture capture;
        const auto key = keyOf (c.path);
        EXPECT_EQ (key.name.isNotEmpty(), c.found) << c.path;
        if (! c.found)
        {
            EXPECT_EQ (key.confidence, 0.0) << c.path;
        }
        const auto expectedTrace =
            c.trace == nullptr ? juce::StringArray() : juce::StringArray ("analysis: cannot read " + c.path + c.trace);
        EXPECT_EQ (capture.lines(), expectedTrace) << c.path;
    }
}
