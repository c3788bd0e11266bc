/*
 * Builds synthetic audio for the analysis tests. A Signal gives one sample for a frame and
 * channel. writeWav renders a Signal to a 16-bit WAV file in fixed blocks. The click, chord and
 * melody generators precompute their constants and return lambdas that depend only on the frame
 * index. basicFormats hands out one format manager shared by every caller.
 */
#include "AnalysisFixtures.h"

#include <cmath>

namespace vesk::test
{
juce::String writeWav (const juce::File& file, double sampleRate, int channels, juce::int64 frames,
                       const Signal& signal)
{
    // A JUCE FileOutputStream appends to an existing file, so the old file is removed first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, (unsigned int) channels, 16, {}, 0));
    constexpr int block = 8192;
    juce::AudioBuffer<float> buffer (channels, block);
    for (juce::int64 start = 0; start < frames; start += block)
    {
        // The last block may be short. For 10000 frames the blocks are 8192 and then 1808.
        const auto count = (int) std::min<juce::int64> (block, frames - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < count; ++i)
                buffer.setSample (c, i, signal (start + i, c));
        writer->writeFromAudioSampleBuffer (buffer, 0, count);
    }
    return file.getFullPathName();
}

Signal clickTrack (double sampleRate, double bpm)
{
    // Frames per beat. At 44100 Hz and 131 bpm this is about 20198.5.
    const auto period = sampleRate * 60.0 / bpm;
    return [=] (juce::int64 frame, int)
    {
        const auto beat = std::floor ((double) frame / period);
        // Rounding the beat time up puts each burst at the first whole frame on or after the beat.
        // Frames before that give a negative value and stay silent, and each burst lasts at most
        // 30 ms.
        const auto since = ((double) frame - std::ceil (beat * period)) / sampleRate;
        if (since < 0.0 || since > 0.03)
            return 0.0f;
        return (float) (0.8 * std::exp (-since * 200.0)
                        * std::sin (2.0 * juce::MathConstants<double>::pi * 1500.0 * since));
    };
}

double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

Signal chord (double sampleRate, const std::vector<int>& midiNotes)
{
    std::vector<double> steps;
    for (auto note : midiNotes)
        steps.push_back (2.0 * juce::MathConstants<double>::pi * midiToHz (note) / sampleRate);
    return [=] (juce::int64 frame, int)
    {
        double sum = 0.0;
        for (auto step : steps)
            sum += std::sin (step * (double) frame);
        // Dividing by the note count keeps the peak at or below 0.6 however many notes sound.
        return (float) (0.6 * sum / (double) steps.size());
    };
}

Signal melody (double sampleRate, const std::vector<int>& midiNotes, double secondsEach)
{
    const auto framesEach = (juce::int64) (sampleRate * secondsEach);
    const auto fade = sampleRate * 0.01;
    return [=] (juce::int64 frame, int)
    {
        // framesEach is truncated to whole frames. Past the last note every frame is silent.
        const auto index = (size_t) (frame / framesEach);
        if (index >= midiNotes.size())
            return 0.0f;
        const auto within = (double) (frame % framesEach);
        // Ramps in and out over 10 ms at each note's edges and is flat at 1.0 between them.
        const auto envelope = std::min ({1.0, within / fade, ((double) framesEach - within) / fade});
        const auto step = 2.0 * juce::MathConstants<double>::pi * midiToHz (midiNotes[index]) / sampleRate;
        return (float) (0.6 * envelope * std::sin (step * within));
    };
}

juce::AudioFormatManager& basicFormats()
{
    static juce::AudioFormatManager formats;
    // Registers the formats only on the first call.
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();
    return formats;
}
} // namespace vesk::test
