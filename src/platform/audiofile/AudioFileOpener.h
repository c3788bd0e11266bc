#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace vesk
{
// What a file's header may claim and still be opened.
constexpr unsigned int highestChannelCount = 64;
constexpr double lowestSampleRate = 1000.0;
constexpr double highestSampleRate = 768000.0;

// Registers the framework's formats, which the program writes with.
void registerAudioFormats (juce::AudioFormatManager& formats);

// The one way the program opens an audio file: WAV, W64, RF64, AIFF and AIFF-C in any of their
// encodings, FLAC and Ogg Vorbis or Opus through libsndfile, MP3 through libmpg123 (the formats
// passed in are not used). The file must be a regular file with 1 to 64 channels at 1 kHz to
// 768 kHz, and the reader's lengthInSamples is the audio that really decodes, more than none.
// Reads at any position give the same samples as reading in order. Otherwise null, with the error
// "cannot read " + the file name. Never throws.
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, juce::AudioFormatManager& formats,
                                                          juce::String& error);

// Checks a reader's header against the size of its file and cuts its length to what that many
// bytes can hold; false when the header cannot be real.
bool checkAudioHeader (juce::AudioFormatReader& reader, juce::int64 fileBytes);
} // namespace vesk
