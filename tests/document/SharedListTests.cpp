/*
 * Checks that copying a ChunkedList or SharedList shares storage, and that a change makes a
 * private copy of only what it touches. listOf fills a list with 0 to count-1, and valuesOf
 * flattens a list through its iterators so it can be compared with a vector. A table of changes
 * applies each one to a fresh copy and to a vector holding the same numbers, then checks the copy,
 * the original and equality. Two further tests read chunk and element identities to see which
 * storage was copied.
 */
#include "document/Document.h"

#include <gtest/gtest.h>
#include <numeric>

namespace vesk
{
namespace
{
using Small = ChunkedList<int, 4>;

std::vector<int> valuesOf (const Small& list)
{
    return {list.begin(), list.end()};
}

Small listOf (int count)
{
    Small list;
    for (int i = 0; i < count; ++i)
        list.push_back (i);
    return list;
}

// Each change, made to a copy of a shared list and to a vector: the copy ends equal to the vector
// and the original keeps what it held, whichever chunk the change starts in.
TEST (ChunkedListTest, ChangesToACopyMatchAVectorAndLeaveTheOriginal)
{
    struct Case
    {
        const char* name;
        std::function<void (Small&)> onList;
        std::function<void (std::vector<int>&)> onVector;
    };
    const std::vector<Case> cases = {
        {"append into a full last chunk", [] (Small& l) { l.push_back (99); },
         [] (std::vector<int>& v) { v.push_back (99); }},
        {"remove the last", [] (Small& l) { l.pop_back(); }, [] (std::vector<int>& v) { v.pop_back(); }},
        {"insert at the front", [] (Small& l) { l.insert (l.begin(), 99); },
         [] (std::vector<int>& v) { v.insert (v.begin(), 99); }},
        {"insert at a chunk edge", [] (Small& l) { l.insert (l.begin() + 4, 99); },
         [] (std::vector<int>& v) { v.insert (v.begin() + 4, 99); }},
        {"erase across chunks", [] (Small& l) { l.erase (l.begin() + 3, l.begin() + 9); },
         [] (std::vector<int>& v) { v.erase (v.begin() + 3, v.begin() + 9); }},
        {"erase the odd ones", [] (Small& l) { erase_if (l, [] (int x) { return x % 2 != 0; }); },
         [] (std::vector<int>& v) { std::erase_if (v, [] (int x) { return x % 2 != 0; }); }},
        {"change one in the middle", [] (Small& l) { l[6] = 99; }, [] (std::vector<int>& v) { v[6] = 99; }},
        {"sort backwards", [] (Small& l) { std::sort (l.begin(), l.end(), std::greater<>()); },
         [] (std::vector<int>& v) { std::sort (v.begin(), v.end(), std::greater<>()); }},
        {"grow and shrink", [] (Small& l) { l.resize (13), l.resize (5); },
         [] (std::vector<int>& v) { v.resize (13), v.resize (5); }},
        {"clear", [] (Small& l) { l.clear(); }, [] (std::vector<int>& v) { v.clear(); }},
    };
    for (const auto& c : cases)
    {
        // With four ints per chunk, twelve elements make three full chunks, 0-3, 4-7 and 8-11, so
        // the cases start in different chunks. Index 4 is the first element of the second chunk,
        // and erasing 3 up to 9 spans all three chunks, leaving 0, 1, 2, 9, 10, 11.
        const auto original = listOf (12);
        auto copy = original;
        std::vector<int> expected (12);
        std::iota (expected.begin(), expected.end(), 0);
        c.onList (copy);
        c.onVector (expected);
        EXPECT_EQ (valuesOf (copy), expected) << c.name;
        EXPECT_EQ (copy.size(), expected.size()) << c.name;
        EXPECT_EQ (valuesOf (original), valuesOf (listOf (12))) << c.name;
        // Equality must agree with comparing the values, so a copy whose contents differ is
        // unequal even while it still shares some chunks with the original.
        EXPECT_EQ (copy == original, expected == valuesOf (original)) << c.name;
    }
}

TEST (ChunkedListTest, AnAppendCopiesOnlyTheLastChunk)
{
    // Ten elements fill chunks of 4, 4 and 2. The append lands in the third chunk, so that is the
    // only chunk the copy gets its own of, and the count stays 3.
    const auto original = listOf (10);
    auto copy = original;
    copy.push_back (10);
    ASSERT_EQ (copy.chunkCount(), 3u);
    EXPECT_EQ (copy.chunkIdentity (0), original.chunkIdentity (0));
    EXPECT_EQ (copy.chunkIdentity (1), original.chunkIdentity (1));
    EXPECT_NE (copy.chunkIdentity (2), original.chunkIdentity (2));
    EXPECT_EQ (original.size(), 10u);
}

TEST (SharedListTest, ChangesReachOnlyTheCopyAndOnlyTheElementChanged)
{
    SharedList<Track> original;
    for (auto* name : {"a", "b", "c"})
        original.emplace_back().name = name;
    auto copy = original;

    copy[1].name = "changed";
    // The loop reads through std::as_const so it takes only const access; the identity checks
    // after it show that reading detached no element.
    for (auto& track : std::as_const (copy))
        EXPECT_FALSE (track.name.isEmpty());
    EXPECT_EQ (original[1].name, "b");
    EXPECT_EQ (copy.identity (0), original.identity (0));
    EXPECT_NE (copy.identity (1), original.identity (1));
    EXPECT_EQ (copy.identity (2), original.identity (2));

    // Dropping "a" and putting a default Track in front leaves "c" at index 2, and it is still the
    // original's element.
    erase_if (copy, [] (const Track& t) { return t.name == "a"; });
    copy.insert (copy.begin(), Track());
    EXPECT_EQ (copy.size(), 3u);
    EXPECT_EQ (copy.identity (2), original.identity (2)) << "removal and insertion keep the others shared";
    EXPECT_EQ (original.size(), 3u);
    EXPECT_EQ (original[0].name, "a");
    EXPECT_FALSE (copy == original);
}
} // namespace
} // namespace vesk
