#pragma once

#include <atomic>
#include <juce_core/juce_core.h>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk
{
class AudioFileReader;
class DiskReader;
class RateConverter;

// A chunk's samples: memory of the disk reader's pool, which outlives the chunk, or (owned) its own.
struct ChunkBufferFree
{
    bool owned = true;
    void operator() (float* samples) const
    {
        if (owned)
            delete[] samples;
    }
};
using ChunkBuffer = std::unique_ptr<float[], ChunkBufferFree>;

// A stretch of a source at a stream's rate, in memory the engine owns.
struct StreamChunk
{
    // Takes a buffer of at least numChannels * numFrames floats; the samples are not cleared.
    StreamChunk (ChunkBuffer buffer, int numChannels, int numFrames);
    const float* channel (int c) const { return samples.get() + (size_t) c * (size_t) frames; }
    float* channel (int c) { return samples.get() + (size_t) c * (size_t) frames; }
    size_t bytes() const { return (size_t) channels * (size_t) frames * sizeof (float); }

    ChunkBuffer samples; // planar
    int channels = 1, frames = 0;
    std::atomic<juce::uint32> lastUsed{0}; // the disk reader's clock at the last use
};

// A source file as a run of chunks at one rate (the graph's), converted band-limited when the file
// has another rate. Frame j of the stream is the source at time j / rate. Chunks are read from the
// file by the disk reader ahead of the playhead, or by renders when they reach them; the audio
// thread only copies loaded chunks. Made and destroyed off the audio thread.
class SourceStream
{
public:
    // Renders convert at the best quality in long chunks; live playback converts at a lower one in
    // shorter chunks, so that the audio at a seek is in memory sooner.
    enum class Use
    {
        render,
        live
    };
    // Frames a chunk holds at most.
    static constexpr juce::int64 renderChunkFrames = 1 << 16, liveChunkFrames = 1 << 14;

    SourceStream (DiskReader& owner, std::shared_ptr<const AudioFileReader> file, double rate, Use use = Use::render);
    ~SourceStream();

    const AudioFileReader& getFile() const { return *file; }
    double getRate() const { return rate; }
    int getNumChannels() const { return channels; }
    bool isResampled() const { return resampled; }
    juce::int64 getLength() const { return length; }
    juce::int64 getChunkFrames() const { return chunkFrames; }
    juce::int64 getNumChunks() const { return numChunks; }

    // Audio thread: copies frames [start, start + num) into dest[0 .. getNumChannels()). Frames
    // outside the stream are silent; frames whose chunk is not loaded are silent and count as a
    // miss. No lock, allocation or file read.
    void readLoaded (float* const* dest, juce::int64 start, int num);
    // Render threads: the same, loading the chunks that are missing first.
    void readBlocking (float* const* dest, juce::int64 start, int num);

    // Disk reader and renders: loads a chunk unless it is loaded. False for chunks outside the stream.
    bool load (juce::int64 chunk);
    bool isLoaded (juce::int64 chunk) const;
    // Marks a loaded chunk as used now; its clock value, or 0 when not loaded.
    void touch (juce::int64 chunk, juce::uint32 now);
    juce::uint32 lastUsed (juce::int64 chunk) const;
    // Disk reader, to drop a chunk: takes it out of the stream (null when not loaded).
    std::unique_ptr<StreamChunk> unlink (juce::int64 chunk);

    // Reads of frames not loaded so far.
    juce::int64 getNumMisses() const { return misses.load(); }

private:
    void read (float* const* dest, juce::int64 start, int num, bool blocking);
    std::unique_ptr<StreamChunk> produce (juce::int64 chunk);
    void convert (juce::int64 chunk, StreamChunk& into);

    DiskReader& owner;
    std::shared_ptr<const AudioFileReader> file;
    double rate = 0;
    Use use = Use::render;
    int channels = 1;
    bool resampled = false;
    juce::int64 length = 0, chunkFrames = 1, numChunks = 0;
    // Conversion: integer rates, and chunk starts that fall on a source sample when aligned.
    juce::int64 sourceRate = 0, streamRate = 0;
    bool aligned = true;
    std::unique_ptr<std::atomic<StreamChunk*>[]> chunks;
    std::atomic<juce::int64> misses{0};

    std::mutex loadLock; // one load at a time; guards what follows
    std::unique_ptr<RateConverter> converter;
    std::vector<float> input, output;
};
} // namespace vesk
