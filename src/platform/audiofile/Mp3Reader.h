#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace vesk
{
// Opens an MPEG audio file through libmpg123. Every frame is parsed once on opening, so the length
// is the stream's own (a concatenation of files or a cut file is read as far as it decodes); the
// encoder's delay and padding are trimmed when the file's LAME tag gives sane ones, the padding
// only when the stream still ends where the encoder ended it. Reads at any position give the
// samples that reading in order gives. Null when no frame decodes.
std::unique_ptr<juce::AudioFormatReader> openMp3Reader (const juce::File& file);
} // namespace vesk
