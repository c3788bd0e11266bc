/*
 * Exercises HistoryTree, a branching undo history. reset stores a root snapshot, commit adds a
 * child of the current point, and undo, redo and goTo move the current point and hand back a
 * snapshot for the live document. The fixture replaces the tree's clock with its own now value, so
 * the test sets each commit's time, and expectValid checks the tree's structure after each fixture
 * commit. The tests cover redo's branch choice, pruning to 400 entries with re-parenting,
 * snapshots that share unchanged parts yet never see later live edits, keepPluginStates, the saved
 * point and toJson's depth and path fields.
 */
#include "DocumentFixtures.h"
#include "document/History.h"

#include <gtest/gtest.h>
#include <set>

namespace vesk
{
namespace
{
// The documents differ only by name, so nameOf tells which snapshot a move returned.
Document named (const juce::String& name)
{
    Document document;
    document.name = name;
    return document;
}

// The tree's invariants; checked after every step.
void expectValid (const HistoryTree& tree)
{
    const auto& entries = tree.entries();
    // The rules are: at most 400 entries; an empty tree has current -1; the first entry is the
    // root with parent -1; ids rise strictly and stay below nextId; every other entry's parent is
    // still present, so pruning must re-parent; and the current id exists.
    ASSERT_LE (entries.size(), 400u);
    if (entries.empty())
    {
        EXPECT_EQ (tree.currentId(), -1);
        return;
    }
    EXPECT_EQ (entries.front().parent, -1);
    std::set<int> ids;
    int previous = 0;
    for (const auto& entry : entries)
    {
        EXPECT_GT (entry.id, previous);
        previous = entry.id;
        ids.insert (entry.id);
    }
    EXPECT_LT (previous, tree.nextId());
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_TRUE (ids.count (entries[i].parent)) << "entry " << entries[i].id << " has no parent";
    EXPECT_TRUE (ids.count (tree.currentId()));
}

juce::String nameOf (const std::optional<Document>& snapshot)
{
    return snapshot ? snapshot->name : "none";
}

class HistoryTest : public ::testing::Test
{
protected:
    HistoryTest()
    {
        tree.setClock ([this] { return now; });
    }

    // Sets the clock first so the entry carries time, and uses the label as the document's name.
    void commit (const juce::String& name, juce::int64 time)
    {
        now = time;
        tree.commit (named (name), name);
        expectValid (tree);
    }

