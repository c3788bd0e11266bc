/*
 * Keeps outgoing page frames in order together with running byte totals for waiting pushes and
 * replies and a count of replies. add and forget keep the totals in step, and latestWins frames
 * replace one another per slot and never count.
 */
#include "platform/page/PageOutbox.h"

#include <algorithm>

namespace vesk
{
bool PageOutbox::add (std::string text, Delivery delivery, std::string slot)
{
    // Any waiting frame of this slot is removed before appending, so at most one per slot waits
    // and it moves to the end.
    if (delivery == Delivery::latestWins)
        std::erase_if (frames,
                       [&slot] (const Frame& f) { return f.delivery == Delivery::latestWins && f.slot == slot; });
    else if (delivery == Delivery::push)
        waitingPushBytes += text.size();
    else
    {
        waitingReplyBytes += text.size();
        ++waitingReplies;
    }
    frames.push_back ({std::move (text), delivery, std::move (slot)});
    // A frame that passes a bound is still queued; closing the socket is left to the caller.
    return waitingPushBytes <= pushLimit && waitingReplyBytes <= replyLimit;
}

std::string PageOutbox::takeNext()
{
    auto frame = std::move (frames.front());
    frames.pop_front();
    // Counters drop by exactly the size that add counted, so they return to zero once the queue
    // empties.
    forget (frame);
    return std::move (frame.text);
}

void PageOutbox::forget (const Frame& frame)
{
    if (frame.delivery == Delivery::push)
        waitingPushBytes -= frame.text.size();
    else if (frame.delivery == Delivery::reply)
    {
        waitingReplyBytes -= frame.text.size();
        --waitingReplies;
    }
}

void PageOutbox::clear()
{
    frames.clear();
    waitingPushBytes = 0;
    waitingReplyBytes = 0;
    waitingReplies = 0;
}
} // namespace vesk
