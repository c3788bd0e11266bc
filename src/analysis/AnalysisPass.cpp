#include "analysis/AnalysisPass.h"

#include "analysis/ArrangementSections.h"
#include "platform/ParallelParts.h"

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
// Onset frames measured together once this many are ready; chroma windows once they hold this
// many samples.
constexpr int fluxBatch = 2048;
constexpr int chromaBatchSamples = 1 << 20;
// Mono history dropped once this much of it lies behind every consumer.
constexpr size_t historyToDrop = 1 << 18;

using Window = juce::dsp::WindowingFunction<float>;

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

// A windowed magnitude spectrum of one size; each thread that measures has its own.
struct WindowedSpectrum
{
    explicit WindowedSpectrum (int order)
        : spectrum (order), size (spectrum.getSize()), window ((size_t) size, Window::hann, true),
          block ((size_t) size), bins ((size_t) size / 2 + 1)
    {
    }

    // The magnitudes of the window of samples, in bins.
    const std::vector<float>& of (const float* samples)
    {
        std::copy (samples, samples + size, block.begin());
        window.multiplyWithWindowingTable (block.data(), (size_t) size);
        spectrum.magnitudes (block.data(), bins.data());
        return bins;
    }

    RealSpectrum spectrum;
    int size;
    Window window;
    std::vector<float> block, bins;
};

// Spectral flux of 1024-frame frames every 256 frames, each against the one before (the first
// against silence). Runs of frames are measured side by side, each starting from the spectrum of
// the frame before it, so the values are those of one frame after another.
class FluxMeter
{
public:
    // The flux of count frames, one every hop from frame first of the history, in order.
    void measure (const MonoHistory& mono, juce::int64 first, int count)
    {
        const auto runs = partsFor (count, framesPerRun);
        while ((int) parts.size() < runs)
            parts.push_back (std::make_unique<WindowedSpectrum> (onsetOrder));
        const auto at = flux.size();
        flux.resize (at + (size_t) count);
        std::vector<float> lastPrevious; // of the last run's last frame
        runInParts (runs,
                    [&] (int run)
                    {
                        const auto begin = count * run / runs, end = count * (run + 1) / runs;
                        auto& part = *parts[(size_t) run];
                        std::vector<float> previous (carried);
                        if (run > 0)
                        {
                            const auto& bins = part.of (mono.at (first + (juce::int64) (begin - 1) * onsetHopSize));
                            std::copy (bins.begin(), bins.begin() + onsetBins, previous.begin());
                        }
                        for (auto frame = begin; frame < end; ++frame)
                        {
                            const auto& bins = part.of (mono.at (first + (juce::int64) frame * onsetHopSize));
                            float sum = 0.0f;
                            for (int bin = 0; bin < onsetBins; ++bin)
                            {
                                sum += std::max (0.0f, bins[(size_t) bin] - previous[(size_t) bin]);
                                previous[(size_t) bin] = bins[(size_t) bin];
                            }
                            flux[at + (size_t) frame] = sum;
                        }
                        if (run == runs - 1)
                            lastPrevious = std::move (previous);
                    });
        carried = std::move (lastPrevious);
    }

    std::vector<float> flux;

private:
    static constexpr int framesPerRun = 256;
    std::vector<std::unique_ptr<WindowedSpectrum>> parts;
    std::vector<float> carried = std::vector<float> ((size_t) onsetBins, 0.0f); // of the last frame measured
};

// Energy per pitch class over half-overlapping windows long enough to resolve semitones. The
// windows' spectra are taken side by side; their energy is summed in window order.
class ChromaMeter
{
public:
    explicit ChromaMeter (double sampleRate) : order (keyTransformOrder (sampleRate)), size (1 << order)
    {
        classes.assign ((size_t) size / 2, -1);
        for (int i = 1; i < size / 2; ++i)
        {
            const auto frequency = i * sampleRate / size;
            if (frequency >= chromaLowestHz && frequency <= chromaHighestHz)
                classes[(size_t) i] = pitchClassOf (frequency);
        }
    }

    int getSize() const { return size; }

    // The count windows that start every hop from frame first of the history.
    void measure (const MonoHistory& mono, juce::int64 first, int count)
    {
        const auto runs = partsFor (count, 1);
        while ((int) parts.size() < runs)
            parts.push_back (std::make_unique<WindowedSpectrum> (order));
        if ((int) spectra.size() < count)
            spectra.resize ((size_t) count);
        runInParts (runs,
                    [&] (int run)
                    {
                        for (auto window = count * run / runs; window < count * (run + 1) / runs; ++window)
                            spectra[(size_t) window] =
                                parts[(size_t) run]->of (mono.at (first + (juce::int64) window * getHop()));
                    });
        // Energy rather than magnitude keeps a note's window leakage out of the neighbouring classes.
        for (int window = 0; window < count; ++window)
        {
            const auto& bins = spectra[(size_t) window];
            for (size_t i = 1; i < classes.size(); ++i)
                if (classes[i] >= 0)
                    chroma[(size_t) classes[i]] += (double) bins[i] * (double) bins[i];
        }
    }

    int getHop() const { return size / 2; }

    Chroma chroma{};

private:
    int order, size;
    std::vector<int> classes;
    std::vector<std::unique_ptr<WindowedSpectrum>> parts;
    std::vector<std::vector<float>> spectra; // of the windows being measured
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
    const juce::int64 chromaHop = chroma != nullptr ? chroma->getHop() : 0;
    const juce::int64 chromaSize = chroma != nullptr ? chroma->getSize() : 0;
    const int chromaBatch = chroma != nullptr ? std::max (1, chromaBatchSamples / chroma->getSize()) : 1;
    MonoHistory mono;
    // Room for everything the history can hold, so that it never moves to fresh memory.
    mono.samples.reserve (historyToDrop + (size_t) readFramesAtOnce
                          + (size_t) (fluxBatch * onsetHopSize + onsetFrameSize)
                          + (size_t) (chromaBatch * chromaHop + 2 * chromaSize));
    mono.first = -chromaHop;
    mono.samples.assign ((size_t) chromaHop, 0.0f);
    juce::int64 nextFlux = 0, nextChroma = -chromaHop;

    // How many steps from next to last, both included; 0 when last comes before next.
    const auto stepsTo = [] (juce::int64 next, juce::int64 last, juce::int64 step)
    { return last >= next ? (int) ((last - next) / step + 1) : 0; };

    // Frames and windows wait until enough are ready to share among threads, or the file ends.
    auto measureReady = [&] (bool atEnd)
    {
        if (flux != nullptr)
        {
            const auto last = std::min (file.frames - onsetFrameSize - 1, mono.end() - onsetFrameSize);
            if (const auto ready = stepsTo (nextFlux, last, onsetHopSize); ready >= (atEnd ? 1 : fluxBatch))
            {
                flux->measure (mono, nextFlux, ready);
                nextFlux += (juce::int64) ready * onsetHopSize;
            }
        }
        if (chroma != nullptr)
        {
            const auto last = atEnd ? file.frames - 1 : std::min (file.frames - 1, mono.end() - chromaSize);
            if (const auto ready = stepsTo (nextChroma, last, chromaHop); ready >= (atEnd ? 1 : chromaBatch))
            {
                // The last windows reach past the file: silence there.
                const auto needed = nextChroma + (ready - 1) * chromaHop + chromaSize;
                if (needed > mono.end())
                    mono.samples.resize (mono.samples.size() + (size_t) (needed - mono.end()), 0.0f);
                chroma->measure (mono, nextChroma, ready);
                nextChroma += (juce::int64) ready * chromaHop;
            }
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
