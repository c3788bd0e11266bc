/*
 * Serves reads of a wrapped reader in order straight from its decoder, and serves reads that jump
 * elsewhere from whole decoded blocks of blockFrames frames. Only planar float reads go through
 * the blocks. decoderAt records where the last read from the wrapped reader ended, and a read that
 * starts there continues the decode instead of filling a block. Two block slots are shared and
 * reused least recently used first, stamped by a running clock. Reads outside the file or beyond
 * its channels are zero-filled here before any decoding.
 */
#include "platform/audiofile/BlockCachedReader.h"

#include "platform/audiofile/PlanarFloatReader.h"

#include <algorithm>
#include <array>

namespace vesk
{
namespace
{
class BlockCachedReader final : public juce::AudioFormatReader, public PlanarFloatReader
{
public:
    BlockCachedReader (std::unique_ptr<juce::AudioFormatReader> r, juce::int64 frames)
        : juce::AudioFormatReader (nullptr, r->getFormatName()), inner (std::move (r)), blockFrames (frames)
    {
        // Copies the wrapped reader's header so callers see the same format and length through
        // this wrapper.
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
        metadataValues = inner->metadataValues;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // Integer reads take no part in the blocks and leave decoderAt unchanged.
        return inner->readSamples (dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

    bool readPlanar (float* const* dest, int numDestChannels, juce::int64 start, int num) override
    {
        const auto channels = std::min (numDestChannels, (int) numChannels);
        // jlimit clamps 0 into [start, start + num], so first is the first frame at or after 0,
        // and last clamps the length the same way; for start -10, num 30 and a length of 15, first
        // is 0 and last is 15.
        const auto first = juce::jlimit<juce::int64> (start, start + num, 0);
        const auto last = juce::jlimit<juce::int64> (first, start + num, lengthInSamples);
        for (int c = 0; c < numDestChannels; ++c)
        {
            std::fill (dest[c], dest[c] + (first - start), 0.0f);
            std::fill (dest[c] + (last - start), dest[c] + num, 0.0f);
            // Destination channels the file lacks are silent over the span that is read too.
            if (c >= channels)
                std::fill (dest[c] + (first - start), dest[c] + (last - start), 0.0f);
        }
        bool ok = true;
        for (auto pos = first; pos < last;)
        {
            // Each piece stops at the next block boundary; with blockFrames 4 and pos 6, end is 8
            // unless last comes sooner.
            const auto end = std::min (last, (pos / blockFrames + 1) * blockFrames);
            ok = readInBlock (dest, channels, (int) (pos - start), pos, (int) (end - pos)) && ok;
            pos = end;
        }
        return ok;
    }

private:
    struct Block
    {
        // -1 marks an empty slot, which find never matches.
        juce::int64 index = -1;
        int channels = 0;
        // The clock value at last use; 0 for a slot never used, so decode fills such a slot first.
        juce::uint64 used = 0;
        juce::AudioBuffer<float> samples;
    };

    // Frames [from, from + num) of one block into dest from offset on.
    bool readInBlock (float* const* dest, int channels, int offset, juce::int64 from, int num)
    {
        const auto index = from / blockFrames;
        auto* block = find (index, channels);
        // A read that continues exactly where the decoder stopped goes straight on instead of
        // decoding a block.
        if (block == nullptr && from != decoderAt)
            block = decode (index, channels);
        // Reached on an in-order read, or when decoding the block failed and the frames are tried
        // straight from the decoder.
        if (block == nullptr)
            return readOnward (dest, channels, offset, from, num);
        block->used = ++clock;
        const auto within = (int) (from - index * blockFrames);
        for (int c = 0; c < channels; ++c)
            std::copy_n (block->samples.getReadPointer (c, within), num, dest[c] + offset);
        return true;
    }

    // Straight from the decoder, which is there already. Blocks left two behind are let go, so that
    // a reader read in order again holds no memory.
    bool readOnward (float* const* dest, int channels, int offset, juce::int64 from, int num)
    {
        // Frees blocks whose index is two or more below the current one; reading block 3, blocks 0
        // and 1 go and block 2 stays.
        for (auto& block : blocks)
            if (block.index >= 0 && block.index < from / blockFrames - 1)
                block = {};
        std::array<float*, 64> shifted{};
        for (int c = 0; c < channels; ++c)
            shifted[(size_t) c] = dest[c] + offset;
        decoderAt = from + num;
        return readPlanarFloats (*inner, shifted.data(), channels, from, num);
    }

    Block* find (juce::int64 index, int channels)
    {
        for (auto& block : blocks)
            if (block.index == index && block.channels >= channels)
                return &block;
        return nullptr;
    }

    // Decodes a whole block into the one used least recently; null when decoding failed.
    Block* decode (juce::int64 index, int channels)
    {
        auto& block = *std::min_element (blocks.begin(), blocks.end(),
                                         [] (const Block& a, const Block& b) { return a.used < b.used; });
        const auto from = index * blockFrames;
        // The last block of a file may hold fewer frames than blockFrames.
        const auto frames = (int) std::min (blockFrames, lengthInSamples - from);
        // Cleared before decoding, so a failed decode leaves the slot empty rather than labelled
        // with stale samples.
        block.index = -1;
        block.samples.setSize (channels, (int) blockFrames, false, false, true);
        decoderAt = from + frames;
        if (! readPlanarFloats (*inner, block.samples.getArrayOfWritePointers(), channels, from, frames))
            return nullptr;
        block.index = index;
        block.channels = channels;
        return &block;
    }

    std::unique_ptr<juce::AudioFormatReader> inner;
    juce::int64 blockFrames;
    juce::int64 decoderAt = 0; // where a read from the wrapped reader ended last
    std::array<Block, 2> blocks;
    juce::uint64 clock = 0;
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> cacheBlocksReadBackwards (std::unique_ptr<juce::AudioFormatReader> reader,
                                                                   juce::int64 blockFrames)
{
    // A null reader or a block size of zero or less is handed back unwrapped.
    if (reader == nullptr || blockFrames <= 0)
        return reader;
    return std::make_unique<BlockCachedReader> (std::move (reader), blockFrames);
}
} // namespace vesk
