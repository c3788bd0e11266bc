#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace vesk
{
// An open audio file whose header has been checked against the file: the frame count is limited
// to what the file holds, and the sample rate and channel count are plausible.
struct CheckedAudioFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    int channels = 0;
};

// Opens the file at an absolute path through the program's audio file opener. False when the path
// is not absolute or the opener refuses the file. A file of no frames opens (frames 0).
bool openAudioFile (const juce::String& path, juce::AudioFormatManager& formats, CheckedAudioFile& file);

// Reads count frames from frame start into the buffer's first count samples, every channel of the
// file; frames past the end read as 0 and samples that are not finite become 0.
void readFrames (CheckedAudioFile& file, juce::AudioBuffer<float>& buffer, juce::int64 start, int count);

// Mixes the buffer's first count samples to mono: the mean of the channels (the sum for fewer
// than two channels).
void mixToMono (const juce::AudioBuffer<float>& buffer, int count, float* mono);
} // namespace vesk
