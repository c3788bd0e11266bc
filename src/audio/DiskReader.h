#pragma once

#include "audio/SourceStream.h"

#include <array>
#include <functional>
#include <juce_core/juce_core.h>
#include <map>
#include <tuple>

namespace vesk
{
struct TransportState;

// Owns the source streams of an engine and the one thread that reads them from disk: ahead of the
// playhead for every region the live graph will play soon, at the playhead while stopped and at the
// loop start while looping, so that playback finds its audio in memory. Keeps the chunks within a
// memory budget, dropping the least recently used; a chunk is freed only once no reader can be
// inside it.
class DiskReader : private juce::Thread
{
public:
    DiskReader();
    ~DiskReader() override;

    // The stream of a file at a rate for a use, shared by every graph at that rate and use. Any
    // thread but the audio thread.
    std::shared_ptr<SourceStream> getStream (const std::shared_ptr<const AudioFileReader>& file, double rate,
                                             SourceStream::Use use = SourceStream::Use::render);

    // Where the live graph plays a stream: timeline samples [start, end) play stream frames from
    // `first` on (reversed: the same frames, backwards).
    struct Span
    {
        std::shared_ptr<SourceStream> stream;
        juce::int64 start = 0, end = 0, first = 0;
        bool reversed = false;
    };
    // Spans shared by the graphs that play them unchanged (a track's, say).
    using SpanList = std::shared_ptr<const std::vector<Span>>;
    // Stream frames that the timeline samples of a window play through a span; empty when none.
    static juce::Range<juce::int64> framesPlayed (const Span& span, juce::Range<juce::int64> window);
    // The chunks of its stream that a span plays in a window, each with the timeline sample at which
    // its first frame there is played.
    struct ChunkPlayed
    {
        juce::int64 chunk, at;
    };
    static std::vector<ChunkPlayed> chunksPlayed (const Span& span, juce::Range<juce::int64> window);

    // Renders: runs a job on one of the reader's worker threads (there are getNumWorkers()). Jobs
    // still waiting when the reader goes are dropped; isClosing() says when to stop early.
    void runOnWorker (std::function<void()> job);
    int getNumWorkers() const;
    bool isClosing() const { return closing.load(); }

    // Message thread: what a graph about to play at this rate plays, and the transport whose playhead
    // and loop say what is near. Until the player takes that graph (takenForPlayback), what the
    // graphs before it play is read ahead too. Returns the spans' generation, counting up from 1.
    juce::uint64 setLivePlayback (std::vector<Span> spans, const TransportState& state, double rate);
    juce::uint64 setLivePlayback (std::vector<SpanList> spans, const TransportState& state, double rate);
    // Audio thread: whether what the spans of a generation play near the playhead is in memory, so
    // that their graph may play.
    bool isReadyToPlay (juce::uint64 generation) const { return ready.load() >= generation; }
    // Audio thread: the graph of a generation plays; the spans of those before it are done with.
    void takenForPlayback (juce::uint64 generation) { taken.store (generation); }
    // Audio thread: whether what every live graph plays near a pending seek's target is in memory.
    bool isSeekReady (double seconds) const { return seconds >= 0 && seekReady.load() == seconds; }
    // Message thread, before a new seek is asked for: what was read for the last one may be gone.
    void forgetSeekReady() { seekReady = -1.0; }
    // Message thread: a seek to that target is pending; waits until it is ready, false after the timeout.
    bool waitUntilSeekReady (double seconds, int timeoutMs);
    // Message thread: the playback context of that transport went; forgets what it played.
    void stopLivePlayback (const TransportState& state);
    // Waits until everything near the playhead is loaded (or, byThePlayhead, what plays in the next
    // second from there, after which the reader keeps ahead); false after the timeout.
    bool waitUntilReadAhead (int timeoutMs, bool byThePlayhead = false);

    void setMemoryBudget (juce::int64 bytes);
    juce::int64 getMemoryBudget() const { return budget.load(); }
    juce::int64 getBytesLoaded() const { return bytesLoaded.load(); }
    // Frames that readers found not yet loaded and played as silence, over every stream.
    juce::int64 getNumMisses() const { return misses.load(); }

