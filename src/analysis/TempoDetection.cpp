#include "analysis/TempoDetection.h"

#include "analysis/AnalysisPass.h"
#include "analysis/AudioFileReading.h"
#include "analysis/KeyDetection.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk
{
namespace
{
constexpr int onsetFrame = onsetFrameSize;
// Values on each side of the local mean taken away from the envelope.
constexpr int localMeanReach = 16;
constexpr int fewestEnvelopeValues = 64;
constexpr double fastestLagBpm = 200.0;
constexpr double slowestLagBpm = 60.0;
// A folded alternate this close to the tempo is the same tempo (about one lag step).
constexpr double sameTempoTolerance = 0.03;

// A reading this close outside the reported range is its edge, not a tempo of the other octave:
// the refined lag of the same click differs by about this much between sample rates.
constexpr double edgeTolerance = 0.005;

double foldTempo (double bpm)
{
    if (! std::isfinite (bpm))
        return 0.0;
    while (bpm > fastestReportedBpm * (1.0 + edgeTolerance))
        bpm *= 0.5;
    while (bpm > 0.0 && bpm < slowestReportedBpm * (1.0 - edgeTolerance))
        bpm *= 2.0;
    return bpm > 0.0 ? std::clamp (bpm, slowestReportedBpm, fastestReportedBpm) : bpm;
}

void normalise (std::vector<float>& values)
{
    const auto largest = values.empty() ? 0.0f : *std::max_element (values.begin(), values.end());
    if (largest > 0.0f)
        for (auto& value : values)
            value /= largest;
}

std::vector<float> withoutLocalMean (const std::vector<float>& values)
{
    const auto n = (int) values.size();
    std::vector<float> result (values.size());
    for (int i = 0; i < n; ++i)
    {
        const auto first = std::max (0, i - localMeanReach), last = std::min (n - 1, i + localMeanReach);
        float sum = 0.0f;
        for (int j = first; j <= last; ++j)
            sum += values[(size_t) j];
        const auto mean = sum / (float) (last - first + 1);
        result[(size_t) i] = std::max (0.0f, values[(size_t) i] - mean);
    }
    return result;
}

// The onset envelope from the raw flux: normalised, its local mean removed.
std::vector<float> envelopeOf (std::vector<float> flux)
{
    normalise (flux);
    return withoutLocalMean (flux);
}

// The envelope blurred over a few values (a binomial bell, weights renormalised at the ends). An
// onset whose beat falls between two envelope values then correlates about as well at the lag on
// either side as one on a value does, so that which octave wins does not depend on where the beat
// period falls on the lag grid, that is on the sample rate.
std::vector<float> blurred (const std::vector<float>& e)
{
    constexpr float weights[] = {1.0f, 4.0f, 6.0f, 4.0f, 1.0f};
    constexpr int reach = 2;
    const auto n = (int) e.size();
    std::vector<float> result (e.size());
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f, weight = 0.0f;
        for (int k = -reach; k <= reach; ++k)
            if (const auto j = i + k; j >= 0 && j < n)
            {
                sum += weights[k + reach] * e[(size_t) j];
                weight += weights[k + reach];
            }
        result[(size_t) i] = sum / weight;
    }
    return result;
}

// Mean product of the envelope with itself a lag later.
double autocorrelation (const std::vector<float>& e, int lag)
{
    const auto n = (int) e.size();
    double sum = 0.0;
    for (int m = 0; m < n - lag; ++m)
        sum += (double) e[(size_t) m] * (double) e[(size_t) (m + lag)];
    return sum / (double) (n - lag);
}

// Autocorrelation of the lags shortest - 1 .. longest + 1 (0 where a lag is outside 1 .. n - 1),
// so that every lag considered has both neighbours.
std::vector<double> autocorrelations (const std::vector<float>& e, int shortest, int longest)
{
    const auto n = (int) e.size();
    std::vector<double> values ((size_t) (longest - shortest + 3));
    for (int lag = shortest - 1; lag <= longest + 1; ++lag)
        if (lag >= 1 && lag < n)
            values[(size_t) (lag - shortest + 1)] = autocorrelation (e, lag);
    return values;
}

// Where between its neighbours the peak at the middle value lies, -0.5 .. +0.5. The peaks of an
// onset envelope's autocorrelation are close to bell-shaped, so the parabola goes through the
// logarithms; it goes through the values themselves when a neighbour is not positive.
double peakShift (double before, double at, double after)
{
    if (before > 0.0 && at > 0.0 && after > 0.0)
    {
        before = std::log (before);
        at = std::log (at);
        after = std::log (after);
    }
    const auto curvature = before - 2.0 * at + after;
    if (! (curvature < 0.0))
        return 0.0;
    return std::clamp (0.5 * (before - after) / curvature, -0.5, 0.5);
}

bool nearRatio (double r, double q, double tolerance)
{
    return std::abs (r - q) < tolerance * q;
}
} // namespace

double lagToBpm (double envelopeRate, int lag)
{
    return envelopeRate * 60.0 / lag;
}

double tempoPriorWeight (double envelopeRate, int lag)
{
    const auto octaves = std::log2 (lagToBpm (envelopeRate, lag) / 120.0) / 0.9;
    return std::exp (-0.5 * octaves * octaves);
}

