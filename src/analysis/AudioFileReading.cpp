#include "analysis/AudioFileReading.h"

#include "platform/Folders.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
namespace
{
// Compressed formats can pack long silences very tightly; this many frames per byte is beyond
// any real file.
constexpr juce::int64 compressedFramesPerByte = 16384;

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}

void clearNonFinite (float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}
} // namespace

juce::int64 framesTheFileCanHold (juce::int64 fileBytes, const juce::AudioFormatReader& reader)
{
    const auto bytes = std::max<juce::int64> (0, fileBytes);
    if (! isUncompressed (reader))
        return bytes > std::numeric_limits<juce::int64>::max() / compressedFramesPerByte
                   ? std::numeric_limits<juce::int64>::max()
                   : bytes * compressedFramesPerByte;
    const auto bytesPerSample = std::max<juce::int64> (1, (juce::int64) reader.bitsPerSample / 8);
    const auto bytesPerFrame = bytesPerSample * std::max<juce::int64> (1, (juce::int64) reader.numChannels);
    return bytes / bytesPerFrame;
}

bool openAudioFile (const juce::String& path, juce::AudioFormatManager& formats, CheckedAudioFile& file)
{
    file = {};
    // Only regular files: a pipe or a device could block the reader for ever.
    const auto location = absolutePathFromOutside (path);
    if (! location || ! isExistingRegularFile (path))
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (*location));
    if (reader == nullptr)
        return false;
    const auto rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < lowestSampleRate || rate > highestSampleRate)
        return false;
    file.sampleRate = rate;
    file.channels = (int) std::min<unsigned int> (reader->numChannels, (unsigned int) std::numeric_limits<int>::max());
    file.frames =
        std::clamp<juce::int64> (reader->lengthInSamples, 0, framesTheFileCanHold (location->getSize(), *reader));
    file.reader = std::move (reader);
    return true;
}

void readFrames (CheckedAudioFile& file, juce::AudioBuffer<float>& buffer, juce::int64 start, int count)
{
    count = std::clamp (count, 0, buffer.getNumSamples());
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