    // For the streams. A read section: between enter and exit the chunks a reader sees stay
    // allocated. enterRead gives -1 when every slot is taken, unless it may wait.
    int enterRead (bool mayWait);
    void exitRead (int slot) { readers[(size_t) slot].store (0); }
    juce::uint32 now() const { return clock.load (std::memory_order_relaxed); }
    void noteLoaded (size_t bytes);
    void noteFreed (size_t bytes) { bytesLoaded -= (juce::int64) bytes; }
    void countMisses (juce::int64 frames) { misses.fetch_add (frames, std::memory_order_relaxed); }
    // Drops the least recently used chunks while over the budget, never those near the playhead.
    void trim();
    // Chunk memory, reused so that loads do not fault fresh pages in (never the audio thread).
    ChunkBuffer takeBuffer (size_t floats);
    void recycle (std::unique_ptr<StreamChunk> chunk);

private:
    void run() override;
    struct Want
    {
        juce::int64 distance;
        SourceStream* stream;
        juce::int64 chunk;
    };
    struct Generation
    {
        juce::uint64 number;
        std::shared_ptr<const std::vector<SpanList>> spans;
    };
    struct Pass
    {
        bool complete = false, nearComplete = false;
    };
    // Loads what is near the playhead, nearest first, on several threads; says whether everything
    // near (and everything just by the playhead) is loaded now.
    Pass readAhead();
    // The stretches of timeline that are near: from the playhead, from a pending seek's target and
    // from the loop start when looping. liveLock held.
    std::vector<juce::Range<juce::int64>> nearWindows (double seek) const;
    // The chunks that the spans play in the windows, nearest first, touched at the tick.
    static std::vector<Want> wantsOf (const std::vector<Generation>& graphs,
                                      const std::vector<juce::Range<juce::int64>>& windows, juce::uint32 tick);
    // Whether no chunk that is not loaded lies just by the playhead.
    bool byThePlayheadLoaded (const std::vector<Want>& wants) const;
    void loadTogether (const std::vector<Want>& batch);
    void markReady (juce::uint64 generation);
    void retire (std::unique_ptr<StreamChunk> chunk);
    void freeRetired();

    static constexpr int readerSlots = 64;
    std::array<std::atomic<juce::uint64>, readerSlots> readers{}; // 0: free, else the epoch at entry
    std::atomic<juce::uint64> epoch{1};
    std::atomic<juce::uint32> clock{1};
    std::atomic<juce::uint32> protectedSince{0xffffffffu}; // chunks used since then are near the playhead
    std::atomic<juce::int64> bytesLoaded{0}, budget{256ll << 20}, misses{0};

    std::mutex registryLock;
    std::map<std::tuple<const AudioFileReader*, double, SourceStream::Use>, std::weak_ptr<SourceStream>> registry;

    std::mutex trimLock;
    std::vector<std::pair<juce::uint64, std::unique_ptr<StreamChunk>>> retired;

    // Buffers of a live and of a render chunk, cut from slabs that stay until the reader goes.
    std::mutex poolLock;
    std::array<std::vector<float*>, 2> pools;
    std::vector<void*> slabs;

    std::mutex liveLock;
    std::vector<Generation> graphs; // oldest first: the one playing and those published after it
    const TransportState* transport = nullptr;
    double liveRate = 0;
    std::atomic<juce::uint64> generations{0}, ready{0}, taken{0};
    std::atomic<double> seekReady{-1.0};       // the pending seek whose audio is in memory, or < 0
    std::unique_ptr<juce::ThreadPool> loaders; // the reader thread's helpers, made by it

    std::mutex workersLock;
    std::unique_ptr<juce::ThreadPool> workers; // made when first needed
    std::atomic<bool> closing{false};

    juce::WaitableEvent wake;
    std::atomic<juce::uint64> passes{0}, lastCompletePass{0}, lastNearCompletePass{0};
    juce::int64 tracedMisses = 0;
    juce::uint32 lastMissTraceMs = 0;
};
} // namespace vesk
