/*
 * Checks compareRenders, which compares two renders sample by sample and fills a
 * DeterminismReport, and checks the order and values of the report's JSON. noise is seeded with 7,
 * so every call with the same sizes returns the same buffer and two calls stand for two identical
 * renders.
 */
#include "engine/DeterminismReport.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> noise (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    juce::Random random (7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}
} // namespace

TEST (DeterminismReport, Comparisons)
{
    const auto first = noise (2, 1000);

    vesk::DeterminismReport same;
    vesk::compareRenders (first, first, same);
    EXPECT_TRUE (same.rendered);
    EXPECT_TRUE (same.deterministic);
    EXPECT_EQ (same.differing, 0);
    // Two channels of 1000 samples give 2000 compared samples.
    EXPECT_EQ (same.total, 2000);
    EXPECT_EQ (same.note, "");

    auto changed = first;
    changed.setSample (1, 10, changed.getSample (1, 10) + 0.25f);
    changed.setSample (0, 20, changed.getSample (0, 20) + 5.0e-7f); // within tolerance
    vesk::DeterminismReport differs;
    vesk::compareRenders (first, changed, differs);
    EXPECT_FALSE (differs.deterministic);
    // One differing sample is enough to mark the renders as not deterministic, and maxDiff holds
    // the largest gap.
    EXPECT_EQ (differs.differing, 1);
    EXPECT_NEAR (differs.maxDiff, 0.25f, 1e-6f);
    EXPECT_TRUE (differs.note.startsWith ("the file rendered correctly, but rendering again"));

    vesk::DeterminismReport shorter;
    vesk::compareRenders (first, noise (2, 999), shorter);
    EXPECT_FALSE (shorter.deterministic);
    // Renders of different lengths are not compared sample by sample, so total stays 0 and the
    // note names both lengths.
    EXPECT_EQ (shorter.total, 0);
    EXPECT_EQ (shorter.note, "the two renders are different LENGTHS (1000 vs 999 samples)");
}

TEST (DeterminismReport, JsonKeysInOrder)
{
    vesk::DeterminismReport report;
    report.rendered = true;
    report.deterministic = true;
    report.total = 10;
    report.firstRenderMs = 12.5;
    const auto json = report.toJson();
    const auto& props = json.getDynamicObject()->getProperties();
    const char* keys[] = {"rendered",      "deterministic",  "differing", "total", "maxDiff",
                          "firstRenderMs", "secondRenderMs", "note",      "ok",    "reproducible"};
    ASSERT_EQ (props.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);
    // ok and reproducible are not set directly here, yet both read true once rendered and
    // deterministic are set.
    EXPECT_TRUE ((bool) json["ok"]);
    EXPECT_TRUE ((bool) json["reproducible"]);
    EXPECT_EQ ((int) json["total"], 10);
}
