#include "audio/RenderPrefetch.h"

#include <algorithm>
#include <deque>
#include <set>

namespace vesk
{
struct RenderPrefetch::Queue
{
    struct Item
    {
        std::shared_ptr<SourceStream> stream;
        juce::int64 chunk, at;
    };

    // The next item first played before `until`, taken off the queue; false when there is none.
    bool take (Item& item, juce::int64 until)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (items.empty() || items.front().at >= until)
            return false;
        item = std::move (items.front());
        items.pop_front();
        return true;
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
                if (reader.isClosing() || queue->items.empty())
                {
                    --queue->draining;
                    return;
                }
                item = std::move (queue->items.front());
                queue->items.pop_front();
            }
            item.stream->load (item.chunk);
        }
    }

    std::mutex lock;
    std::deque<Item> items; // in the order they are first played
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
        for (const auto& played : DiskReader::chunksPlayed (span, window))
        {
            const auto first = played.chunk * chunkFrames, last = first + chunkFrames;
            if (earlier.intersects ({first, last}) || span.stream->isLoaded (played.chunk))
                continue;
            fresh.push_back ({span.stream, played.chunk, played.at});
        }
    }
    if (fresh.empty())
        return;
    std::stable_sort (fresh.begin(), fresh.end(), [] (const auto& a, const auto& b) { return a.at < b.at; });

    int jobsWanted = 0;
    {
        const std::lock_guard<std::mutex> guard (queue->lock);
        for (auto& item : fresh)
            queue->items.push_back (std::move (item));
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
