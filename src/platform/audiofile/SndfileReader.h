#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace vesk
{
// What libsndfile made of a file.
enum class SndfileOpening
{
    opened,
    mpeg, // an MPEG stream, which the MP3 reader decodes
    refused
};

// Opens a WAV, W64, RF64, AIFF, AIFF-C, FLAC or Ogg (Vorbis, Opus) file through libsndfile. The
// reader's length is the audio that really decodes: for FLAC and Ogg, whose headers may claim any
// length, the end is read back and, when it is not there, the frames are counted by decoding. Reads
// at any position give the samples that reading in order gives. Null for other files.
std::unique_ptr<juce::AudioFormatReader> openSndfileReader (const juce::File& file, SndfileOpening& outcome);
} // namespace vesk
