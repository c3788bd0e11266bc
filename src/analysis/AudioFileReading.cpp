/*
 * Opens audio files through the program's opener and reads them in blocks for analysis.
 * openAudioFile records the reader with its rate, length and channel count. readFrames fills a
 * buffer from a frame position, with frames past the end and non-finite samples set to zero.
 * mixToMono averages the channels.
 */
#include "analysis/AudioFileReading.h"

#include "platform/Folders.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
namespace
{
// NaN or infinite decoded samples would otherwise poison every later sum and spectrum.
void clearNonFinite (float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
} // namespace

bool openAudioFile (const juce::String& path, juce::AudioFormatManager& formats, CheckedAudioFile& file)
{
    // Reset first, so a failed open leaves no stale reader or sizes behind.
    file = {};
    const auto location = absolutePathFromOutside (path);
    if (! location)
        return false;
    juce::String error;
    auto reader = openAudioReader (*location, formats, error);
    if (reader == nullptr)
        return false;
    file.sampleRate = reader->sampleRate;
    file.frames = reader->lengthInSamples;
    file.channels = (int) reader->numChannels;
    file.reader = std::move (reader);
    return true;
}

void readFrames (CheckedAudioFile& file, juce::AudioBuffer<float>& buffer, juce::int64 start, int count)
{
    count = std::clamp (count, 0, buffer.getNumSamples());
    // Frames left in the file, at most count: with 100 frames left and count 256, 100 are read and
    // the other 156 stay cleared.
    const auto available = (int) std::clamp<juce::int64> (file.frames - start, 0, count);
    buffer.clear (0, count);
    if (available > 0 && file.reader != nullptr)
        file.reader->read (&buffer, 0, available, start, true, true);
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        clearNonFinite (buffer.getWritePointer (channel), available);
}

void mixToMono (const juce::AudioBuffer<float>& buffer, int count, float* mono)
{
    const auto channels = buffer.getNumChannels();
    std::fill (mono, mono + count, 0.0f);
    for (int channel = 0; channel < channels; ++channel)
        juce::FloatVectorOperations::add (mono, buffer.getReadPointer (channel), count);
    if (channels < 2)
        return;
    const auto divisor = (float) channels;
    for (int i = 0; i < count; ++i)
        mono[i] /= divisor;
}
} // namespace vesk
