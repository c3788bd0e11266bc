#include "audio/RenderPrefetch.h"

#include <algorithm>
#include <deque>

namespace vesk
{
struct RenderPrefetch::Queue
{
    struct Item
    {
        std::shared_ptr<SourceStream> stream;
        juce::int64 chunk, at, bytes;
    };

    // Takes the front item (the lock held); false when the queue is empty.
    bool popFront (Item& item)
    {
        if (items.empty())
            return false;
        item = std::move (items.front());
        items.pop_front();
        bytes -= item.bytes;
        return true;
    }

    // The next item first played before `until`, taken off the queue; false when there is none.
    bool take (Item& item, juce::int64 until)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return ! items.empty() && items.front().at < until && popFront (item);
    }

    // A worker's job: loads items until there are none, or the reader goes. It stops counting as
    // draining under the same lock that found the queue empty, so that askUntil never counts on a
    // job that has already found nothing to do.
    static void drain (const std::shared_ptr<Queue>& queue, DiskReader& reader)
    {
        for (;;)
        {
            Item item;
            {
                const std::lock_guard<std::mutex> guard (queue->lock);
                if (reader.isClosing() || ! queue->popFront (item))
                {
                    --queue->draining;
                    return;
                }
            }
            item.stream->load (item.chunk);
        }
    }

    std::mutex lock;
    std::deque<Item> items; // in the order they are first played
    juce::int64 bytes = 0;  // of the chunks the items will load
    int draining = 0;       // worker jobs running or waiting
};

RenderPrefetch::RenderPrefetch (DiskReader& r, std::vector<DiskReader::Span> s, juce::int64 firstFeed)
    : reader (r), spans (std::move (s)), queue (std::make_shared<Queue>()), askedFrom (firstFeed),
      askedUntil (firstFeed)
{
}

RenderPrefetch::~RenderPrefetch()
{
    const std::lock_guard<std::mutex> guard (queue->lock);
    queue->items.clear();
    queue->bytes = 0;
}

void RenderPrefetch::askUntil (juce::int64 until)
{
    if (spans.empty() || until <= askedUntil)
        return;
    const juce::Range<juce::int64> window (askedUntil, until);
    askedUntil = until;

    // Only chunks whose first frame in the window is not played earlier: those were asked for before.
    std::vector<Queue::Item> fresh;
    for (const auto& span : spans)
    {
        const auto earlier = DiskReader::framesPlayed (span, {askedFrom, window.getStart()});
        const auto chunkFrames = span.stream->getChunkFrames();
        const auto bytes = chunkFrames * span.stream->getNumChannels() * (juce::int64) sizeof (float);
        for (const auto& played : DiskReader::chunksPlayed (span, window))
        {
            const auto first = played.chunk * chunkFrames, last = first + chunkFrames;
            if (earlier.intersects ({first, last}) || span.stream->isLoaded (played.chunk))
                continue;
            fresh.push_back ({span.stream, played.chunk, played.at, bytes});
        }
    }
    if (fresh.empty())
        return;
    std::stable_sort (fresh.begin(), fresh.end(), [] (const auto& a, const auto& b) { return a.at < b.at; });

    // What waits in the queue stays within a quarter of the budget, so that chunks read ahead are
    // not dropped again before the render gets to them; the rest is asked for later.
    const auto allowance = reader.getMemoryBudget() / 4;
    int jobsWanted = 0;
    {
        const std::lock_guard<std::mutex> guard (queue->lock);
        size_t taken = 0;
        while (taken < fresh.size() && (queue->items.empty() || queue->bytes + fresh[taken].bytes <= allowance))
        {
            queue->bytes += fresh[taken].bytes;
            queue->items.push_back (std::move (fresh[taken++]));
        }
        if (taken < fresh.size())
            askedUntil = fresh[taken].at;
        jobsWanted = juce::jmin (reader.getNumWorkers(), (int) queue->items.size()) - queue->draining;
        queue->draining += juce::jmax (0, jobsWanted);
    }
    for (int i = 0; i < jobsWanted; ++i)
        reader.runOnWorker ([q = queue, &r = reader] { Queue::drain (q, r); });
}

void RenderPrefetch::loadUntil (juce::int64 until)
{
    Queue::Item item;
    while (queue->take (item, until))
    {
        item.stream->load (item.chunk);
        item = {};
    }
}
} // namespace vesk
