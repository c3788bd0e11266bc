/*
 * Splits a source file into fixed-size chunks at the stream's rate, each held behind an atomic
 * pointer, so the audio thread can copy loaded chunks without a lock while the disk reader and
 * renders load or unlink them. A load checks the slot, then checks again under loadLock. It makes
 * the chunk in a buffer from the owner's pool, read straight from the file or converted by the
 * stream's single RateConverter, and publishes it only once it is filled. Bytes loaded and freed
 * are reported to the owner.
 */
#include "audio/SourceStream.h"

#include "audio/AudioFileManager.h"
#include "audio/DiskReader.h"
#include "audio/RateConverter.h"

#include <cstring>
#include <numeric>

namespace vesk
{
namespace
{
// Chunk starts fall on a source sample when the rate ratio's denominator is at most this.
constexpr juce::int64 longestAlignedChunk = 1 << 18;
// Slots for far longer sources than any real file; beyond them a stream is silent.
constexpr juce::int64 maxChunks = 1 << 22;
// Stream frames converted before a chunk and source frames after it, so that the converter's
// filter is settled over the whole chunk: the best quality's reaches under 1000 frames either side,
// the live one's under 150.
constexpr juce::int64 settleFrames = 2048, liveSettleFrames = 512;
} // namespace

StreamChunk::StreamChunk (ChunkBuffer buffer, int numChannels, int numFrames)
    : samples (std::move (buffer)), channels (numChannels), frames (numFrames)
{
}

SourceStream::SourceStream (DiskReader& o, std::shared_ptr<const AudioFileReader> f, double r, Use u)
    : owner (o), file (std::move (f)), rate (r), use (u)
{
    const auto framesPerChunk = use == Use::live ? liveChunkFrames : renderChunkFrames;
    channels = juce::jlimit (1, 2, file->getNumChannels());
    const double fileRate = file->getSampleRate();
    // Rates equal to within one part in a billion, or a rate of zero or less, read the file
    // directly.
    resampled = fileRate > 0 && rate > 0 && std::abs (fileRate / rate - 1.0) > 1.0e-9;
    chunkFrames = framesPerChunk;
    length = file->getLengthInSamples();
    if (resampled)
    {
        sourceRate = juce::jmax<juce::int64> (1, std::llround (fileRate));
        streamRate = juce::jmax<juce::int64> (1, std::llround (rate));
        // q is the number of stream frames after which source and stream samples line up again, so
        // rounding chunkFrames down to a multiple of q puts each chunk start on a source sample.
        // For 44100 into 48000, gcd 300 gives q = 160, and a render chunk of 65536 becomes 409 *
        // 160 = 65440 frames.
        const auto q = streamRate / std::gcd (sourceRate, streamRate);
        aligned = q <= longestAlignedChunk;
        if (aligned)
            chunkFrames = q * juce::jmax<juce::int64> (1, framesPerChunk / q);
        length = (juce::int64) std::ceil ((double) length * (double) streamRate / (double) sourceRate);
    }
    // Length is capped at maxChunks slots; frames past the cap are never made and read as silence.
    length = juce::jlimit<juce::int64> (0, maxChunks * chunkFrames, length);
    numChunks = (length + chunkFrames - 1) / chunkFrames;
    chunks.reset (new std::atomic<StreamChunk*>[(size_t) numChunks]);
    for (juce::int64 k = 0; k < numChunks; ++k)
        chunks[(size_t) k].store (nullptr);
}

SourceStream::~SourceStream()
{
    for (juce::int64 k = 0; k < numChunks; ++k)
        if (std::unique_ptr<StreamChunk> chunk (chunks[(size_t) k].exchange (nullptr)); chunk != nullptr)
        {
            owner.noteFreed (chunk->bytes());
            owner.recycle (std::move (chunk));
        }
}

void SourceStream::readLoaded (float* const* dest, juce::int64 start, int num)
{
    read (dest, start, num, false);
}

void SourceStream::readBlocking (float* const* dest, juce::int64 start, int num)
{
    read (dest, start, num, true);
}

void SourceStream::read (float* const* dest, juce::int64 start, int num, bool blocking)
{
    // Zeroing first is what leaves frames outside the stream, and frames in unloaded chunks,
    // silent.
    for (int c = 0; c < channels; ++c)
        std::memset (dest[c], 0, sizeof (float) * (size_t) juce::jmax (0, num));
    // The range is clipped to the stream: for start = -10 and num = 100, the copy begins at frame
    // 0 and lands at dest offset 10.
    const auto first = juce::jmax<juce::int64> (start, 0);
    const auto last = juce::jmin<juce::int64> (start + num, length);
    if (last <= first)
        return;

    int slot = owner.enterRead (blocking);
    // A negative slot means no read can be made now, so every frame of the clipped range counts as
    // a miss.
    if (slot < 0)
    {
        misses += last - first;
        owner.countMisses (last - first);
        return;
    }
    const auto now = owner.now();
    for (auto pos = first; pos < last;)
    {
        const auto k = pos / chunkFrames;
        const auto end = juce::jmin (last, (k + 1) * chunkFrames);
        auto* chunk = chunks[(size_t) k].load();
        // A render loads what is missing; another render may drop it again before it is read.
        for (int tries = 0; chunk == nullptr && blocking && tries < 4; ++tries)
        {
            // The slot is released around load and taken again before the chunk pointer is read
            // once more; after four tries, the frames count as missed.
            owner.exitRead (slot);
            load (k);
            slot = owner.enterRead (true);
            chunk = chunks[(size_t) k].load();
        }
        if (chunk != nullptr)
        {
            const auto offset = (size_t) (pos - k * chunkFrames);
            for (int c = 0; c < channels; ++c)
                std::memcpy (dest[c] + (pos - start), chunk->channel (c) + offset,
                             sizeof (float) * (size_t) (end - pos));
            // The clock is written only when it has moved, so a chunk read every block is not
            // stored to each time.
            if (chunk->lastUsed.load (std::memory_order_relaxed) != now)
                chunk->lastUsed.store (now, std::memory_order_relaxed);
        }
        else
        {
            misses += end - pos;
            owner.countMisses (end - pos);
        }
        pos = end;
    }
    owner.exitRead (slot);
}

bool SourceStream::isLoaded (juce::int64 chunk) const
{
    return chunk >= 0 && chunk < numChunks && chunks[(size_t) chunk].load() != nullptr;
}

void SourceStream::touch (juce::int64 chunk, juce::uint32 now)
{
    // Only the disk reader, which is the one that drops chunks, calls this: the chunk stays.
    if (auto* c = chunk >= 0 && chunk < numChunks ? chunks[(size_t) chunk].load() : nullptr)
        c->lastUsed.store (now, std::memory_order_relaxed);
}

juce::uint32 SourceStream::lastUsed (juce::int64 chunk) const
{
    auto* c = chunk >= 0 && chunk < numChunks ? chunks[(size_t) chunk].load() : nullptr;
    return c != nullptr ? c->lastUsed.load (std::memory_order_relaxed) : 0;
}

std::unique_ptr<StreamChunk> SourceStream::unlink (juce::int64 chunk)
{
    if (chunk < 0 || chunk >= numChunks)
        return nullptr;
    std::unique_ptr<StreamChunk> taken (chunks[(size_t) chunk].exchange (nullptr));
    if (taken != nullptr)
        owner.noteFreed (taken->bytes());
    return taken;
}

bool SourceStream::load (juce::int64 chunk)
{
    if (chunk < 0 || chunk >= numChunks)
        return false;
    // This is the fast path without the lock. The second check under the lock keeps two threads
    // from making the same chunk, and the lock also guards the converter and its input and output
    // buffers.
    if (chunks[(size_t) chunk].load() != nullptr)
        return true;
    {
        const std::lock_guard<std::mutex> lock (loadLock);
        if (chunks[(size_t) chunk].load() == nullptr)
        {
            auto made = produce (chunk);
            made->lastUsed = owner.now();
            owner.noteLoaded (made->bytes());
            // The chunk is stored only after it is filled and stamped, so readers never see a
            // partly made chunk.
            chunks[(size_t) chunk].store (made.release());
        }
    }
    owner.trim();
    return true;
}

std::unique_ptr<StreamChunk> SourceStream::produce (juce::int64 chunk)
{
    // Every thread makes the same chunk: the render threads flush denormals, so all loads do.
    const juce::ScopedNoDenormals noDenormals;
    // The last chunk holds what is left: a length of 48000 with chunkFrames 65440 gives chunk 0 a
    // size of 48000 frames.
    const auto frames = (int) juce::jmin (chunkFrames, length - chunk * chunkFrames);
    auto made =
        std::make_unique<StreamChunk> (owner.takeBuffer ((size_t) channels * (size_t) frames), channels, frames);
    if (! resampled)
    {
        float* dest[2] = {made->channel (0), made->channel (channels - 1)};
        file->read (dest, channels, chunk * chunkFrames, frames);
    }
    else
    {
        convert (chunk, *made);
    }
    return made;
}

// Converts the source around the chunk from its start on. Aligned chunks start on a source sample,
// so every chunk lands exactly where the one before it ended.
void SourceStream::convert (juce::int64 chunk, StreamChunk& into)
{
    // q and p are the stream and source steps of the reduced ratio: 160 and 147 for 44100 into
    // 48000.
    const auto g = std::gcd (sourceRate, streamRate);
    const auto q = streamRate / g, p = sourceRate / g;
    const auto settleAround = use == Use::live ? liveSettleFrames : settleFrames;
    // When aligned, the settle lead is rounded up to a multiple of q, so streamStart stays a
    // multiple of q and sourceStart is exact. Live at 44100 into 48000 gives a settle of 640, and
    // chunk 1 (16320 frames) starts converting at stream frame 15680, which is source frame 98 *
    // 147 = 14406.
    const auto settle = aligned ? (settleAround + q - 1) / q * q : settleAround;
    const auto streamStart = chunk * chunkFrames - settle;
    const auto sourceStart =
        aligned ? streamStart / q * p : std::llround ((double) streamStart * (double) sourceRate / (double) streamRate);
    const auto ratio = (double) sourceRate / (double) streamRate;
    // This covers the source frames for the lead and the chunk, plus settleAround more after them:
    // (640 + 16320) * 147 / 160 + 512 = 16094 in that example.
    const auto inFrames = (juce::int64) std::ceil ((double) (settle + into.frames) * ratio) + settleAround;
    const auto outCapacity = (juce::int64) std::ceil ((double) inFrames / ratio) + 4096;

    if (converter == nullptr)
        converter = std::make_unique<RateConverter> ((double) sourceRate, (double) streamRate, channels,
                                                     use == Use::live ? RateConverter::Quality::live
                                                                      : RateConverter::Quality::best);
    // The converter is cleared for each chunk, so no converter state carries from one chunk into
    // the next, and chunks can be made in any order.
    converter->clear();
    input.resize ((size_t) (inFrames * channels));
    output.resize ((size_t) (outCapacity * channels));
    float* in[2] = {input.data(), input.data() + (channels - 1) * inFrames};
    float* out[2] = {output.data(), output.data() + (channels - 1) * outCapacity};
    file->read (in, channels, sourceStart, (int) inFrames);
    auto made = converter->process (in, (size_t) inFrames, out, (size_t) outCapacity);
    float* rest[2] = {out[0] + made, out[1] + made};
    made += converter->flush (rest, (size_t) outCapacity - made);

    // The first settle output frames are the lead and are skipped; if fewer than a chunk's worth
    // remain, the rest of the chunk is zeroed.
    const auto available = juce::jlimit<juce::int64> (0, into.frames, (juce::int64) made - settle);
    for (int c = 0; c < channels; ++c)
    {
        std::memcpy (into.channel (c), out[c] + settle, sizeof (float) * (size_t) available);
        std::memset (into.channel (c) + available, 0, sizeof (float) * (size_t) (into.frames - available));
    }
}
} // namespace vesk
