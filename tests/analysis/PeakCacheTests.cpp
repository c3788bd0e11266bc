/*
 * Tests the peak cache that rebuildPeaks fills from an audio file: minimum, maximum and RMS per
 * 256-frame cell with channels merged, and computePeaks, which turns a time range into three
 * floats per column. A local writer makes 32-bit WAVs at 48 kHz so cell boundaries fall at known
 * times. Queries cover empty, repeated, reversed, out-of-range and non-finite ranges.
 */
#include "analysis/PeakCache.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::File writeWav (const juce::String& name, int channels, int frames, std::function<float (int, int)> sample)
{
    const auto file = vesk::test::makeTempFolder ("peaks").getChildFile (name + ".wav");
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, sample (c, i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 48000, (unsigned) channels, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    return file;
}

vesk::PeakCache build (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    vesk::PeakCache cache;
    juce::String error;
    // EXPECT, since ASSERT cannot return from a function that returns a value.
    EXPECT_TRUE (vesk::rebuildPeaks (cache, file.getFullPathName(), formats, error)) << error;
    return cache;
}
} // namespace

TEST (PeakCache, CellsFromFiles)
{
    const struct
    {
        const char* name;
        int channels;
        std::function<float (int, int)> sample;
        float min, max, rms;
    } cases[] = {
        {"silent", 1, [] (int, int) { return 0.0f; }, 0.0f, 0.0f, 0.0f},
        {"positive", 1, [] (int, int) { return 0.5f; }, 0.0f, 0.5f, 0.5f},
        {"split stereo", 2, [] (int c, int) { return c == 0 ? 0.5f : -0.5f; }, -0.5f, 0.5f, 0.5f},
    };
    // 1000 frames make 4 cells, the last holding 1000 - 768 = 232; an all-positive signal must
    // report a minimum of 0, and split stereo gives one merged min, max and RMS.
    for (const auto& c : cases)
    {
        const auto cache = build (writeWav (c.name, c.channels, 1000, c.sample));
        ASSERT_EQ (cache.mins.size(), 4u) << c.name;
        EXPECT_EQ (cache.frames, 1000);
        EXPECT_EQ (cache.channels, c.channels);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ (cache.mins[i], c.min) << c.name;
            EXPECT_FLOAT_EQ (cache.maxs[i], c.max) << c.name;
            EXPECT_FLOAT_EQ (cache.rms[i], c.rms) << c.name;
        }
    }
}

TEST (PeakCache, LastCellHoldsTheRemainder)
{
    // Frames 768..999 are the only loud ones: they all land in the last cell.
    const auto cache = build (writeWav ("tail", 1, 1000, [] (int, int i) { return i >= 768 ? -0.25f : 0.0f; }));
    ASSERT_EQ (cache.mins.size(), 4u);
    // Cell 3 starts at frame 3 * 256 = 768; its RMS is 0.25 only if taken over its 232 frames
    // rather than a full 256.
    EXPECT_FLOAT_EQ (cache.mins[2], 0.0f);
    EXPECT_FLOAT_EQ (cache.mins[3], -0.25f);
    EXPECT_FLOAT_EQ (cache.rms[3], 0.25f);
}

TEST (PeakCache, Queries)
{
    vesk::PeakCache empty;
    // Each column yields min, max and RMS in that order, and a column count of zero or below still
    // yields one column.
    EXPECT_EQ (empty.computePeaks (0, 1, 400), std::vector<float> (1200, 0.0f));
    EXPECT_EQ (empty.computePeaks (0, 1, 0), std::vector<float> (3, 0.0f));
    EXPECT_EQ (empty.computePeaks (0, 1, -5), std::vector<float> (3, 0.0f));
    EXPECT_EQ (empty.lengthSeconds(), 0.0);

    // Cell i holds the value (i + 1) / 10 on one frame.
    const auto cache = build (writeWav (
        "steps", 1, 256 * 5, [] (int, int i) { return i % 256 == 0 ? (float) (i / 256 + 1) / 10.0f : 0.0f; }));
    const auto length = cache.lengthSeconds();
    EXPECT_DOUBLE_EQ (length, 1280.0 / 48000.0);

    // Five columns over the whole length map one to one onto the five cells.
    const auto own = cache.computePeaks (0, length, 5);
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_FLOAT_EQ (own[(size_t) k * 3 + 1], cache.maxs[(size_t) k]);
        EXPECT_FLOAT_EQ (own[(size_t) k * 3 + 2], cache.rms[(size_t) k]);
    }

    // Ten columns show each cell twice, column k reading cell k / 2.
    const auto repeated = cache.computePeaks (0, length, 10);
    for (int k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ (repeated[(size_t) k * 3 + 1], cache.maxs[(size_t) k / 2]) << k;

    // 1e-9 s past the start of cell two keeps rounding out of cell one; with the start after the
    // end, every column must read cell two.
    const auto cellTwo = 2 * 256 / 48000.0 + 1e-9;
    const auto reversed = cache.computePeaks (cellTwo, 0, 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ (reversed[(size_t) k * 3 + 1], cache.maxs[2]);

    // A range wholly past the end reads as zeros.
    EXPECT_EQ (cache.computePeaks (length * 2, length * 3, 4), std::vector<float> (12, 0.0f));
    EXPECT_EQ (cache.computePeaks (std::nan (""), INFINITY, 1).size(), 3u) << "non-finite times do not crash";
    EXPECT_EQ (cache.bucketAt (cellTwo), 2);
}

TEST (PeakCache, UnreadableFileLeavesTheCache)
{
    const auto folder = vesk::test::makeTempFolder ("peaks");
    const auto junk = folder.getChildFile ("clip.xyz");
    junk.replaceWithText ("not audio");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    vesk::PeakCache cache;
    // 7 is a marker: a failed rebuild must leave the cache's fields as they were.
    cache.channels = 7;
    juce::String error;
    EXPECT_FALSE (vesk::rebuildPeaks (cache, junk.getFullPathName(), formats, error));
    EXPECT_EQ (error, "no reader for clip.xyz");
    EXPECT_EQ (cache.channels, 7);
    // The error names only the file, even for a backslash-separated path.
    EXPECT_FALSE (vesk::rebuildPeaks (cache, "C:\\media\\clip.xyz", formats, error));
    EXPECT_EQ (error, "no reader for clip.xyz");
}
