#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace vesk
{
// The samples per frame that JUCE's MP3 reader takes every stream to have: its length and its
// seeking count in these.
constexpr int juceMp3FrameSamples = 1152;

// The samples per frame of an MPEG audio file, from its first frame header of this sample rate:
// 384 for layer I, 1152 for layer II and for layer III at 32 kHz and above, 576 for layer III
// below. 1152 when no such header is found near the start.
int mp3SamplesPerFrame (const juce::File& file, double sampleRate);

// A reader around JUCE's MP3 reader: it takes the decoder's frame count with the real frame size
// and reads the decoder only in order from its start, where its positions are right (its own
// seeking lands elsewhere, and in frames of 1152). Reading backwards decodes again from the start.
std::unique_ptr<juce::AudioFormatReader> withMp3FrameSize (std::unique_ptr<juce::AudioFormatReader> decoder,
                                                           int samplesPerFrame);
} // namespace vesk
