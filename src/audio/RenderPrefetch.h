#pragma once

#include "audio/DiskReader.h"

#include <memory>
#include <vector>

namespace vesk
{
// Reads the source audio that a render will play before it gets there: the chunks are queued in
// the order the render needs them and loaded by the disk reader's worker threads, with the render
// thread taking its share, each chunk by one thread only. Lives on the render's thread.
class RenderPrefetch
{
public:
    // For a render whose feed starts at firstFeed (a timeline sample).
    RenderPrefetch (DiskReader& reader, std::vector<DiskReader::Span> spans, juce::int64 firstFeed);
    // Drops what is still queued; a chunk being loaded is finished by its worker.
    ~RenderPrefetch();
    RenderPrefetch (const RenderPrefetch&) = delete;
    RenderPrefetch& operator= (const RenderPrefetch&) = delete;

    // Queues the chunks played by timeline (feed) samples up to `until` that are not queued yet, as
    // far as a quarter of the reader's budget allows; the rest waits for the next call.
    void askUntil (juce::int64 until);
    // Loads, on the calling thread, the queued chunks first played before `until` that no worker
    // has taken; the render then waits only for chunks a worker is still loading.
    void loadUntil (juce::int64 until);

private:
    struct Queue;

    DiskReader& reader;
    std::vector<DiskReader::Span> spans;
    std::shared_ptr<Queue> queue;
    juce::int64 askedFrom = 0, askedUntil = 0; // timeline samples asked for
};
} // namespace vesk
