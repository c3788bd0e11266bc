/*
 * Keeps an undo tree of document snapshots, each point with a parent, so undo follows the parent
 * and redo picks the newest child. HistorySnapshot stores a document's scalar fields plus its
 * tracks and sources as shared pieces, reusing the previous snapshot's objects when they are
 * equal. Tracks with plug-ins get their own engine-state trees. HistoryTree appends a point on
 * each commit, drops one when over maxEntries, and returns a fresh Document on every move.
 * keepPluginStates copies the live slots' states into the current point, and shareTracksWith hands
 * the live document the current point's equal track objects.
 */
#include "document/History.h"

#include "document/EarlierTracks.h"
#include "platform/text/StringKeys.h"

#include <unordered_map>

namespace vesk
{
namespace
{
// A copy of the track whose plug-in engine-state trees are its own.
Track detachedCopy (const Track& track)
{
    // Each slot's engine state is replaced by createCopy, so the copy owns its trees.
    Track copy = track;
    for (auto& slot : copy.plugins)
        slot.engineState = slot.engineState.createCopy();
    return copy;
}

int childCount (const std::vector<HistoryEntry>& entries, int id)
{
    int count = 0;
    for (const auto& entry : entries)
        if (entry.parent == id)
            ++count;
    return count;
}

// Each plug-in slot of the document by its identifier; the first of a repeated one.
StringMap<const PluginSlot*> slotsById (const Document& document)
{
    StringMap<const PluginSlot*> slots;
    for (const auto& track : document.tracks)
        for (const auto& slot : track.plugins)
            slots.try_emplace (slot.id, &slot);
    return slots;
}

bool holdsStateOf (const PluginSlot& slot, const PluginSlot& live)
{
    // Both the saved state and the engine tree must match; the tree is compared by content, not
    // identity.
    return slot.state == live.state && slot.engineState.isEquivalentTo (live.engineState);
}

// The track with the live slots' states, or nothing when it holds them already.
std::optional<Track> withLiveStates (const Track& track, const StringMap<const PluginSlot*>& live)
{
    // The track is copied only at the first slot whose live state differs, so unchanged tracks
    // cost nothing; slots with no live counterpart keep their state.
    std::optional<Track> changed;
    for (size_t i = 0; i < track.plugins.size(); ++i)
    {
        const auto found = live.find (track.plugins[i].id);
        if (found == live.end() || holdsStateOf (track.plugins[i], *found->second))
            continue;
        if (! changed)
            changed = track;
        auto& slot = changed->plugins[i];
        slot.state = found->second->state;
        slot.engineState = found->second->engineState.createCopy();
    }
    return changed;
}
} // namespace

HistorySnapshot::HistorySnapshot (const Document& document, const HistorySnapshot* like)
{
    // Every field of the document but its two lists.
    rest.name = document.name;
    rest.bpm = document.bpm;
    rest.num = document.num;
    rest.den = document.den;
    rest.revision = document.revision;

    // Consecutive snapshots share one sources vector while the list is unchanged.
    if (like != nullptr && *like->sources == document.sources)
        sources = like->sources;
    else
        sources = std::make_shared<const std::vector<Source>> (document.sources);

    // Without an earlier snapshot this empty list makes EarlierTracks find nothing.
    static const SharedList<Track> none;
    const auto& likeTracks = like != nullptr ? like->rest.tracks : none;
    // A track equal to the earlier snapshot's, at the same place or found by id, shares that
    // object.
    EarlierTracks earlier (likeTracks.size(), [&likeTracks] (size_t i) -> const Track& { return likeTracks[i]; });
    rest.tracks.reserve (document.tracks.size());
    // A changed track without plug-ins shares the document's own object; one with plug-ins is
    // copied so the snapshot has its own engine-state trees.
    for (size_t i = 0; i < document.tracks.size(); ++i)
    {
        const auto& track = document.tracks[i];
        if (const auto kept = earlier.find (track, i))
            rest.tracks.push_back_shared (likeTracks.shared (*kept));
        else if (track.plugins.empty())
            rest.tracks.push_back_shared (document.tracks.shared (i)); // copied by the document before a change
        else
            rest.tracks.push_back (detachedCopy (track));
    }
}

Document HistorySnapshot::document() const
{
    // The returned document copies its tracks' engine-state trees again, so edits to it do not
    // share trees with the snapshot.
    Document copy = rest;
    copy.sources = *sources;
    for (size_t i = 0; i < rest.tracks.size(); ++i)
        if (! rest.tracks[i].plugins.empty())
            for (auto& slot : copy.tracks[i].plugins)
                slot.engineState = slot.engineState.createCopy();
    return copy;
}

bool HistorySnapshot::sharesTrackWith (const HistorySnapshot& other, size_t index) const
{
    // True only for the same object at the same index in both; false past either end.
    return index < rest.tracks.size() && index < other.rest.tracks.size()
           && rest.tracks.identity (index) == other.rest.tracks.identity (index);
}

void HistorySnapshot::takePluginStates (const Document& live)
{
    // Live slots are matched by id across all tracks; with none, nothing changes.
    const auto slots = slotsById (live);
    if (slots.empty())
        return;
    for (size_t i = 0; i < rest.tracks.size(); ++i)
        if (auto changed = withLiveStates (std::as_const (rest.tracks)[i], slots))
            rest.tracks.share (i, std::make_shared<const Track> (std::move (*changed)));
}

void HistorySnapshot::shareTracksWith (Document& live) const
{
    // Only a document with the same number of tracks is matched, place by place.
    if (live.tracks.size() != rest.tracks.size())
        return;
    for (size_t i = 0; i < rest.tracks.size(); ++i)
    {
        const auto& mine = rest.tracks[i];
        // Handing the live document the snapshot's object lets the next snapshot reuse it by
        // identity; tracks with plug-ins are never handed over, keeping engine trees apart.
        if (live.tracks.identity (i) != &mine && mine.plugins.empty() && std::as_const (live.tracks)[i] == mine)
            live.tracks.share (i, rest.tracks.shared (i));
    }
}

// Times are wall-clock milliseconds unless setClock replaces the clock.
HistoryTree::HistoryTree() : clock ([] { return juce::Time::currentTimeMillis(); }) {}

void HistoryTree::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

void HistoryTree::append (const Document& document, int parent, const juce::String& label)
{
    HistoryEntry entry;
    entry.id = next++;
    entry.parent = parent;
    entry.label = label;
    entry.time = clock();
    // The parent's snapshot is looked up and used before push_back, which may reallocate the list.
    const auto* like = find (parent);
    entry.snapshot = HistorySnapshot (document, like != nullptr ? &like->snapshot : nullptr);
    entryList.push_back (std::move (entry));
    current = entryList.back().id;
}

std::vector<HistoryEntry> HistoryTree::reset (const Document& document)
{
    // Old entries go back to the caller; ids restart at 1, and the new root, with parent -1, is
    // marked saved.
    auto earlier = std::exchange (entryList, {});
    current = -1;
    next = 1;
    append (document, -1, "Session opened");
    saved = current;
    return earlier;
}

void HistoryTree::keepPluginStates (const Document& live)
{
    if (auto* entry = findEntry (current))
        entry->snapshot.takePluginStates (live);
}

void HistoryTree::shareTracksWith (Document& live) const
{
    if (const auto* entry = find (current))
        entry->snapshot.shareTracksWith (live);
}

void HistoryTree::commit (const Document& document, const juce::String& label)
{
    // With no entries, the first commit becomes the root, labelled "Session opened" rather than
    // with the given label.
    if (entryList.empty())
    {
        reset (document);
        return;
    }
    append (document, current, label);
    // One point is dropped per commit once over the limit, so the list stays at maxEntries from
    // then on.
    if ((int) entryList.size() > maxEntries)
        pruneOne();
}

// Drops the oldest non-current point with exactly one child (else the second point), handing its
// children to its parent so that the tree stays connected. The root is never dropped.
void HistoryTree::pruneOne()
{
    std::unordered_map<int, int> children;
    for (const auto& entry : entryList)
        ++children[entry.parent];
    // The scan starts at index 1. Example: root 1 → 2 → 3 with 3 current: 2 has one child and is
    // dropped, and 3's parent becomes 1.
    size_t drop = 1;
    for (size_t i = 1; i < entryList.size(); ++i)
        if (entryList[i].id != current && children[entryList[i].id] == 1)
        {
            drop = i;
            break;
        }

    const auto droppedId = entryList[drop].id;
    const auto droppedParent = entryList[drop].parent;
    // The dropped point's parent was made earlier, so parents still come before their children in
    // the list, as depths relies on.
    for (auto& entry : entryList)
        if (entry.parent == droppedId)
            entry.parent = droppedParent;
    entryList.erase (entryList.begin() + (std::ptrdiff_t) drop);
}

const HistoryEntry* HistoryTree::find (int id) const
{
    for (const auto& entry : entryList)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

HistoryEntry* HistoryTree::findEntry (int id)
{
    return const_cast<HistoryEntry*> (find (id));
}

std::optional<Document> HistoryTree::moveTo (const HistoryEntry* entry)
{
    if (entry == nullptr)
        return std::nullopt;
    // current moves only when the target exists; a null target leaves everything as it is.
    current = entry->id;
    return entry->snapshot.document();
}

std::optional<Document> HistoryTree::undo()
{
    const auto* here = find (current);
    // Nothing to undo at the root (parent -1) or without a current point.
    if (here == nullptr || here->parent == -1)
        return std::nullopt;
    return moveTo (find (here->parent));
}

// The child made last: greatest time, then greatest number (several commits share a millisecond).
std::optional<Document> HistoryTree::redo()
{
    // Example: children with times 1000, 1000 and 900 and ids 5, 7, 6 give id 7.
    const HistoryEntry* best = nullptr;
    for (const auto& entry : entryList)
        if (entry.parent == current && current != -1)
            if (best == nullptr || entry.time > best->time || (entry.time == best->time && entry.id > best->id))
                best = &entry;
    return moveTo (best);
}

std::optional<Document> HistoryTree::goTo (int id)
{
    return moveTo (find (id));
}

bool HistoryTree::canUndo() const
{
    const auto* here = find (current);
    return here != nullptr && here->parent != -1;
}

bool HistoryTree::canRedo() const
{
    return current != -1 && childCount (entryList, current) > 0;
}

int HistoryTree::depth (int id) const
{
    int steps = 0;
    // Counts parent steps up to the root, capped at the list size so a cycle cannot loop forever.
    for (const auto* entry = find (id); entry != nullptr && entry->parent != -1; entry = find (entry->parent))
        if (++steps > (int) entryList.size())
            break; // never loops on a broken chain
    // An unknown id gives 0, as does the root.
    return find (id) != nullptr ? steps : 0;
}

// Parent steps to the root of every entry, in list order, found in one pass: a parent is made
// before its children and pruning hands children only to earlier points, so it always comes
// first. 0 for an entry whose chain is broken.
std::vector<int> HistoryTree::depths() const
{
    std::unordered_map<int, size_t> indexById;
    indexById.reserve (entryList.size());
    std::vector<int> steps (entryList.size(), 0);
    for (size_t i = 0; i < entryList.size(); ++i)
    {
        // A parent not yet indexed, such as the root's -1, leaves the depth at 0.
        const auto parent = indexById.find (entryList[i].parent);
        if (parent != indexById.end())
            steps[i] = steps[parent->second] + 1;
        indexById.emplace (entryList[i].id, i);
    }
    return steps;
}

// Whether each entry lies on the path from the current one up to the root; none without a
// current point.
std::vector<bool> HistoryTree::pathFlags() const
{
    std::unordered_map<int, size_t> indexById;
    indexById.reserve (entryList.size());
    for (size_t i = 0; i < entryList.size(); ++i)
        indexById.emplace (entryList[i].id, i);
    std::vector<bool> onPath (entryList.size(), false);
    // Walks parents from current and stops at an unknown id (the root's -1) or at an entry already
    // marked, so a cycle ends.
    for (auto found = indexById.find (current); found != indexById.end() && ! onPath[found->second];
         found = indexById.find (entryList[found->second].parent))
        onPath[found->second] = true;
    return onPath;
}

juce::var HistoryTree::toJson() const
{
    // Depths and path flags are computed once for all entries rather than per entry.
    const auto steps = depths();
    const auto onPath = pathFlags();
    juce::Array<juce::var> items;
    items.ensureStorageAllocated ((int) entryList.size());
    for (size_t i = 0; i < entryList.size(); ++i)
    {
        const auto& entry = entryList[i];
        auto* item = new juce::DynamicObject();
        item->setProperty ("id", entry.id);
        item->setProperty ("parent", entry.parent);
        item->setProperty ("label", entry.label);
        item->setProperty ("time", entry.time);
        item->setProperty ("depth", steps[i]);
        item->setProperty ("current", entry.id == current);
        item->setProperty ("onPath", (bool) onPath[i]);
        item->setProperty ("tracks", (int) entry.snapshot.trackCount());
        items.add (juce::var (item));
    }

    auto* tree = new juce::DynamicObject();
    tree->setProperty ("entries", items);
    tree->setProperty ("current", current);
    tree->setProperty ("canUndo", canUndo());
    tree->setProperty ("canRedo", canRedo());
    return juce::var (tree);
}
} // namespace vesk
