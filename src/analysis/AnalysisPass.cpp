#include "analysis/AnalysisPass.h"

#include "analysis/ArrangementSections.h"

#include <algorithm>
#include <cmath>
#include <juce_dsp/juce_dsp.h>

namespace vesk
{
namespace
{
constexpr int onsetOrder = 10;
constexpr int onsetBins = onsetFrameSize / 2;
// Frames read at a time when no half-second levels are wanted.
constexpr int plainReadFrames = 1 << 16;
// Mono history dropped once this much of it lies behind every consumer.
constexpr size_t historyToDrop = 1 << 18;

using Window = juce::dsp::WindowingFunction<float>;

// Spectral flux of 1024-frame frames every 256 frames, each against the one before (the first
// against silence).
class FluxMeter
{
public:
    FluxMeter() : spectrum (onsetOrder), window ((size_t) onsetFrameSize, Window::hann, true) {}

    // The flux of the frame of mono samples starting at frame.
    void measure (const float* frame)
    {
        std::copy (frame, frame + onsetFrameSize, block.begin());
        window.multiplyWithWindowingTable (block.data(), (size_t) onsetFrameSize);
        spectrum.magnitudes (block.data(), bins.data());
        float sum = 0.0f;
        for (int bin = 0; bin < onsetBins; ++bin)
        {
            sum += std::max (0.0f, bins[(size_t) bin] - previous[(size_t) bin]);
            previous[(size_t) bin] = bins[(size_t) bin];
        }
        flux.push_back (sum);
    }

    std::vector<float> flux;

private:
    RealSpectrum spectrum;
    Window window;
    std::vector<float> block = std::vector<float> ((size_t) onsetFrameSize);
    std::vector<float> bins = std::vector<float> ((size_t) onsetBins + 1);
    std::vector<float> previous = std::vector<float> ((size_t) onsetBins, 0.0f);
};

// Energy per pitch class over half-overlapping windows long enough to resolve semitones.
class ChromaMeter
{
public:
    explicit ChromaMeter (double sampleRate)
        : spectrum (keyTransformOrder (sampleRate)), size (spectrum.getSize()),
          window ((size_t) size, Window::hann, true)
    {
        classes.assign ((size_t) size / 2, -1);
        for (int i = 1; i < size / 2; ++i)
        {
            const auto frequency = i * sampleRate / size;
            if (frequency >= chromaLowestHz && frequency <= chromaHighestHz)
                classes[(size_t) i] = pitchClassOf (frequency);
        }
        block.resize ((size_t) size);
        bins.resize ((size_t) size / 2 + 1);
    }

    int getSize() const { return size; }

    void measure (const float* samples)
    {
        std::copy (samples, samples + size, block.begin());
        window.multiplyWithWindowingTable (block.data(), (size_t) size);
        spectrum.magnitudes (block.data(), bins.data());
        // Energy rather than magnitude keeps a note's window leakage out of the neighbouring classes.
        for (size_t i = 1; i < classes.size(); ++i)
            if (classes[i] >= 0)
                chroma[(size_t) classes[i]] += (double) bins[i] * (double) bins[i];
    }

    Chroma chroma{};

private:
    RealSpectrum spectrum;
    int size;
    Window window;
    std::vector<int> classes;
    std::vector<float> block, bins;
};

double windowRms (const juce::AudioBuffer<float>& buffer, int frames)
{
    double sum = 0.0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        for (int i = 0; i < frames; ++i)
            sum += (double) samples[i] * (double) samples[i];
    }
    return std::sqrt (sum / ((double) frames * std::max (1, buffer.getNumChannels())));
}

// The mono mix of the file as it streams past, from a first frame (before 0: silence) on.
struct MonoHistory
{
    std::vector<float> samples;
    juce::int64 first = 0; // frame of samples[0]

    juce::int64 end() const { return first + (juce::int64) samples.size(); }
    const float* at (juce::int64 frame) const { return samples.data() + (frame - first); }
    void dropBefore (juce::int64 frame)
    {
        const auto count = (size_t) std::clamp<juce::int64> (frame - first, 0, (juce::int64) samples.size());
        if (count < historyToDrop)
            return;
        samples.erase (samples.begin(), samples.begin() + (long) count);
        first += (juce::int64) count;
    }
};
} // namespace

AnalysisMeasures measureFile (CheckedAudioFile& file, const AnalysisPass& pass)
{
    AnalysisMeasures measures;
    std::unique_ptr<FluxMeter> flux;
    std::unique_ptr<ChromaMeter> chroma;
    if (pass.flux)
        flux = std::make_unique<FluxMeter>();
    if (pass.chroma)
        chroma = std::make_unique<ChromaMeter> (file.sampleRate);
    const auto levelFrames = pass.levels ? (int) (file.sampleRate * sectionWindowSeconds) : 0;
    const auto readFramesAtOnce = levelFrames > 0 ? levelFrames : plainReadFrames;

    // The chroma's windows start half a window before the file.
    const juce::int64 chromaHop = chroma != nullptr ? chroma->getSize() / 2 : 0;
    MonoHistory mono;
    // Room for everything the history can hold, so that it never moves to fresh memory.
    mono.samples.reserve (historyToDrop + (size_t) readFramesAtOnce
                          + (size_t) (chroma != nullptr ? 2 * chroma->getSize() : 0) + (size_t) onsetFrameSize);
    mono.first = -chromaHop;
    mono.samples.assign ((size_t) chromaHop, 0.0f);
    juce::int64 nextFlux = 0, nextChroma = -chromaHop;

    auto measureReady = [&] (bool atEnd)
    {
        if (flux != nullptr)
            for (; nextFlux + onsetFrameSize < file.frames && nextFlux + onsetFrameSize <= mono.end();
                 nextFlux += onsetHopSize)
                flux->measure (mono.at (nextFlux));
        if (chroma != nullptr)
            for (; nextChroma < file.frames && (atEnd || nextChroma + chroma->getSize() <= mono.end());
                 nextChroma += chromaHop)
            {
                if (nextChroma + chroma->getSize() > mono.end())
                    mono.samples.resize (mono.samples.size() + (size_t) (nextChroma + chroma->getSize() - mono.end()),
                                         0.0f);
                chroma->measure (mono.at (nextChroma));
            }
        mono.dropBefore (
            std::min (flux != nullptr ? nextFlux : mono.end(), chroma != nullptr ? nextChroma : mono.end()));
    };

    const bool wantsMono = flux != nullptr || chroma != nullptr;
    juce::AudioBuffer<float> buffer (file.channels, readFramesAtOnce);
    for (juce::int64 p = 0; p < file.frames; p += readFramesAtOnce)
    {
        const auto count = (int) std::min<juce::int64> (readFramesAtOnce, file.frames - p);
        if (! wantsMono && count < levelFrames)
            break; // a trailing part window counts for nothing
        readFrames (file, buffer, p, count);
        if (levelFrames > 0 && count == levelFrames)
            measures.rawLevels.push_back (windowRms (buffer, levelFrames));
        if (! wantsMono)
            continue;
        const auto at = mono.samples.size();
        mono.samples.resize (at + (size_t) count);
        mixToMono (buffer, count, mono.samples.data() + at);
        measureReady (false);
    }
    if (wantsMono)
        measureReady (true);

    if (flux != nullptr)
        measures.flux = std::move (flux->flux);
    if (chroma != nullptr)
        measures.chroma = chroma->chroma;
    return measures;
}
} // namespace vesk