    HistoryTree tree;
    juce::int64 now = 3000000000000LL;
};

TEST_F (HistoryTest, EmptyTreeAndRoot)
{
    expectValid (tree);
    EXPECT_FALSE (tree.canUndo());
    EXPECT_FALSE (tree.canRedo());
    EXPECT_EQ (nameOf (tree.undo()), "none");
    EXPECT_EQ (juce::JSON::toString (tree.toJson(), true),
               R"({"entries": [], "current": -1, "canUndo": false, "canRedo": false})");

    // A commit on an empty tree makes the root, id 1, labelled "Session opened" whatever label was
    // passed.
    commit ("ignored label", now);
    ASSERT_EQ (tree.entries().size(), 1u);
    EXPECT_EQ (tree.entries()[0].id, 1);
    EXPECT_EQ (tree.entries()[0].label, "Session opened");
    EXPECT_EQ (nameOf (tree.undo()), "none");
    EXPECT_EQ (nameOf (tree.redo()), "none");
    EXPECT_EQ (juce::JSON::toString (tree.toJson(), true),
               R"({"entries": [{"id": 1, "parent": -1, "label": "Session opened", "time": 3000000000000, )"
               R"("depth": 0, "current": true, "onPath": true, "tracks": 0}], "current": 1, "canUndo": false, )"
               R"("canRedo": false})");
}

TEST_F (HistoryTest, BranchesStayReachable)
{
    tree.reset (named ("root"));
    commit ("A", now + 10);
    commit ("A2", now + 11);
    EXPECT_EQ (nameOf (tree.undo()), "A");
    EXPECT_EQ (nameOf (tree.undo()), "root");
    expectValid (tree);
    // Committing after an undo to the root adds B (id 4) as a second child of the root instead of
    // dropping A (2) and A2 (3).
    commit ("B", now + 20);
    EXPECT_EQ (nameOf (tree.undo()), "root");
    EXPECT_TRUE (tree.canRedo());
    EXPECT_EQ (nameOf (tree.redo()), "B"); // the branch made last
    EXPECT_FALSE (tree.canRedo());
    // goTo on the current point still returns its snapshot. An unknown id returns nothing and
    // leaves the current point at 3.
    EXPECT_EQ (nameOf (tree.goTo (3)), "A2");
    EXPECT_EQ (nameOf (tree.goTo (3)), "A2");
    EXPECT_EQ (nameOf (tree.goTo (99)), "none");
    EXPECT_EQ (tree.currentId(), 3);
    expectValid (tree);

    // depth counts steps up to the root: A2 is two below it, and an unknown id gives 0.
    EXPECT_EQ (tree.depth (3), 2);
    EXPECT_EQ (tree.depth (1), 0);
    EXPECT_EQ (tree.depth (99), 0);
    const auto json = tree.toJson();
    juce::StringArray path;
    for (const auto& entry : *json["entries"].getArray())
        path.add (entry["label"].toString() + (entry["onPath"] ? "+" : "-") + (entry["current"] ? "*" : ""));
    EXPECT_EQ (path.joinIntoString (","), "Session opened+,A+,A2+*,B-");
    EXPECT_EQ (test::keysOf (json["entries"][0]).joinIntoString (","),
               "id,parent,label,time,depth,current,onPath,tracks");
}

TEST_F (HistoryTest, RedoTakesTheLatestTimeThenTheGreatestNumber)
{
    struct Case
    {
        juce::int64 timeA, timeB;
        const char* redoTo;
    };
    // Redo picks the child with the latest time and breaks ties by the larger id. Equal times of 5
    // give B, the later id, while A at 9 beats B at 5.
    const Case cases[] = {{5, 5, "B"}, {5, 9, "B"}, {9, 5, "A"}};
    for (const auto& c : cases)
    {
        tree.reset (named ("root"));
        commit ("A", c.timeA);
        tree.undo();
        commit ("B", c.timeB);
        tree.undo();
        EXPECT_EQ (nameOf (tree.redo()), c.redoTo) << c.timeA << " " << c.timeB;
        expectValid (tree);
    }
}

TEST_F (HistoryTest, LinearHistoryDropsTheOldestAfterTheRoot)
{
    tree.reset (named ("root"));
    for (int i = 2; i <= 401; ++i)
        commit ("P" + juce::String (i), now + i);
    // The root plus 400 commits makes 401 entries, one too many. Id 2, the oldest after the root,
    // is dropped and its child 3 moves under the root, so goTo(2) then finds nothing.
    ASSERT_EQ (tree.entries().size(), 400u);
    EXPECT_EQ (tree.entries()[1].id, 3);
    EXPECT_EQ (tree.entries()[1].parent, 1);
    EXPECT_EQ (tree.entries().back().id, 401);
    EXPECT_EQ (nameOf (tree.goTo (2)), "none");
    EXPECT_EQ (tree.currentId(), 401);

    commit ("P402", now + 402);
    EXPECT_EQ (tree.entries()[1].id, 4);
    // P402 drops id 3 too, which leaves the chain 4 to 402 below the root: 399 entries, hence
    // depth 399.
    EXPECT_EQ (tree.depth (402), 399);
}

TEST_F (HistoryTest, LeavesOfTheRootDropTheSecondEntry)
{
    tree.reset (named ("root"));
    for (int i = 2; i <= 401; ++i)
    {
        // Every commit lands directly under the root, so the 401st entry again removes the entry
        // in second place, id 2.
        tree.goTo (1);
        commit ("C" + juce::String (i), now + i);
    }
    ASSERT_EQ (tree.entries().size(), 400u);
    EXPECT_EQ (tree.entries()[1].id, 3);
    for (const auto& entry : tree.entries())
        EXPECT_EQ (entry.parent, entry.id == 1 ? -1 : 1);
}

TEST_F (HistoryTest, DroppedSecondEntryHandsItsChildrenToItsParent)
{
    tree.reset (named ("root"));
    commit ("X", now + 2);
    commit ("Y", now + 3);
    tree.undo();
    commit ("Z", now + 4);
    // X is 2, Y is 3 and Z is 4, with Y and Z both children of X. The leaves 5 to 401 bring the
    // count to 401, so X goes and Y and Z are handed to the root, which is where undo from Z now
    // lands.
    for (int i = 5; i <= 401; ++i)
    {
        tree.goTo (1);
        commit ("L" + juce::String (i), now + i);
    }
    ASSERT_EQ (tree.entries().size(), 400u);
    EXPECT_EQ (tree.find (2), nullptr);
    EXPECT_EQ (tree.find (3)->parent, 1);
    EXPECT_EQ (tree.find (4)->parent, 1);
    tree.goTo (4);
    EXPECT_EQ (nameOf (tree.undo()), "root");
}

TEST_F (HistoryTest, SnapshotsOwnTheirEngineStateTrees)
{
    Document live = test::fullDocument();
    auto liveTree = [&live] { return live.tracks[1].plugins[0].engineState; };
    tree.reset (live);
    // Changing the live tree after reset must not reach the root's snapshot, which shows reset
    // kept a tree of its own.
    liveTree().setProperty ("changed", 1, nullptr);
    tree.commit (live, "changed");

    auto restored = tree.undo();
    ASSERT_TRUE (restored.has_value());
    EXPECT_FALSE (restored->tracks[1].plugins[0].engineState.hasProperty ("changed"));
    EXPECT_EQ (restored->revision, 17);

    // Loading the restored snapshot into live and editing its tree leaves both the stored point 1
    // and a fresh goTo(1) untouched, while point 2 keeps "changed".
    live = *restored;
    liveTree().setProperty ("again", 1, nullptr);
    EXPECT_FALSE (tree.find (1)->snapshot.track (1).plugins[0].engineState.hasProperty ("again"));
    EXPECT_FALSE (tree.goTo (1)->tracks[1].plugins[0].engineState.hasProperty ("again"));
    EXPECT_TRUE (tree.goTo (2)->tracks[1].plugins[0].engineState.hasProperty ("changed"));
}

// A commit shares the tracks and sources that did not change with the point it follows, also
// after tracks moved or a plug-in's engine tree was replaced by an equal one; every point still
// gives back exactly the document committed.
TEST_F (HistoryTest, PointsShareWhatDidNotChange)
{
    Document live = test::fullDocument();
    std::vector<juce::String> committed;
    // The first call resets the tree and later calls commit. Each call also records the document's
    // JSON for the final comparison.
    const auto commitLive = [&] (const char* label)
    {
        if (tree.entries().empty())
            tree.reset (live);
        else
            tree.commit (live, label);
        committed.push_back (test::comparableJson (live));
    };
    const auto snapshot = [this] (int id) -> const HistorySnapshot& { return tree.find (id)->snapshot; };

    commitLive ("root");
    live.tracks[0].name = "renamed";
    commitLive ("rename");
    EXPECT_FALSE (snapshot (2).sharesTrackWith (snapshot (1), 0));
    EXPECT_TRUE (snapshot (2).sharesTrackWith (snapshot (1), 1)) << "the track with a plug-in is unchanged";
    EXPECT_EQ (&snapshot (2).sourceList(), &snapshot (1).sourceList());

    // After the swap, point 3 holds the very track objects of point 2 at their new positions.
    std::swap (live.tracks[0], live.tracks[1]);
    commitLive ("swap");
    EXPECT_EQ (&snapshot (3).track (0), &snapshot (2).track (1));
    EXPECT_EQ (&snapshot (3).track (1), &snapshot (2).track (0));

    auto& slot = live.tracks[0].plugins[0];
    // An equal but distinct engine tree keeps track 0 shared, whereas the moved source path gives
    // point 4 a source list of its own.
    slot.engineState = slot.engineState.createCopy();
    live.sources.front().path = "/music/moved.wav";
    commitLive ("same state, source moved");
    EXPECT_TRUE (snapshot (4).sharesTrackWith (snapshot (3), 0));
    EXPECT_NE (&snapshot (4).sourceList(), &snapshot (3).sourceList());

    // slot still refers into live, so this edits track 0's tree and unshares only that track.
    slot.engineState.setProperty ("changed", 1, nullptr);
    commitLive ("state changed");
    EXPECT_FALSE (snapshot (5).sharesTrackWith (snapshot (4), 0));
    EXPECT_TRUE (snapshot (5).sharesTrackWith (snapshot (4), 1));

    for (int id = 1; id <= (int) committed.size(); ++id)
        EXPECT_EQ (test::comparableJson (*tree.goTo (id)), committed[(size_t) id - 1]) << id;
}

// A point made after one note was added to a long region shares the other tracks, the other
// regions of that track and every chunk of notes but the last with the point before; a step back
// hands the live document the point's own elements, not copies.
TEST_F (HistoryTest, APointSharesTheRegionsAndNoteChunksTheEditLeftAlone)
{
    Document live;
    auto& piano = live.addTrack ("Piano", "instrument");
    for (int c = 0; c < 3; ++c)
    {
        auto& clip = piano.clips.emplace_back();
        clip.id = "clp" + juce::String (c);
        clip.isMidi = true;
        for (int i = 0; i < 5000; ++i)
            clip.notes.push_back ({36 + i % 48, i * 0.25, 0.2, 100});
    }
    live.addTrack ("Bass", "audio");
    tree.reset (live);
    // The appended note falls in the last chunk of the first region's notes, the only chunk the
    // commit has to replace.
    live.tracks[0].clips[0].notes.push_back ({60, 9999.0, 1.0, 90});
    tree.commit (live, "Add note");

    const auto& first = tree.find (1)->snapshot;
    const auto& second = tree.find (2)->snapshot;
    EXPECT_TRUE (second.sharesTrackWith (first, 1));
    EXPECT_FALSE (second.sharesTrackWith (first, 0));
    const auto& before = first.track (0).clips;
    const auto& after = second.track (0).clips;
    EXPECT_EQ (after.identity (1), before.identity (1));
    EXPECT_EQ (after.identity (2), before.identity (2));
    const auto& notesBefore = before[0].notes;
    const auto& notesAfter = after[0].notes;
    ASSERT_EQ (notesAfter.size(), 5001u);
    ASSERT_EQ (notesAfter.chunkCount(), notesBefore.chunkCount());
    for (size_t c = 0; c + 1 < notesAfter.chunkCount(); ++c)
        EXPECT_EQ (notesAfter.chunkIdentity (c), notesBefore.chunkIdentity (c)) << c;
    EXPECT_NE (notesAfter.chunkIdentity (notesAfter.chunkCount() - 1),
               notesBefore.chunkIdentity (notesBefore.chunkCount() - 1));

    // Undo gives a document whose second track is the very object kept in point 1. The live
    // document, a separate value, still holds 5001 notes.
    const auto undone = tree.undo();
    ASSERT_TRUE (undone);
    EXPECT_EQ (undone->tracks.identity (1), &first.track (1));
    EXPECT_EQ (undone->tracks[0].clips[0].notes.size(), 5000u);
    EXPECT_EQ (live.tracks[0].clips[0].notes.back().start, 9999.0) << "the live document keeps its edit";
}

// Snapshots share the large blocks of a slot (its state bytes and the engine tree's copy of them)
// instead of copying them, and still never see what the live document does to them later.
TEST_F (HistoryTest, SnapshotsShareStateBytesButNeverSeeLaterChanges)
{
    Document live = test::fullDocument();
    auto slot = [&live]() -> PluginSlot& { return live.tracks[1].plugins[0]; };
    juce::MemoryBlock big (1 << 20);
    big.fillWith (7);
    slot().state = big;
    slot().engineState.setProperty ("state", big.toBase64Encoding(), nullptr);
    // Compares character pointers, so equal text only passes when the same string storage is
    // shared.
    const auto engineText = [] (const PluginSlot& s) { return s.engineState["state"].toString().getCharPointer(); };

    tree.reset (live);
    for (int i = 0; i < 20; ++i)
    {
        live.name = "edit " + juce::String (i);
        tree.commit (live, live.name);
    }
    // 20 commits that only rename give 21 entries, and every one shares the 1 MiB block and the
    // base64 text with the live slot.
    for (const auto& entry : tree.entries())
    {
        const auto& kept = entry.snapshot.track (1).plugins[0];
        EXPECT_TRUE (kept.state.sharesBlockWith (slot().state)) << entry.id;
        EXPECT_EQ (engineText (kept), engineText (slot())) << entry.id;
    }

    slot().state.append ("+", 1); // the live copy gets bytes of its own
    slot().engineState.setProperty ("state", "changed", nullptr);
    EXPECT_EQ (tree.find (21)->snapshot.track (1).plugins[0].state, big);
    tree.commit (live, "state changed");

    // Undo from the new point 22 returns point 21's original bytes and base64 text.
    auto restored = tree.undo();
    ASSERT_TRUE (restored.has_value());
    EXPECT_EQ (restored->tracks[1].plugins[0].state, big);
    EXPECT_EQ (restored->tracks[1].plugins[0].engineState["state"].toString(), big.toBase64Encoding());
    live = *restored;
    slot().state = juce::MemoryBlock ("other", 5);
    EXPECT_EQ (tree.find (21)->snapshot.track (1).plugins[0].state, big);
    EXPECT_EQ (tree.redo()->tracks[1].plugins[0].state.getSize(), big.getSize() + 1);
}

// The current point takes the live plug-in states it is left with; the other points, the rest of
// its snapshot and the tracks whose slots already hold them stay as they were.
TEST_F (HistoryTest, TheCurrentPointKeepsTheLivePlugInStates)
{
    Document live = test::fullDocument();
    auto slot = [&live]() -> PluginSlot& { return live.tracks[1].plugins[0]; };
    tree.reset (live);
    live.name = "second";
    tree.commit (live, "second");
    const auto kept = [this] (int id) { return tree.find (id)->snapshot.track (1).plugins[0]; };
    const auto before = kept (2);

    // A name change with unchanged states gives keepPluginStates nothing to take. Point 2 still
    // shares track 1 and keeps the name "second".
    live.name = "not undoable";
    tree.keepPluginStates (live);
    EXPECT_TRUE (tree.find (2)->snapshot.sharesTrackWith (tree.find (1)->snapshot, 1)) << "nothing to take";

    slot().state = juce::MemoryBlock ("turned", 6);
    slot().engineState.setProperty ("state", "dHVybmVk", nullptr);
    // The changed live states are taken into the current point, which shares the byte block and
    // holds an equivalent engine tree, while track 0 stays shared with point 1.
    tree.keepPluginStates (live);
    EXPECT_TRUE (kept (2).state.sharesBlockWith (slot().state));
    EXPECT_TRUE (kept (2).engineState.isEquivalentTo (slot().engineState));
    EXPECT_EQ (kept (1).state, before.state) << "an older point keeps what it saw";
    EXPECT_TRUE (tree.find (2)->snapshot.sharesTrackWith (tree.find (1)->snapshot, 0));
    EXPECT_EQ (tree.goTo (2)->name, "second");

    slot().engineState.setProperty ("later", 1, nullptr);
    EXPECT_FALSE (kept (2).engineState.hasProperty ("later")) << "a tree of its own";
    // With every live slot gone, keepPluginStates leaves point 2's slot as it was. Undo to point 1
    // and redo back to point 2 both still find one slot.
    live.tracks[1].plugins.clear();
    tree.keepPluginStates (live);
    EXPECT_EQ (tree.undo()->tracks[1].plugins.size(), 1u) << "a removed slot leaves the point alone";
    EXPECT_EQ (tree.redo()->tracks[1].plugins[0].state, juce::MemoryBlock ("turned", 6));
}

// The saved point: the root after a reset, where markSaved was called, none once forgotten.
TEST_F (HistoryTest, OnlyTheSavedPointCountsAsSaved)
{
    // After reset the root is saved. Moving off the root and back restores the flag, since it
    // belongs to a point rather than to the latest action.
    tree.reset (named ("root"));
    EXPECT_TRUE (tree.atSavedPoint());
    commit ("A", now + 1);
    EXPECT_FALSE (tree.atSavedPoint());
    tree.undo();
    EXPECT_TRUE (tree.atSavedPoint());
    tree.redo();
    // markSaved moves the saved point to the current one, A (id 2).
    tree.markSaved();
    commit ("B", now + 2);
    EXPECT_FALSE (tree.atSavedPoint());
    tree.goTo (2);
    EXPECT_TRUE (tree.atSavedPoint());
    tree.forgetSavedPoint();
    EXPECT_FALSE (tree.atSavedPoint());
    tree.goTo (1);
    EXPECT_FALSE (tree.atSavedPoint());
}

// Depths and the path in the tree's JSON follow the parents also after pruning re-parented points.
TEST_F (HistoryTest, DepthsAndPathAfterPruning)
{
    // X is 2, Y is 3 and Z is 4 below X, then the chain L5 to L402 goes below Z: 402 entries in
    // all, two above the limit.
    tree.reset (named ("root"));
    commit ("X", now + 2);
    commit ("Y", now + 3);
    tree.undo();
    commit ("Z", now + 4);
    for (int i = 5; i <= 402; ++i)
        commit ("L" + juce::String (i), now + i); // a chain below Z: drops Z, then the chain's first point
    const auto json = tree.toJson();
    const auto& items = *json["entries"].getArray();
    ASSERT_EQ (items.size(), 400);
    for (const auto& item : items)
    {
        const auto id = (int) item["id"];
        EXPECT_EQ ((int) item["depth"], tree.depth (id)) << id;
        // Y, id 3, is a side branch beside the current chain, so it alone can be off the path, and
        // only while it is still kept.
        const bool onPath = id != 3 || tree.find (3) == nullptr; // only a dropped branch is off the path
        EXPECT_EQ ((bool) item["onPath"], onPath) << id;
    }
    EXPECT_EQ ((int) items.getLast()["depth"], tree.depth (402));
}
} // namespace
} // namespace vesk
