/*
 * Builds and queries a waveform overview. rebuildPeaks reads the whole file in 16384-frame blocks
 * and stores the minimum, maximum and RMS of each 256-frame cell, pooled over all channels. It
 * fills a fresh cache and moves it into place only after the last block. computePeaks then groups
 * those cells into the requested number of display buckets over a time range. A quit request or a
 * failed allocation stops the build and leaves the old cache as it was.
 */
#include "analysis/PeakCache.h"

#include "analysis/AudioFileReading.h"
#include "platform/QuitRequest.h"

#include <cmath>

namespace vesk
{
namespace
{
// Blocks hold a whole number of cells, so each cell's frames come from one read.
constexpr int blockFrames = 16384;
// The longest file given peaks: a day at 192 kHz, whose cells take 800 MB.
constexpr juce::int64 mostFrames = (juce::int64) 192000 * 86400;
static_assert (blockFrames % PeakCache::cellFrames == 0, "a cell never spans two blocks");

double finiteOrZero (double value)
{
    return std::isfinite (value) ? value : 0.0;
}

// Cell index of a time, saturated so that absurd times cannot overflow.
juce::int64 cellOf (double sampleRate, double seconds)
{
    // Non-finite times count as 0 s, and the limit keeps the cast to int64 in range for huge
    // products.
    const auto cell = std::trunc (sampleRate * finiteOrZero (seconds) / PeakCache::cellFrames);
    constexpr double limit = 4.0e18;
    return (juce::int64) juce::jlimit (-limit, limit, cell);
}

// Splits on both separators, so Windows and POSIX paths both give their last component.
juce::String fileNameOf (const juce::String& path)
{
    const auto afterBackslash = path.fromLastOccurrenceOf ("\\", false, false);
    return afterBackslash.fromLastOccurrenceOf ("/", false, false);
}
} // namespace

juce::int64 PeakCache::bucketAt (double seconds) const
{
    return cellOf (sampleRate, seconds);
}

double PeakCache::lengthSeconds() const
{
    return sampleRate > 0 ? (double) frames / sampleRate : 0.0;
}

std::vector<float> PeakCache::computePeaks (double startSeconds, double endSeconds, int count) const
{
    // Three floats per bucket (min, max, RMS), zero-filled so buckets outside the file stay
    // silent; a count of 0 or less returns one zeroed bucket.
    std::vector<float> result ((size_t) std::max (count, 1) * 3, 0.0f);
    if (maxs.empty())
        return result;

    const auto cells = (juce::int64) maxs.size();
    const auto d = cellOf (sampleRate, startSeconds);
    const auto e = cellOf (sampleRate, endSeconds);
    // At least one cell, so an empty or reversed range still reads the cell at the start.
    const auto span = std::max (d + 1, e) - d;

    for (int k = 0; k < count; ++k)
    {
        // Bucket k covers cells from d + k·span/count up to d + (k+1)·span/count, and always at
        // least one cell. With span 10 and count 4 the buckets are cells 0–1, 2–4, 5–6 and 7–9
        // after d.
        auto first = d + (juce::int64) std::trunc ((double) k * (double) span / count);
        auto last = std::max (first + 1, d + (juce::int64) std::trunc ((double) (k + 1) * (double) span / count));
        // Clamped to the cells that exist; a bucket wholly before the start or past the end stays
        // zero.
        last = std::min (last, cells);
        first = std::max (first, (juce::int64) 0);
        if (first >= last)
            continue;

        // Starting at 0 keeps 0 inside every bucket's range.
        float low = 0.0f, high = 0.0f;
        double squares = 0.0;
        for (auto i = first; i < last; ++i)
        {
            low = std::min (low, mins[(size_t) i]);
            high = std::max (high, maxs[(size_t) i]);
            squares += (double) rms[(size_t) i] * (double) rms[(size_t) i];
        }
        result[(size_t) k * 3] = low;
        result[(size_t) k * 3 + 1] = high;
        // Bucket RMS is the square root of the mean squared cell RMS, with every cell weighted
        // equally.
        result[(size_t) k * 3 + 2] = (float) std::sqrt (squares / (double) (last - first));
    }
    return result;
}

bool rebuildPeaks (PeakCache& cache, const juce::String& path, juce::AudioFormatManager& formats, juce::String& error,
                   const DecodeProgress& progress)
{
    CheckedAudioFile file;
    if (! openAudioFile (path, formats, file))
    {
        error = "no reader for " + fileNameOf (path);
        return false;
    }

    // The cell count is checked before it is computed or allocated: a length can be anything.
    if (file.frames <= 0 || file.frames > mostFrames)
    {
        error = "not enough memory for the peaks of " + fileNameOf (path);
        return false;
    }
    PeakCache built;
    built.sampleRate = file.sampleRate;
    built.frames = file.frames;
    built.channels = file.channels;
    // Rounds up so a final partial cell exists: 1000 frames give 4 cells, the last covering 232
    // frames.
    const auto cells = (size_t) ((file.frames + PeakCache::cellFrames - 1) / PeakCache::cellFrames);
    try
    {
        built.mins.assign (cells, 0.0f);
        built.maxs.assign (cells, 0.0f);
        built.rms.assign (cells, 0.0f);
    }
    catch (const std::exception&)
    {
        error = "not enough memory for the peaks of " + fileNameOf (path);
        return false;
    }

    // At least one channel, so a file reporting none still gets a buffer.
    juce::AudioBuffer<float> buffer (std::max (file.channels, 1), blockFrames);
    size_t cell = 0;
    for (juce::int64 p = 0; p < file.frames; p += blockFrames)
    {
        if (quitAsked.load())
        {
            error = "quitting";
            return false;
        }
        const auto n = (int) std::min<juce::int64> (file.frames - p, blockFrames);
        readFrames (file, buffer, p, n);
        // cell carries over between blocks; every block but the last holds 64 cells.
        for (int o = 0; o < n && cell < cells; o += PeakCache::cellFrames, ++cell)
        {
            const auto m = std::min (n - o, PeakCache::cellFrames);
            float low = 0.0f, high = 0.0f;
            double squares = 0.0;
            juce::int64 samples = 0;
            // samples counts frames times channels, so the RMS averages over every channel's
            // samples.
            for (int c = 0; c < file.channels; ++c)
            {
                const auto* data = buffer.getReadPointer (c, o);
                const auto range = juce::FloatVectorOperations::findMinAndMax (data, m);
                low = std::min (low, range.getStart());
                high = std::max (high, range.getEnd());
                for (int i = 0; i < m; ++i)
                    squares += (double) data[i] * (double) data[i];
                samples += m;
            }
            built.mins[cell] = low;
            built.maxs[cell] = high;
            built.rms[cell] = samples > 0 ? (float) std::sqrt (squares / (double) samples) : 0.0f;
        }
        if (progress)
            progress ((double) (p + n) / (double) file.frames);
    }
    // The cache is replaced only after every block has been read.
    cache = std::move (built);
    return true;
}
} // namespace vesk
