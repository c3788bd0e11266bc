#include "audio/DiskReader.h"

#include "audio/AudioFileManager.h"
#include "audio/TransportControl.h"
#include "platform/ParallelParts.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>

namespace vesk
{
namespace
{
// How far ahead of the playhead (and past the loop start) the audio is kept in memory.
constexpr double aheadSeconds = 4.0;
constexpr int pollMs = 10;
// Chunks loaded per pass and thread before the playhead is looked at again.
constexpr int loadsPerThread = 2;
// A new graph plays once what it plays this far from the playhead is in memory; the reader goes
// on ahead of it from there.
constexpr double byThePlayheadSeconds = 1.0;
constexpr juce::uint32 missTraceMs = 1000;
// Chunk buffers hold a stereo chunk of a live or of a render stream; a chunk gets the smallest
// that holds it. They are cut from slabs of huge pages where the system gives them, since faulting
// in the budget's memory page by page costs more than converting what fills it, and are reused.
constexpr std::array<size_t, 2> pooledFloats{2 * (size_t) SourceStream::liveChunkFrames,
                                             2 * (size_t) SourceStream::renderChunkFrames};
constexpr size_t hugePageBytes = 2u << 20;
constexpr size_t slabBytes = 2 * hugePageBytes;

// The pool a buffer of that many floats comes from, or -1 when it is made to measure.
int poolFor (size_t floats)
{
    for (size_t i = 0; i < pooledFloats.size(); ++i)
        if (floats <= pooledFloats[i])
            return (int) i;
    return -1;
}

} // namespace

DiskReader::DiskReader() : juce::Thread ("Disk reader")
{
    startThread();
}

DiskReader::~DiskReader()
{
    // Prefetch jobs hold streams, whose chunks come back here: they go first.
    closing = true;
    {
        const std::lock_guard<std::mutex> lock (workersLock);
        workers.reset();
    }
    signalThreadShouldExit();
    wake.signal();
    stopThread (10000);
    loaders.reset();
    {
        const std::lock_guard<std::mutex> lock (liveLock);
        graphs.clear();
    }
    // Chunks still about (retired ones) never touch their pooled buffers again.
    for (auto* slab : slabs)
        std::free (slab);
}

std::shared_ptr<SourceStream> DiskReader::getStream (const std::shared_ptr<const AudioFileReader>& file, double rate,
                                                     SourceStream::Use use)
{
    if (file == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> lock (registryLock);
    auto& entry = registry[{file.get(), rate, use}];
    if (auto stream = entry.lock())
        return stream;
    auto stream = std::make_shared<SourceStream> (*this, file, rate, use);
    entry = stream;
    return stream;
}

juce::uint64 DiskReader::setLivePlayback (std::vector<Span> spans, const TransportState& state, double rate)
{
    return setLivePlayback (std::vector<SpanList>{std::make_shared<const std::vector<Span>> (std::move (spans))}, state,
                            rate);
}

juce::uint64 DiskReader::setLivePlayback (std::vector<SpanList> newSpans, const TransportState& state, double rate)
{
    const auto made = std::make_shared<const std::vector<SpanList>> (std::move (newSpans));
    std::vector<Generation> done; // released here, on the caller's thread
    juce::uint64 number = 0;
    bool loaded = false;
    {
        const std::lock_guard<std::mutex> lock (liveLock);
        // Graphs of another transport or rate no longer play; of the others, those before the one
        // taken last are done with.
        if (transport != &state || liveRate != rate)
            done.swap (graphs);
        const auto playing = taken.load();
        while (graphs.size() > 1 && graphs[1].number <= playing)
        {
            done.push_back (std::move (graphs.front()));
            graphs.erase (graphs.begin());
        }
        number = ++generations;
        graphs.push_back ({number, made});
        transport = &state;
        liveRate = rate;
        // A rebuild that plays what is in memory already need not wait for the reader.
        loaded = byThePlayheadLoaded (wantsOf ({graphs.back()}, nearWindows (state.seekTo.load()), 0));
    }
    if (loaded)
        markReady (number);
    wake.signal();
    return number;
}

void DiskReader::stopLivePlayback (const TransportState& state)
{
    std::vector<Generation> done;
    const std::lock_guard<std::mutex> lock (liveLock);
    if (transport != &state)
        return;
    done.swap (graphs);
    transport = nullptr;
}

void DiskReader::markReady (juce::uint64 generation)
{
    auto known = ready.load();
    while (known < generation && ! ready.compare_exchange_weak (known, generation))
    {
    }
}

juce::Range<juce::int64> DiskReader::framesPlayed (const Span& span, juce::Range<juce::int64> window)
{
    const auto a = juce::jmax (window.getStart(), span.start);
    const auto b = juce::jmin (window.getEnd(), span.end);
    if (b <= a || span.stream == nullptr)
        return {};
    const auto spanLength = span.end - span.start;
    const auto lo = span.reversed ? span.first + spanLength - (b - span.start) : span.first + (a - span.start);
    const auto first = juce::jmax<juce::int64> (lo, 0);
    const auto last = juce::jmin (lo + (b - a), span.stream->getLength());
    return last > first ? juce::Range<juce::int64> (first, last) : juce::Range<juce::int64>();
}

std::vector<DiskReader::ChunkPlayed> DiskReader::chunksPlayed (const Span& span, juce::Range<juce::int64> window)
{
    std::vector<ChunkPlayed> played;
    const auto frames = framesPlayed (span, window);
    if (frames.isEmpty())
        return played;
    const auto chunkFrames = span.stream->getChunkFrames();
    const auto spanLength = span.end - span.start;
    const auto lo = frames.getStart(), hi = frames.getEnd();
    for (auto k = lo / chunkFrames; k * chunkFrames < hi; ++k)
    {
        // The chunk's first frame to play: its lowest in the window forwards, its highest reversed.
        const auto frame =
            span.reversed ? juce::jmin (hi - 1, (k + 1) * chunkFrames - 1) : juce::jmax (lo, k * chunkFrames);
        const auto at =
            span.reversed ? span.start + span.first + spanLength - 1 - frame : span.start + frame - span.first;
        played.push_back ({k, at});
    }
    return played;
}

void DiskReader::runOnWorker (std::function<void()> job)
{
    const std::lock_guard<std::mutex> lock (workersLock);
    if (closing.load())
        return;
    if (workers == nullptr)
        workers = std::make_unique<juce::ThreadPool> (getNumWorkers());
    workers->addJob (std::move (job));
}

int DiskReader::getNumWorkers() const
{
    // The thread that asks works too.
    return juce::jmax (1, parallelParts() - 1);
}

bool DiskReader::waitUntilSeekReady (double seconds, int timeoutMs)
{
    wake.signal();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! isSeekReady (seconds))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

bool DiskReader::waitUntilReadAhead (int timeoutMs, bool byThePlayhead)
{
    const auto since = passes.load();
    wake.signal();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while ((byThePlayhead ? lastNearCompletePass : lastCompletePass).load() <= since)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

void DiskReader::setMemoryBudget (juce::int64 bytes)
{
    budget = juce::jmax<juce::int64> (0, bytes);
    trim();
}

int DiskReader::enterRead (bool mayWait)
{
    for (;;)
    {
        const auto entered = epoch.load();
        for (int i = 0; i < readerSlots; ++i)
        {
            juce::uint64 expected = 0;
            if (readers[(size_t) i].compare_exchange_strong (expected, entered))
                return i;
        }
        if (! mayWait)
            return -1;
        juce::Thread::yield();
    }
}

void DiskReader::noteLoaded (size_t bytes)
{
    bytesLoaded += (juce::int64) bytes;
}

// A chunk taken out of its stream at epoch E may still be read by a reader that entered at E or
// before; readers that entered later cannot see it.
void DiskReader::retire (std::unique_ptr<StreamChunk> chunk)
{
    if (chunk == nullptr)
        return;
    const auto unlinkedAt = epoch.fetch_add (1);
    retired.emplace_back (unlinkedAt, std::move (chunk));
}

void DiskReader::freeRetired()
{
    if (retired.empty())
        return;
    auto oldestInside = std::numeric_limits<juce::uint64>::max();
    for (auto& r : readers)
        if (const auto e = r.load(); e != 0)
            oldestInside = std::min (oldestInside, e);
    auto kept = retired.begin();
    for (auto& r : retired)
    {
        if (r.first < oldestInside)
            recycle (std::move (r.second));
        else
            *kept++ = std::move (r);
    }
    retired.erase (kept, retired.end());
}

ChunkBuffer DiskReader::takeBuffer (size_t floats)
{
    const auto which = poolFor (floats);
    if (which < 0)
        return ChunkBuffer (new float[floats]);
    const auto size = pooledFloats[(size_t) which];
    const std::lock_guard<std::mutex> lock (poolLock);
    auto& pool = pools[(size_t) which];
    if (pool.empty())
    {
        void* slab = std::aligned_alloc (hugePageBytes, slabBytes);
        if (slab == nullptr)
            return ChunkBuffer (new float[size]);
        madvise (slab, slabBytes, MADV_HUGEPAGE); // a hint: without huge pages the slab still serves
        slabs.push_back (slab);
        auto* floatsOfSlab = static_cast<float*> (slab);
        for (size_t at = 0; at + size <= slabBytes / sizeof (float); at += size)
            pool.push_back (floatsOfSlab + at);
    }
    auto* buffer = pool.back();
    pool.pop_back();
    return ChunkBuffer (buffer, ChunkBufferFree{false});
}

void DiskReader::recycle (std::unique_ptr<StreamChunk> chunk)
{
    if (chunk == nullptr || chunk->samples.get_deleter().owned)
        return;
    // A pooled buffer came from the pool its chunk's size picks.
    const auto which = poolFor ((size_t) chunk->channels * (size_t) chunk->frames);
    const std::lock_guard<std::mutex> lock (poolLock);
    pools[(size_t) which].push_back (chunk->samples.release());
}

void DiskReader::trim()
{
    const std::lock_guard<std::mutex> lock (trimLock);
    if (bytesLoaded.load() > budget.load())
    {
        std::vector<std::shared_ptr<SourceStream>> streams;
        {
            const std::lock_guard<std::mutex> registered (registryLock);
            for (auto it = registry.begin(); it != registry.end();)
            {
                if (auto stream = it->second.lock())
                {
                    streams.push_back (std::move (stream));
                    ++it;
                }
                else
                {
                    it = registry.erase (it);
                }
            }
        }
        struct Candidate
        {
            juce::uint32 used;
            SourceStream* stream;
            juce::int64 chunk;
        };
        std::vector<Candidate> candidates;
        const auto keepFrom = protectedSince.load();
        for (auto& stream : streams)
            for (juce::int64 k = 0; k < stream->getNumChunks(); ++k)
                if (const auto used = stream->lastUsed (k); used != 0 && used < keepFrom)
                    candidates.push_back ({used, stream.get(), k});
        std::sort (candidates.begin(), candidates.end(),
                   [] (const Candidate& a, const Candidate& b) { return a.used < b.used; });
        // Down to a little under the budget, so that the next loads do not trim again at once.
        const auto target = budget.load() - budget.load() / 10;
        for (const auto& c : candidates)
        {
            if (bytesLoaded.load() <= target)
                break;
            retire (c.stream->unlink (c.chunk));
        }
    }
    freeRetired();
}

void DiskReader::run()
{
    while (! threadShouldExit())
    {
        const auto number = ++passes;
        const auto pass = readAhead();
        if (pass.complete)
            lastCompletePass = number;
        if (pass.nearComplete)
            lastNearCompletePass = number;
        trim();

        const auto missed = misses.load();
        const auto nowMs = juce::Time::getMillisecondCounter();
        if (missed > tracedMisses && nowMs - lastMissTraceMs >= missTraceMs)
        {
            trace ("playback: " + juce::String (missed - tracedMisses)
                   + " frames played silent because their audio was not read from disk in time");
            tracedMisses = missed;
            lastMissTraceMs = nowMs;
        }
        if (pass.complete)
            wake.wait (pollMs);
    }
}

std::vector<juce::Range<juce::int64>> DiskReader::nearWindows (double seek) const
{
    std::vector<juce::Range<juce::int64>> windows;
    if (transport == nullptr)
        return windows;
    const auto ahead = (juce::int64) (aheadSeconds * liveRate);
    // While a seek is pending the playhead plays on where it is, so both spots are near.
    const auto here = (juce::int64) (transport->position.load() * liveRate);
    windows.push_back ({here, here + ahead});
    if (seek >= 0)
    {
        const auto there = (juce::int64) (seek * liveRate);
        if (there != here)
            windows.push_back ({there, there + ahead});
    }
    const auto loopStart = (juce::int64) (transport->loopStart.load() * liveRate);
    const auto loopEnd = (juce::int64) (transport->loopEnd.load() * liveRate);
    if (transport->looping.load() && loopEnd > loopStart)
        windows.push_back ({loopStart, loopStart + ahead});
    return windows;
}

std::vector<DiskReader::Want> DiskReader::wantsOf (const std::vector<Generation>& graphs,
                                                   const std::vector<juce::Range<juce::int64>>& windows,
                                                   juce::uint32 tick)
{
    std::vector<Want> wants;
    for (const auto& graph : graphs)
        for (const auto& list : *graph.spans)
            for (const auto& span : *list)
                for (const auto& window : windows)
                    for (const auto& played : chunksPlayed (span, window))
                    {
                        wants.push_back ({juce::jmax<juce::int64> (0, played.at - window.getStart()), span.stream.get(),
                                          played.chunk});
                        if (tick != 0)
                            span.stream->touch (played.chunk, tick);
                    }
    std::sort (wants.begin(), wants.end(), [] (const Want& x, const Want& y) { return x.distance < y.distance; });
    return wants;
}

bool DiskReader::byThePlayheadLoaded (const std::vector<Want>& wants) const
{
    const auto near = (juce::int64) (byThePlayheadSeconds * liveRate);
    for (const auto& want : wants)
    {
        if (want.distance >= near)
            return true;
        if (! want.stream->isLoaded (want.chunk))
            return false;
    }
    return true;
}

DiskReader::Pass DiskReader::readAhead()
{
    std::vector<Generation> live;
    std::vector<juce::Range<juce::int64>> windows;
    std::vector<Generation> done;
    double seek = -1.0;
    {
        const std::lock_guard<std::mutex> lock (liveLock);
        const auto playing = taken.load();
        while (graphs.size() > 1 && graphs[1].number <= playing)
        {
            done.push_back (std::move (graphs.front()));
            graphs.erase (graphs.begin());
        }
        if (transport != nullptr)
        {
            live = graphs;
            seek = transport->seekTo.load();
            windows = nearWindows (seek);
        }
    }
    // Chunks used from now on are near the playhead and stay.
    const auto tick = clock.fetch_add (1) + 1;
    protectedSince = tick;

    Pass pass;
    const auto wants = wantsOf (live, windows, tick);
    std::vector<Want> batch;
    const auto room = (size_t) (loadsPerThread * (getNumWorkers() + 1));
    size_t next = 0;
    for (; next < wants.size() && batch.size() < room; ++next)
        if (! wants[next].stream->isLoaded (wants[next].chunk)
            && std::none_of (batch.begin(), batch.end(),
                             [&] (const Want& w)
                             { return w.stream == wants[next].stream && w.chunk == wants[next].chunk; }))
            batch.push_back (wants[next]);
    if (threadShouldExit())
        return pass;
    loadTogether (batch);

    const std::vector<Want> rest (wants.begin() + (std::ptrdiff_t) next, wants.end());
    pass.complete = std::all_of (rest.begin(), rest.end(), [] (const Want& w) { return w.stream->isLoaded (w.chunk); });
    pass.nearComplete = pass.complete || byThePlayheadLoaded (rest);
    if (pass.nearComplete && ! live.empty())
        markReady (live.back().number);
    if (pass.nearComplete && seek >= 0)
        seekReady = seek;
    return pass;
}

// Streams convert one chunk at a time each, so the chunks of different sources load side by side.
void DiskReader::loadTogether (const std::vector<Want>& batch)
{
    if (batch.empty())
        return;
    std::atomic<size_t> next{0};
    const auto work = [&]
    {
        for (auto i = next++; i < batch.size() && ! threadShouldExit(); i = next++)
            batch[i].stream->load (batch[i].chunk);
    };
    const auto helpers = (int) juce::jmin ((size_t) getNumWorkers(), batch.size() - 1);
    if (helpers > 0 && loaders == nullptr)
        loaders = std::make_unique<juce::ThreadPool> (getNumWorkers());
    std::atomic<int> running{helpers};
    juce::WaitableEvent finished;
    for (int h = 0; h < helpers; ++h)
        loaders->addJob (
            [&]
            {
                work();
                if (--running == 0)
                    finished.signal();
            });
    work();
    if (helpers > 0)
        finished.wait();
}
} // namespace vesk
