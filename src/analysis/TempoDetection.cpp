#include "analysis/TempoDetection.h"

#include "analysis/AudioFileReading.h"
#include "analysis/KeyDetection.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <juce_dsp/juce_dsp.h>

namespace vesk
{
namespace
{
constexpr int onsetOrder = 10;
constexpr int onsetFrame = 1 << onsetOrder;
constexpr int onsetBins = onsetFrame / 2;
// Values on each side of the local mean taken away from the envelope.
constexpr int localMeanReach = 16;
constexpr int fewestEnvelopeValues = 64;
constexpr double fastestLagBpm = 200.0;
constexpr double slowestLagBpm = 60.0;
// A folded alternate this close to the tempo is the same tempo (about one lag step).
constexpr double sameTempoTolerance = 0.03;

double foldTempo (double bpm)
{
    if (! std::isfinite (bpm))
        return 0.0;
    while (bpm > fastestReportedBpm)
        bpm *= 0.5;
    while (bpm > 0.0 && bpm < slowestReportedBpm)
        bpm *= 2.0;
    return bpm;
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

// Raw spectral flux of every analysis frame of the open file.
std::vector<float> spectralFlux (CheckedAudioFile& file)
{
    juce::dsp::FFT transform (onsetOrder);
    juce::dsp::WindowingFunction<float> window (onsetFrame, juce::dsp::WindowingFunction<float>::hann, true);
    juce::AudioBuffer<float> buffer (file.channels, onsetFrame);
    std::vector<float> mono (onsetFrame), block (onsetFrame), spectrum (onsetFrame * 2), previous (onsetBins, 0.0f);
    std::vector<float> flux;

    // The mono signal slides by one hop per frame: only the new hop is read.
    readFrames (file, buffer, 0, onsetFrame - onsetHop);
    mixToMono (buffer, onsetFrame - onsetHop, mono.data() + onsetHop);
    for (juce::int64 t = 0; t + onsetFrame < file.frames; t += onsetHop)
    {
        std::memmove (mono.data(), mono.data() + onsetHop, sizeof (float) * (onsetFrame - onsetHop));
        readFrames (file, buffer, t + onsetFrame - onsetHop, onsetHop);
        mixToMono (buffer, onsetHop, mono.data() + onsetFrame - onsetHop);

        std::copy (mono.begin(), mono.end(), block.begin());
        window.multiplyWithWindowingTable (block.data(), onsetFrame);
        std::fill (spectrum.begin(), spectrum.end(), 0.0f);
        std::copy (block.begin(), block.end(), spectrum.begin());
        transform.performFrequencyOnlyForwardTransform (spectrum.data());

        float sum = 0.0f;
        for (int bin = 0; bin < onsetBins; ++bin)
        {
            sum += std::max (0.0f, spectrum[(size_t) bin] - previous[(size_t) bin]);
            previous[(size_t) bin] = spectrum[(size_t) bin];
        }
        flux.push_back (sum);
    }
    return flux;
}

// Scores of the lags shortest..longest: prior weight times autocorrelation.
std::vector<double> lagScores (const std::vector<float>& e, double envelopeRate, int shortest, int longest)
{
    const auto n = (int) e.size();
    std::vector<double> scores ((size_t) (longest - shortest + 1));
    for (int lag = shortest; lag <= longest; ++lag)
    {
        double sum = 0.0;
        for (int m = 0; m < n - lag; ++m)
            sum += (double) e[(size_t) m] * (double) e[(size_t) (m + lag)];
        scores[(size_t) (lag - shortest)] = tempoPriorWeight (envelopeRate, lag) * sum / (double) (n - lag);
    }
    return scores;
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

    const auto scores = lagScores (envelope, envelopeRate, shortest, longest);
    const auto score = [&] (int lag) { return scores[(size_t) (lag - shortest)]; };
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

    tempo = foldTempo (x / bestLag);
    confidence = std::clamp ((maximum - rivalScore) / maximum, 0.0, 1.0);
    if (harmonicLag > 0)
    {
        alternate = foldTempo (x / harmonicLag);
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
        auto envelope = spectralFlux (file);
        normalise (envelope);
        return withoutLocalMean (envelope);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

AnalysisResult analyseSource (const juce::String& path, juce::AudioFormatManager& formats)
{
    AnalysisResult result;
    if (! isExistingRegularFile (path))
    {
        result.note = fileNotFoundNote;
        return result;
    }
    double envelopeRate = 0.0;
    const auto envelope = onsetEnvelope (path, formats, envelopeRate, result.lengthSeconds);
    if (envelope.empty())
    {
        result.note = unreadableNote;
        return result;
    }
    estimateTempo (envelope, envelopeRate, result.bpm, result.bpmConfidence, result.bpmAlternate);
    detectKey (path, formats, result.key, result.keyConfidence);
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
