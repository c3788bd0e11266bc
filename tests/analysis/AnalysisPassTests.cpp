/*
 * Checks that the analysis pass gives identical flux, chroma and raw levels whether the process is
 * pinned to one processor or free to use all of them. Three file lengths of a click-and-chord mix
 * are each measured twice.
 */
#include "AnalysisFixtures.h"
#include "analysis/AnalysisPass.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace vesk
{
namespace
{
// The pass shares its onset frames and chroma windows among threads: it must measure exactly what
// one thread measures, for lengths that end its batches anywhere.
TEST (AnalysisPass, ManyThreadsMeasureWhatOneMeasures)
{
    cpu_set_t all;
    ASSERT_EQ (sched_getaffinity (0, sizeof (all), &all), 0);
    if (CPU_COUNT (&all) < 2)
        GTEST_SKIP() << "needs two processors";
    // The one-processor set holds only the first processor the process may already use.
    cpu_set_t one;
    CPU_ZERO (&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET (cpu, &all))
        {
            CPU_SET (cpu, &one);
            break;
        }

    const auto folder = test::makeTempFolder ("pass");
    const auto rate = 44100.0;
    const auto clicks = test::clickTrack (rate, 131.0);
    const auto pad = test::chord (rate, {50, 57, 62, 65});
    // The lengths include one far below a second and two that end at uneven points.
    for (const auto seconds : {0.01, 7.3, 31.7})
    {
        const auto path = test::writeWav (
            folder.getChildFile (juce::String (seconds) + ".wav"), rate, 2, (juce::int64) (rate * seconds),
            [&] (juce::int64 i, int c) { return 0.5f * clicks (i, c) + 0.3f * pad (i, c); });
        const auto measure = [&]
        {
            CheckedAudioFile file;
            EXPECT_TRUE (openAudioFile (path, test::basicFormats(), file));
            return measureFile (file, {true, true, true});
        };
        // Pins, measures and then restores the full set before the shared run.
        ASSERT_EQ (sched_setaffinity (0, sizeof (one), &one), 0);
        const auto alone = measure();
        ASSERT_EQ (sched_setaffinity (0, sizeof (all), &all), 0);
        const auto shared = measure();
        EXPECT_EQ (alone.flux, shared.flux) << seconds << " s";
        EXPECT_EQ (alone.chroma, shared.chroma) << seconds << " s";
        EXPECT_EQ (alone.rawLevels, shared.rawLevels) << seconds << " s";
        // A file shorter than one second must yield no flux at all, and any longer file must yield
        // some.
        EXPECT_EQ (shared.flux.empty(), seconds < 1.0) << seconds << " s";
    }
}
} // namespace
} // namespace vesk
