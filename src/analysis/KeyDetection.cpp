#include "analysis/KeyDetection.h"

#include "analysis/AudioFileReading.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

#include <algorithm>
#include <cmath>
#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace vesk
{
namespace
{
constexpr int maxTracedPathChars = 1024;

// Below about 3 Hz per bin neighbouring semitones at the bottom of the band blur together.
constexpr double widestBinHz = 3.0;
constexpr int shortestTransformOrder = 10;
constexpr int longestTransformOrder = 19;
// Files of this many frames or fewer give no key.
constexpr juce::int64 shortestFile = 1024;

// Bin i's pitch class, or -1 when the bin lies outside the band.
std::vector<int> binClasses (int size, double sampleRate)
{
    std::vector<int> classes ((size_t) size / 2, -1);
    for (int i = 1; i < size / 2; ++i)
    {
        const auto frequency = i * sampleRate / size;
        if (frequency >= chromaLowestHz && frequency <= chromaHighestHz)
            classes[(size_t) i] = pitchClassOf (frequency);
    }
    return classes;
}

void traceUnreadable (const juce::String& path, const char* reason)
{
    // The path may come from a project file.
    trace ("analysis: cannot read " + traceSafe (path, maxTracedPathChars) + " (" + reason + ")");
}

// Folds the spectra of the file's blocks into a chroma; false when the file cannot be read.
bool fileChroma (const juce::String& path, juce::AudioFormatManager& formats, Chroma& chroma)
{
    CheckedAudioFile file;
    if (! openAudioFile (path, formats, file))
    {
        traceUnreadable (path, "no reader for this format");
        return false;
    }
    if (file.frames <= 0)
    {
        traceUnreadable (path, "zero length");
        return false;
    }

    if (file.frames <= shortestFile)
        return true;

    const auto order = keyTransformOrder (file.sampleRate);
    const auto size = 1 << order;
    const auto hop = size / 2;
    juce::dsp::FFT transform (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, true);
    juce::AudioBuffer<float> buffer (file.channels, size);
    std::vector<float> mono ((size_t) size), spectrum ((size_t) size * 2);
    const auto classes = binClasses (size, file.sampleRate);

    // Half-overlapping windows starting half a window before the file weigh every frame alike.
    for (juce::int64 b = -hop; b < file.frames; b += hop)
    {
        std::fill (mono.begin(), mono.end(), 0.0f);
        const auto skip = (int) std::max<juce::int64> (0, -b);
        readFrames (file, buffer, b + skip, size - skip);
        mixToMono (buffer, size - skip, mono.data() + skip);
        window.multiplyWithWindowingTable (mono.data(), (size_t) size);
        std::fill (spectrum.begin(), spectrum.end(), 0.0f);
        std::copy (mono.begin(), mono.end(), spectrum.begin());
        transform.performFrequencyOnlyForwardTransform (spectrum.data());
        // Energy rather than magnitude keeps a note's window leakage out of the neighbouring classes.
        for (size_t i = 1; i < classes.size(); ++i)
            if (classes[i] >= 0)
                chroma[(size_t) classes[i]] += (double) spectrum[i] * (double) spectrum[i];
    }
    return true;
}

void chooseKey (const Chroma& chroma, juce::String& key, double& confidence)
{
    double best = -2.0, secondBest = -2.0;
    for (int tonic = 0; tonic < 12; ++tonic)
        for (const auto* profile : {&majorKeyProfile, &minorKeyProfile})
        {
            const auto c = keyCorrelation (chroma, *profile, tonic);
            if (c > best)
            {
                secondBest = best;
                best = c;
                key = juce::String (noteNames[(size_t) tonic]) + (profile == &majorKeyProfile ? " major" : " minor");
            }
            else
            {
                secondBest = std::max (secondBest, c);
            }
        }
    confidence = std::clamp (3.0 * (best - secondBest), 0.0, 1.0);
}
} // namespace

int keyTransformOrder (double sampleRate)
{
    auto order = shortestTransformOrder;
    while (order < longestTransformOrder && (double) (1 << order) * widestBinHz < sampleRate)
        ++order;
    return order;
}

int pitchClassOf (double frequency)
{
    const auto note = (long long) std::round (12.0 * std::log2 (frequency / 440.0) + 69.0);
    return (int) (((note % 12) + 12) % 12);
}

double keyCorrelation (const Chroma& chroma, const Chroma& profile, int tonic)
{
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0, sumYY = 0;
    for (int k = 0; k < 12; ++k)
    {
        const auto x = profile[(size_t) k];
        const auto y = chroma[(size_t) (((tonic + k) % 12 + 12) % 12)];
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumXX += x * x;
        sumYY += y * y;
    }
    const auto product = (12.0 * sumXX - sumX * sumX) * (12.0 * sumYY - sumY * sumY);
    if (! (product > 0.0))
        return 0.0;
    return (12.0 * sumXY - sumX * sumY) / std::sqrt (product);
}

void detectKey (const juce::String& path, juce::AudioFormatManager& formats, juce::String& key, double& confidence)
{
    key = {};
    confidence = 0.0;
    Chroma chroma{};
    try
    {
        if (! fileChroma (path, formats, chroma))
            return;
    }
    catch (const std::exception&)
    {
        traceUnreadable (path, "out of memory");
        return;
    }

    double sum = 0.0;
    for (auto value : chroma)
        sum += value;
    if (! (sum > 0.0) || ! std::isfinite (sum))
        return;
    for (auto& value : chroma)
        value /= sum;
    chooseKey (chroma, key, confidence);
}
} // namespace vesk
