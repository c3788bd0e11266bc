// What waits for the page's socket behind the frame being written.
#include "platform/page/PageOutbox.h"

#include <gtest/gtest.h>

using vesk::Delivery;
using vesk::PageOutbox;

namespace
{
std::vector<std::string> drain (PageOutbox& outbox)
{
    std::vector<std::string> texts;
    while (! outbox.empty())
        texts.push_back (outbox.takeNext());
    return texts;
}
} // namespace

TEST (PageOutbox, NewerStatesReplaceUnsentOnesAndEverythingElseKeepsItsOrder)
{
    PageOutbox outbox;
    outbox.add ("t1", Delivery::latestWins, "veskTransport");
    outbox.add ("d1", Delivery::latestWins, "veskDocumentChanged");
    outbox.add ("r1", Delivery::reply);
    outbox.add ("e1", Delivery::push);
    outbox.add ("t2", Delivery::latestWins, "veskTransport");
    outbox.add ("r2", Delivery::reply);
    outbox.add ("d2", Delivery::latestWins, "veskDocumentChanged");
    EXPECT_EQ (outbox.replies(), 2);
    EXPECT_EQ (outbox.replyBytes(), 4u);
    EXPECT_EQ (outbox.pushBytes(), 2u);
    EXPECT_EQ (drain (outbox), (std::vector<std::string>{"r1", "e1", "t2", "r2", "d2"}));
    EXPECT_EQ (outbox.replies(), 0);
    EXPECT_EQ (outbox.replyBytes(), 0u);
    EXPECT_EQ (outbox.pushBytes(), 0u);
}

// A large state push waits in full behind another one being written, and replies count only
// toward their own, larger bound; ordered pushes or replies past theirs mean the page fell behind.
TEST (PageOutbox, TheBoundCountsOnlyOrderedPushes)
{
    const std::string document (PageOutbox::pushLimit + 1024 * 1024, 'd');
    PageOutbox outbox;
    EXPECT_TRUE (outbox.add (document, Delivery::latestWins, "veskDocumentChanged"));
    EXPECT_TRUE (outbox.add (document, Delivery::latestWins, "veskDocumentChanged"));
    EXPECT_TRUE (outbox.add (document, Delivery::reply));
    EXPECT_TRUE (outbox.add (document, Delivery::reply));
    EXPECT_EQ (outbox.replyBytes(), 2 * document.size());

    const std::string event (PageOutbox::pushLimit / 2, 'e');
    EXPECT_TRUE (outbox.add (event, Delivery::push));
    EXPECT_TRUE (outbox.add (event, Delivery::push));
    EXPECT_FALSE (outbox.add ("x", Delivery::push));
    EXPECT_EQ (drain (outbox).size(), 6u);

    // Replies: calls already with the host answered with large documents nobody reads.
    const std::string answer (PageOutbox::replyLimit / 4, 'r');
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (outbox.add (answer, Delivery::reply)) << i;
    EXPECT_FALSE (outbox.add ("x", Delivery::reply));
    EXPECT_EQ (drain (outbox).size(), 5u);

    outbox.add ("x", Delivery::push);
    outbox.add ("y", Delivery::reply);
    outbox.clear();
    EXPECT_TRUE (outbox.empty());
    EXPECT_EQ (outbox.pushBytes() + outbox.replyBytes(), 0u);
    EXPECT_EQ (outbox.replies(), 0);
}
