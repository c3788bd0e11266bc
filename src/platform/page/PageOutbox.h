#pragma once

// The frames waiting behind the one being written to the page's socket, and the rules for what
// may wait there. Plain C++; the socket session owns one.

#include <cstddef>
#include <deque>
#include <string>

namespace vesk
{
enum class Delivery
{
    reply,      // a call's result: the socket reads no more calls while many wait
    push,       // delivered in order; counts toward the bound
    latestWins, // replaces a waiting frame of the same slot (a newer state makes it stale)
};

class PageOutbox
{
public:
    // Frames leave in the order they were added; a latestWins frame takes the place at the end of
    // a waiting one of its slot. False when the pushes or the replies waiting pass their bound:
    // the page is too far behind and its socket should be closed.
    bool add (std::string text, Delivery delivery, std::string slot = {});

    bool empty() const { return frames.empty(); }
    // The oldest waiting frame, which then no longer waits.
    std::string takeNext();
    void clear();

    std::size_t pushBytes() const { return waitingPushBytes; }
    std::size_t replyBytes() const { return waitingReplyBytes; }
    int replies() const { return waitingReplies; }

    // Pushes waiting, not counting the one being written nor latestWins frames (one per slot).
    static constexpr std::size_t pushLimit = 8 * 1024 * 1024;
    // Replies waiting: reading calls stops well before this, but the calls already with the host
    // may still answer with large documents.
    static constexpr std::size_t replyLimit = 64 * 1024 * 1024;

private:
    struct Frame
    {
        std::string text;
        Delivery delivery;
        std::string slot;
    };

    void forget (const Frame& frame);

    std::deque<Frame> frames;
    std::size_t waitingPushBytes = 0;
    std::size_t waitingReplyBytes = 0;
    int waitingReplies = 0;
};
} // namespace vesk
