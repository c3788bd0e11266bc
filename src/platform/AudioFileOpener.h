#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace vesk
{
// What a file's header may claim and still be opened.
constexpr unsigned int highestChannelCount = 64;
constexpr double lowestSampleRate = 1.0;
constexpr double highestSampleRate = 1.0e6;

// Registers the formats every reader of the program decodes: WAV, AIFF, FLAC, Ogg Vorbis and MP3.
void registerAudioFormats (juce::AudioFormatManager& formats);

// The one way the program opens an audio file. The file must be a regular file that one of the
// formats decodes, with 1 to 64 channels, a sample rate of 1 Hz to 1 MHz and a length that is not
// negative; the reader's lengthInSamples is cut to the frames the file's bytes really hold (for
// FLAC and MP3, a length beyond what the bytes plausibly hold is counted by decoding, and a file
// of which nothing decodes is refused). Otherwise null, with the error "cannot read " + the file name. Never throws.
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, juce::AudioFormatManager& formats,
                                                          juce::String& error);

// The same for playback straight from memory: a WAV or AIFF file mapped whole, its length cut to
// the frames the mapping holds. Null (with the error) for other formats and unreadable files.
std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapAudioReader (const juce::File& file, juce::String& error);

// Checks a reader's header against the size of its file and cuts its length to what that many
// bytes can hold; false when the header cannot be real.
bool checkAudioHeader (juce::AudioFormatReader& reader, juce::int64 fileBytes);
} // namespace vesk
