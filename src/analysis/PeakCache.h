#pragma once

#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

namespace vesk
{
// The waveform overview of one source file: minimum, maximum and RMS of every 256 frames, all
// channels pooled. Built once, then only read.
struct PeakCache
{
    static constexpr int cellFrames = 256;

    std::vector<float> mins;
    std::vector<float> maxs;
    std::vector<float> rms;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    int channels = 0;

    // count buckets (at least one) of minimum, maximum and RMS over [startSeconds, endSeconds).
    std::vector<float> computePeaks (double startSeconds, double endSeconds, int count) const;

    // The cell holding a time; no range check.
    juce::int64 bucketAt (double seconds) const;

    double lengthSeconds() const;
};

// The share of a file's frames decoded so far, from 0 to 1.
using DecodeProgress = std::function<void (double fraction)>;

// Fills the cache from the file at an absolute path. False with "no reader for <name>" when no
// format reads it; the cache is then left as it was. progress, when given, is told after each block.
bool rebuildPeaks (PeakCache& cache, const juce::String& path, juce::AudioFormatManager& formats, juce::String& error,
                   const DecodeProgress& progress = {});
} // namespace vesk
