/*
 * Estimates a musical key from energy per pitch class. detectKey opens the file and has
 * measureFile gather only the chroma. keyFromChroma scales that chroma to sum 1, and chooseKey
 * correlates it with the major and minor profiles at every tonic. The best of the 24 correlations
 * names the key, and its lead over the runner-up sets the confidence.
 */
#include "analysis/KeyDetection.h"

#include "analysis/AnalysisPass.h"
#include "analysis/AudioFileReading.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

#include <algorithm>
#include <cmath>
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

void traceUnreadable (const juce::String& path, const char* reason)
{
    // The path may come from a project file.
    trace ("analysis: cannot read " + traceSafe (path, maxTracedPathChars) + " (" + reason + ")");
}

void chooseKey (const Chroma& chroma, juce::String& key, double& confidence)
{
    // Correlations lie in -1..1, so -2 starts below any real score.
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
    // Best 0.80 and second 0.65 give 3 × 0.15 = 0.45; a lead of a third or more gives 1.
    confidence = std::clamp (3.0 * (best - secondBest), 0.0, 1.0);
}
} // namespace

int keyTransformOrder (double sampleRate)
{
    auto order = shortestTransformOrder;
    // Doubles the transform length until the bin spacing, sampleRate / 2^order, is at most 3 Hz,
    // within orders 10..19. At 44100 Hz, 2^13 × 3 is below the rate and 2^14 × 3 is not, so the
    // order is 14 (2.7 Hz bins).
    while (order < longestTransformOrder && (double) (1 << order) * widestBinHz < sampleRate)
        ++order;
    return order;
}

int pitchClassOf (double frequency)
{
    // MIDI note number with A4 = 69: 261.63 Hz gives 60, pitch class 0 (C). The double modulo
    // keeps notes below 0 in 0..11.
    const auto note = (long long) std::round (12.0 * std::log2 (frequency / 440.0) + 69.0);
    return (int) (((note % 12) + 12) % 12);
}

double keyCorrelation (const Chroma& chroma, const Chroma& profile, int tonic)
{
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0, sumYY = 0;
    for (int k = 0; k < 12; ++k)
    {
        const auto x = profile[(size_t) k];
        // Profile index k is the interval above the tonic, so it pairs with chroma class tonic +
        // k, wrapped to 0..11.
        const auto y = chroma[(size_t) (((tonic + k) % 12 + 12) % 12)];
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumXX += x * x;
        sumYY += y * y;
    }
    const auto product = (12.0 * sumXX - sumX * sumX) * (12.0 * sumYY - sumY * sumY);
    // A flat profile or flat chroma makes the product 0; the negated test also catches NaN.
    if (! (product > 0.0))
        return 0.0;
    return (12.0 * sumXY - sumX * sumY) / std::sqrt (product);
}

void keyFromChroma (Chroma chroma, juce::String& key, double& confidence)
{
    key = {};
    confidence = 0.0;
    double sum = 0.0;
    for (auto value : chroma)
        sum += value;
    // No energy, or a non-finite sum, leaves the key empty and the confidence 0.
    if (! (sum > 0.0) || ! std::isfinite (sum))
        return;
    for (auto& value : chroma)
        value /= sum;
    chooseKey (chroma, key, confidence);
}

void detectKey (const juce::String& path, juce::AudioFormatManager& formats, juce::String& key, double& confidence)
{
    key = {};
    confidence = 0.0;
    CheckedAudioFile file;
    if (! openAudioFile (path, formats, file))
        return traceUnreadable (path, "no reader for this format");
    if (file.frames <= 0)
        return traceUnreadable (path, "zero length");
    // Files this short are skipped without a trace message.
    if (file.frames <= shortestKeyFile)
        return;
    try
    {
        keyFromChroma (measureFile (file, {false, true, false}).chroma, key, confidence);
    }
    catch (const std::exception&)
    {
        traceUnreadable (path, "out of memory");
    }
}
} // namespace vesk
