#include "platform/FlacFrameCount.h"

#include <FLAC/stream_decoder.h>
#include <memory>

namespace vesk
{
namespace
{
struct DecoderDeleter
{
    void operator() (FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete (decoder); }
};

FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const[], void* count)
{
    *static_cast<juce::int64*> (count) += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// A damaged frame is skipped: the decoder finds the next one by itself.
void ignoreError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
} // namespace

std::optional<juce::int64> countFlacFrames (const juce::File& file)
{
    const std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return std::nullopt;
    juce::int64 count = 0;
    if (FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), countFrame, nullptr,
                                        ignoreError, &count)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return std::nullopt;
    // A fatal error ends the decoding early: what was decoded by then is the audio there.
    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());
    FLAC__stream_decoder_finish (decoder.get());
    return count;
}
} // namespace vesk
