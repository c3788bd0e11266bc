/*
 * Wraps a libsoxr resampler for one or two planar float channels. The constructor builds it,
 * process feeds input in pieces and collects output, flush drains what the converter still holds
 * at the end of input, and clear resets it for a new run. A failed create leaves the converter
 * null, and every call then returns 0 or does nothing.
 */
#include "audio/RateConverter.h"

#include <soxr.h>

namespace vesk
{
RateConverter::RateConverter (double inRate, double outRate, int numChannels, Quality q)
    : channels (juce::jlimit (1, 2, numChannels))
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // 28-bit or 20-bit precision.
    const auto quality = soxr_quality_spec (q == Quality::best ? SOXR_VHQ : SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    // The channel count was clamped to 1..2 above, matching the two-slot pointer arrays that
    // process and flush hand to soxr.
    converter = soxr_create (inRate, outRate, (unsigned) channels, &error, &io, &quality, nullptr);
    if (error != nullptr)
        converter = nullptr;
}

RateConverter::~RateConverter()
{
    if (converter != nullptr)
        soxr_delete (converter);
}

size_t RateConverter::process (const float* const* in, size_t inFrames, float* const* out, size_t outCapacity)
{
    if (converter == nullptr)
        return 0;
    // Fed in small pieces: the converter is many times slower on one long run of input.
    constexpr size_t piece = 8192;
    size_t used = 0, written = 0;
    const float* inputs[2] = {};
    float* outputs[2] = {};
    while (used < inFrames && written < outCapacity)
    {
        for (int c = 0; c < channels; ++c)
        {
            inputs[c] = in[c] + used;
            outputs[c] = out[c] + written;
        }
        size_t inDone = 0, outDone = 0;
        if (soxr_process (converter, inputs, std::min (piece, inFrames - used), &inDone, outputs, outCapacity - written,
                          &outDone)
            != nullptr)
            break;
        used += inDone;
        written += outDone;
        // No input taken and no output made means no progress, for example when the output room is
        // already full, so the loop stops rather than spinning.
        if (inDone == 0 && outDone == 0)
            break;
    }
    return written;
}

size_t RateConverter::flush (float* const* out, size_t outCapacity)
{
    if (converter == nullptr)
        return 0;
    size_t written = 0;
    float* outputs[2] = {};
    while (written < outCapacity)
    {
        for (int c = 0; c < channels; ++c)
            outputs[c] = out[c] + written;
        size_t outDone = 0;
        // Null input tells soxr that the input has ended; looping until it yields nothing gets the
        // delayed tail out, in parts of at most the remaining capacity.
        if (soxr_process (converter, nullptr, 0, nullptr, outputs, outCapacity - written, &outDone) != nullptr
            || outDone == 0)
            break;
        written += outDone;
    }
    return written;
}

void RateConverter::clear()
{
    if (converter != nullptr)
        soxr_clear (converter);
}
} // namespace vesk
