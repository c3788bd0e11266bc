#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace vesk
{
// Wraps a reader of a compressed file so that reading it backwards (or out of order) decodes each
// block of blockFrames once, forwards: a planar read that does not start where the decoder is
// decodes the whole block it falls in and keeps it, and the reads after it that fall there are
// copied from it. Reads in order go straight to the decoder. At most two blocks are kept, and none
// once reads in order have gone two blocks on. The samples are those the wrapped reader gives,
// which must not depend on the order of reads.
std::unique_ptr<juce::AudioFormatReader> cacheBlocksReadBackwards (std::unique_ptr<juce::AudioFormatReader> reader,
                                                                   juce::int64 blockFrames);
} // namespace vesk
