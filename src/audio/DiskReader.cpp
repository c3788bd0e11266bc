#include "audio/DiskReader.h"

#include "audio/AudioFileManager.h"
#include "audio/TransportControl.h"
#include "platform/ParallelParts.h"
#include "platform/Trace.h"

#include <algorithm>

namespace vesk
{
namespace
{
// How far ahead of the playhead (and past the loop start) the audio is kept in memory.
constexpr double aheadSeconds = 4.0;
constexpr int pollMs = 10;
// Chunks loaded per pass before the playhead is looked at again.
constexpr int loadsPerPass = 4;
constexpr juce::uint32 missTraceMs = 1000;
// Buffers of a stereo chunk are kept for reuse while they and the chunks loaded fit the budget and
// the tenth of it that a trim frees at once, so that loads write into memory already faulted in.
constexpr size_t pooledFloats = 2 << 16;
constexpr juce::int64 pooledBytes = (juce::int64) (pooledFloats * sizeof (float));

juce::int64 poolRoom (juce::int64 budget)
{
    return budget + budget / 10;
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
    const std::lock_guard<std::mutex> lock (liveLock);
    spans = nullptr;
}

std::shared_ptr<SourceStream> DiskReader::getStream (const std::shared_ptr<const AudioFileReader>& file, double rate)
{
    if (file == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> lock (registryLock);
    auto& entry = registry[{file.get(), rate}];
    if (auto stream = entry.lock())
        return stream;
    auto stream = std::make_shared<SourceStream> (*this, file, rate);
    entry = stream;
    return stream;
}

void DiskReader::setLivePlayback (std::vector<Span> newSpans, const TransportState& state, double rate)
{
    std::shared_ptr<const std::vector<Span>> replaced =
        std::make_shared<const std::vector<Span>> (std::move (newSpans));
    {
        const std::lock_guard<std::mutex> lock (liveLock);
        spans.swap (replaced);
        transport = &state;
        liveRate = rate;
    }
    wake.signal();
    // The spans replaced go here, on the caller's thread.
}

void DiskReader::stopLivePlayback (const TransportState& state)
{
    std::shared_ptr<const std::vector<Span>> replaced;
    const std::lock_guard<std::mutex> lock (liveLock);
    if (transport != &state)
        return;
    spans.swap (replaced);
    transport = nullptr;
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

bool DiskReader::waitUntilReadAhead (int timeoutMs)
{
    const auto since = passes.load();
    wake.signal();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (lastCompletePass.load() <= since)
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
    const std::lock_guard<std::mutex> lock (poolLock);
    while (! pool.empty() && bytesLoaded.load() + (juce::int64) pool.size() * pooledBytes > poolRoom (budget.load()))
        pool.pop_back();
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

std::unique_ptr<float[]> DiskReader::takeBuffer (size_t floats)
{
    if (floats > pooledFloats)
        return std::unique_ptr<float[]> (new float[floats]);
    {
        const std::lock_guard<std::mutex> lock (poolLock);
        if (! pool.empty())
        {
            auto buffer = std::move (pool.back());
            pool.pop_back();
            return buffer;
        }
    }
    return std::unique_ptr<float[]> (new float[pooledFloats]);
}

void DiskReader::recycle (std::unique_ptr<StreamChunk> chunk)
{
    if (chunk == nullptr || (size_t) chunk->channels * (size_t) chunk->frames > pooledFloats)
        return;
    // Chunks of at most pooledFloats came from the pool's size of buffer.
    const std::lock_guard<std::mutex> lock (poolLock);
    if (bytesLoaded.load() + (juce::int64) (pool.size() + 1) * pooledBytes <= poolRoom (budget.load()))
        pool.push_back (std::move (chunk->samples));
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
        const auto pass = ++passes;
        const bool complete = readAhead();
        if (complete)
            lastCompletePass = pass;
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
        if (complete)
            wake.wait (pollMs);
    }
}

bool DiskReader::readAhead()
{
    std::shared_ptr<const std::vector<Span>> live;
    std::vector<juce::Range<juce::int64>> windows;
    {
        const std::lock_guard<std::mutex> lock (liveLock);
        if (transport != nullptr && spans != nullptr && ! spans->empty())
        {
            live = spans;
            const auto ahead = (juce::int64) (aheadSeconds * liveRate);
            const auto seek = transport->seekTo.load();
            const auto here = (juce::int64) ((seek >= 0 ? seek : transport->position.load()) * liveRate);
            windows.push_back ({here, here + ahead});
            if (const auto next = transport->readingFor.load(); next >= 0)
            {
                const auto there = (juce::int64) (next * liveRate);
                windows.push_back ({there, there + ahead});
            }
            const auto loopStart = (juce::int64) (transport->loopStart.load() * liveRate);
            const auto loopEnd = (juce::int64) (transport->loopEnd.load() * liveRate);
            if (transport->looping.load() && loopEnd > loopStart)
                windows.push_back ({loopStart, loopStart + ahead});
        }
    }
    // Chunks used from now on are near the playhead and stay.
    const auto tick = clock.fetch_add (1) + 1;
    protectedSince = tick;

    static const std::vector<Span> none;
    std::vector<Want> wants;
    for (const auto& span : live != nullptr ? *live : none)
        for (const auto& window : windows)
            for (const auto& played : chunksPlayed (span, window))
            {
                wants.push_back (
                    {juce::jmax<juce::int64> (0, played.at - window.getStart()), span.stream.get(), played.chunk});
                span.stream->touch (played.chunk, tick);
            }
    std::sort (wants.begin(), wants.end(), [] (const Want& x, const Want& y) { return x.distance < y.distance; });
    int loads = 0;
    for (const auto& want : wants)
    {
        if (threadShouldExit())
            return false;
        if (want.stream->isLoaded (want.chunk))
            continue;
        if (loads == loadsPerPass)
            return false;
        want.stream->load (want.chunk);
        ++loads;
    }
    return true;
}
} // namespace vesk
