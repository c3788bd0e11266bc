/*
 * Tests the arrangement sections. The label thresholds are checked first, then sections built from
 * raw half-second levels, then sections detected from generated WAV files, and last the JSON form.
 * Expected sections are compared by start, end and label, and every level must lie between 0 and
 * 1.
 */
#include "AnalysisFixtures.h"
#include "analysis/ArrangementSections.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace
{
// Raw half-second levels: each pair is (seconds, level).
std::vector<double> steps (std::initializer_list<std::pair<double, double>> parts)
{
    // Each second gives two windows. For example, {20, 0.1} adds forty values of 0.1.
    std::vector<double> levels;
    for (const auto& [seconds, level] : parts)
        levels.insert (levels.end(), (size_t) (seconds * 2), level);
    return levels;
}

struct Expected
{
    double start, end;
    const char* label;
};

void expectSections (const std::vector<Section>& sections, const std::vector<Expected>& expected,
                     const std::string& what)
{
    // The size is asserted first, so the loop never indexes past the shorter list.
    ASSERT_EQ (sections.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (sections[i].start, expected[i].start) << what << ", section " << i;
        EXPECT_DOUBLE_EQ (sections[i].end, expected[i].end) << what << ", section " << i;
        EXPECT_EQ (sections[i].label, expected[i].label) << what << ", section " << i;
        EXPECT_GE (sections[i].level, 0.0);
        EXPECT_LE (sections[i].level, 1.0);
    }
}
} // namespace

TEST (Sections, LabelThresholds)
{
    const struct
    {
        double level;
        const char* label;
    } cases[] = {
        {0.0, "calm"},   {std::nextafter (0.45, 0.0), "calm"},
        {0.45, "build"}, {std::nextafter (0.72, 0.0), "build"},
        {0.72, "hype"},  {1.0, "hype"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (sectionLabel (c.level), c.label) << c.level;
}

TEST (Sections, TransitionsFromRawLevels)
{
    const struct
    {
        const char* what;
        std::vector<double> levels;
        std::vector<Expected> sections;
    } cases[] = {
        {"quiet then loud",
         steps ({{20, 0.1}, {20, 1.0}}),
         {{0, 19.5, "calm"}, {19.5, 27.5, "build"}, {27.5, 40, "hype"}}},
        {"loud then quiet", steps ({{20, 1.0}, {20, 0.1}}), {{0, 19, "hype"}, {19, 27, "build"}, {27, 40, "calm"}}},
        {"short burst", steps ({{4, 0.1}, {3, 1.0}, {15, 0.1}}), {{0, 22, "calm"}}},
        {"two seconds", steps ({{2, 0.3}}), {{0, 2, "hype"}}},
        {"under two seconds", steps ({{1.5, 0.3}}), {}},
        {"silence", steps ({{10, 0.0}}), {}},
    };
    for (const auto& c : cases)
        expectSections (sectionsFromLevels (c.levels), c.sections, c.what);

    const auto single = sectionsFromLevels (steps ({{2, 0.3}}));
    ASSERT_EQ (single.size(), 1u);
    EXPECT_DOUBLE_EQ (single[0].level, 1.0);
    // The section opened at the transition averages its quiet and loud windows.
    const auto rising = sectionsFromLevels (steps ({{20, 0.1}, {20, 1.0}}));
    EXPECT_LT (rising[0].level, 0.45);
    EXPECT_GT (rising[1].level, 0.45);
}

TEST (Sections, SteppedLoudnessFiles)
{
    const auto folder = test::makeTempFolder ("sections");
    const auto rate = 8000.0;
    // The parts play one after another as a 440 Hz sine at each amplitude. Any time past the last
    // part is silent.
    const auto stepped = [rate] (std::vector<std::pair<double, float>> parts)
    {
        return [rate, parts] (juce::int64 frame, int)
        {
            auto t = (double) frame / rate;
            for (const auto& [seconds, amplitude] : parts)
            {
                if (t < seconds)
                    return amplitude
                           * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) frame / rate);
                t -= seconds;
            }
            return 0.0f;
        };
    };
    const struct
    {
        const char* what;
        double seconds;
        std::vector<std::pair<double, float>> parts;
        std::vector<Expected> sections;
    } cases[] = {
        {"quiet then loud",
         40,
         {{20, 0.08f}, {20, 0.8f}},
         {{0, 19.5, "calm"}, {19.5, 27.5, "build"}, {27.5, 40, "hype"}}},
        {"ends in a part window", 10.3, {{10.3, 0.5f}}, {{0, 10, "hype"}}},
        {"1.9 seconds", 1.9, {{1.9, 0.5f}}, {}},
        {"silent", 12, {}, {}},
    };
    for (const auto& c : cases)
    {
        // Every case reuses one file name, since writeWav deletes the file before writing.
        const auto path = test::writeWav (folder.getChildFile ("stepped.wav"), rate, 2,
                                          (juce::int64) (rate * c.seconds), stepped (c.parts));
        const auto sections = detectSections (path, test::basicFormats());
        expectSections (sections, c.sections, c.what);
        // The ok flag is true exactly when at least one section was found.
        EXPECT_EQ ((bool) sectionsToJson (sections)["ok"], ! c.sections.empty()) << c.what;
    }
    // A missing file and an empty path both give no sections.
    EXPECT_TRUE (detectSections (folder.getChildFile ("absent.wav").getFullPathName(), test::basicFormats()).empty());
    EXPECT_TRUE (detectSections ("", test::basicFormats()).empty());
}

TEST (Sections, Json)
{
    const auto json = sectionsToJson ({{0.0, 8.5, 0.25, "calm"}, {8.5, 12.0, 0.875, "hype"}});
    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // The test fixes the key order: ok before sections, and within each section start, end, level,
    // label.
    EXPECT_EQ (object->getProperties().getName (0).toString(), "ok");
    EXPECT_EQ (object->getProperties().getName (1).toString(), "sections");
    EXPECT_TRUE ((bool) json["ok"]);
    const auto* list = json["sections"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 2);
    const auto& second = (*list)[1];
    const auto& names = second.getDynamicObject()->getProperties();
    const char* expected[] = {"start", "end", "level", "label"};
    ASSERT_EQ (names.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (names.getName (i).toString(), expected[i]);
    EXPECT_DOUBLE_EQ ((double) second["start"], 8.5);
    EXPECT_DOUBLE_EQ ((double) second["level"], 0.875);
    EXPECT_EQ (second["label"].toString(), "hype");

    // With no sections, ok is false but the sections array is still present and empty.
    const auto none = sectionsToJson ({});
    EXPECT_FALSE ((bool) none["ok"]);
    ASSERT_NE (none["sections"].getArray(), nullptr);
    EXPECT_TRUE (none["sections"].getArray()->isEmpty());
}