void estimateTempo (const std::vector<float>& envelope, double envelopeRate, double& tempo, double& confidence,
                    double& alternate)
{
    tempo = confidence = alternate = 0.0;
    const auto n = (double) envelope.size();
    if (envelope.size() < (size_t) fewestEnvelopeValues || ! (envelopeRate > 0.0))
        return;
    const auto x = envelopeRate * 60.0;
    const auto longestLag = std::ceil (x / slowestLagBpm);
    if (! (longestLag < n))
        return;
    const auto shortest = std::max (1, (int) std::floor (x / fastestLagBpm));
    const auto longest = (int) longestLag;
    if (longest <= shortest)
        return;

    // Lags are scored on the blurred envelope and placed on the envelope itself.
    const auto correlation = autocorrelations (blurred (envelope), shortest, longest);
    const auto exact = autocorrelations (envelope, shortest, longest);
    const auto ac = [&] (int lag) { return correlation[(size_t) (lag - shortest + 1)]; };
    const auto acExact = [&] (int lag) { return exact[(size_t) (lag - shortest + 1)]; };
    const auto score = [&] (int lag) { return tempoPriorWeight (envelopeRate, lag) * ac (lag); };
    // The lag between lag steps where the autocorrelation peaks next to a lag (at it or a neighbour).
    const auto refined = [&] (int lag)
    {
        auto peak = lag;
        for (const auto near : {lag - 1, lag + 1})
            if (near >= shortest && near <= longest && acExact (near) > acExact (peak))
                peak = near;
        return peak + peakShift (acExact (peak - 1), acExact (peak), acExact (peak + 1));
    };
    int bestLag = shortest;
    double maximum = -1.0;
    for (int lag = shortest; lag <= longest; ++lag)
        if (score (lag) > maximum)
        {
            maximum = score (lag);
            bestLag = lag;
        }
    if (! (maximum > 0.0) || ! std::isfinite (maximum))
        return;

    double rivalScore = 0.0, harmonicScore = 0.0;
    int harmonicLag = 0;
    for (int lag = shortest + 1; lag < longest; ++lag)
    {
        if (! (score (lag) > score (lag - 1) && score (lag) >= score (lag + 1)))
            continue;
        const auto r = (double) lag / bestLag;
        const bool simple = nearRatio (r, 0.5, 0.06) || nearRatio (r, 1.0, 0.06) || nearRatio (r, 2.0, 0.06)
                            || nearRatio (r, 1.0 / 3.0, 0.06) || nearRatio (r, 3.0, 0.06)
                            || nearRatio (r, 2.0 / 3.0, 0.06) || nearRatio (r, 1.5, 0.06);
        if (! simple)
            rivalScore = std::max (rivalScore, score (lag));
        else if ((std::abs (r - 0.5) < 0.03 || std::abs (r - 2.0) < 0.06) && score (lag) > harmonicScore)
        {
            harmonicScore = score (lag);
            harmonicLag = lag;
        }
    }

    tempo = foldTempo (x / refined (bestLag));
    confidence = std::clamp ((maximum - rivalScore) / maximum, 0.0, 1.0);
    if (harmonicLag > 0)
    {
        alternate = foldTempo (x / refined (harmonicLag));
        if (std::abs (alternate - tempo) <= sameTempoTolerance * tempo)
            alternate = 0.0;
    }
    if (! std::isfinite (tempo) || ! std::isfinite (confidence) || ! std::isfinite (alternate))
        tempo = confidence = alternate = 0.0;
}

std::vector<float> onsetEnvelope (const juce::String& path, juce::AudioFormatManager& formats, double& envelopeRate,
                                  double& lengthSeconds)
{
    CheckedAudioFile file;
    if (! openAudioFile (path, formats, file) || file.frames < 1)
        return {};
    lengthSeconds = (double) file.frames / file.sampleRate;
    envelopeRate = file.sampleRate / onsetHop;
    if (file.frames <= onsetFrame)
        return {};
    try
    {
        return envelopeOf (measureFile (file, {true, false, false}).flux);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

AnalysisResult analyseSource (const juce::String& path, juce::AudioFormatManager& formats)
{
    return analyseSource (path, formats, nullptr);
}

AnalysisResult analyseSource (const juce::String& path, juce::AudioFormatManager& formats,
                              std::vector<Section>* sections)
{
    AnalysisResult result;
    if (sections != nullptr)
        sections->clear();
    if (! isExistingRegularFile (path))
    {
        result.note = fileNotFoundNote;
        return result;
    }
    CheckedAudioFile file;
    if (! openAudioFile (path, formats, file) || file.frames < 1)
    {
        result.note = unreadableNote;
        return result;
    }
    result.lengthSeconds = (double) file.frames / file.sampleRate;
    const auto envelopeRate = file.sampleRate / onsetHop;
    // Tempo, key and (when asked) the sections' levels from one read of the file.
    AnalysisMeasures measures;
    const bool longEnough = file.frames > onsetFrame;
    try
    {
        measures = measureFile (file, {longEnough, longEnough, sections != nullptr});
    }
    catch (const std::exception&)
    {
        measures = {};
    }
    if (sections != nullptr)
        *sections = sectionsFromLevels (measures.rawLevels);
    const auto envelope = envelopeOf (std::move (measures.flux));
    if (envelope.empty())
    {
        result.note = unreadableNote;
        return result;
    }
    estimateTempo (envelope, envelopeRate, result.bpm, result.bpmConfidence, result.bpmAlternate);
    keyFromChroma (measures.chroma, result.key, result.keyConfidence);
    result.ok = result.bpm > 0.0;
    if (result.bpmConfidence < weakBeatConfidence)
        result.note = weakBeatNote;
    return result;
}

juce::var analysisToJson (const AnalysisResult& result)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", result.ok);
    object->setProperty ("bpm", result.bpm);
    object->setProperty ("bpmConfidence", result.bpmConfidence);
    object->setProperty ("bpmAlternate", result.bpmAlternate);
    object->setProperty ("key", result.key);
    object->setProperty ("keyConfidence", result.keyConfidence);
    object->setProperty ("lengthSeconds", result.lengthSeconds);
    object->setProperty ("note", result.note);
    return juce::var (object);
}
} // namespace vesk
