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
// reader's length is the audio that really decodes: a FLAC header's length is read back at the end,
// an Ogg stream's granules are checked against its packets (and put right where they lie), an MS
// ADPCM file's last partial block is kept, and a length that is unknown or more than the file's
// bytes can hold is counted by decoding. Reads at any position give the samples that reading in
// order gives. Null for other files.
std::unique_ptr<juce::AudioFormatReader> openSndfileReader (const juce::File& file, SndfileOpening& outcome);
} // namespace vesk
