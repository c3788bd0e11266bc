#pragma once

#include "document/Document.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk
{
// The document as a history point keeps it: nothing in it changes once made. Tracks and the
// source list equal to those of another snapshot are shared with it, and the others with the
// document they were taken from (tracks, regions and note chunks share what did not change), so a
// point of a big session costs little more than what the edit changed. Engine-state trees are
// copies of their own.
class HistorySnapshot
{
public:
    HistorySnapshot() = default;
    // like: a snapshot to share unchanged parts with, or null.
    HistorySnapshot (const Document& document, const HistorySnapshot* like);

    // A whole copy, with engine-state trees of its own.
    Document document() const;

    size_t trackCount() const { return rest.tracks.size(); }
    const Track& track (size_t index) const { return rest.tracks[index]; }
    const std::vector<Source>& sourceList() const { return *sources; }
    bool sharesTrackWith (const HistorySnapshot& other, size_t index) const;

    // Takes the plug-in states (bytes and engine tree) of the live document's slots of the same
    // identifiers; tracks whose slots already hold them stay shared.
    void takePluginStates (const Document& live);

    // Gives the live document this snapshot's tracks where its own are equal copies (made by a
    // read through a list it shares), so that they share again. Tracks with plug-ins keep theirs.
    void shareTracksWith (Document& live) const;

private:
    Document rest; // all but the sources; its tracks are never changed in place
    std::shared_ptr<const std::vector<Source>> sources = std::make_shared<const std::vector<Source>>();
};

// One point of the history: the document when it was committed.
struct HistoryEntry
{
    int id = 0;
    int parent = -1; // -1 for the root
    juce::String label;
    juce::int64 time = 0; // milliseconds since 1970
    HistorySnapshot snapshot;
};

// Branching undo history of whole-document snapshots, at most maxEntries points. Snapshots hold
// their own copies of plug-in engine-state trees, so editing the live trees never rewrites history.
// A commit shares what did not change with the point it follows.
class HistoryTree
{
public:
    static constexpr int maxEntries = 400;

    using Clock = std::function<juce::int64()>;

    HistoryTree();

    // Replaces the clock that stamps new points (milliseconds since 1970).
    void setClock (Clock newClock);

    // A single root point holding the document. Returns the earlier points, for the caller to free
    // where it suits.
    std::vector<HistoryEntry> reset (const Document& document);
    void commit (const Document& document, const juce::String& label);

    // Each moves the current point and returns a copy of its snapshot to assign to the live document
    // (engine-state trees detached from the history's), or nothing when it cannot move.
    std::optional<Document> undo();
    std::optional<Document> redo();
    std::optional<Document> goTo (int id);

    // The current point takes the live document's plug-in states: what the point saw last, so a
    // later move back to it never loads an older state. Call before leaving the point.
    void keepPluginStates (const Document& live);

    // The current point's shareTracksWith; after a commit.
    void shareTracksWith (Document& live) const;

    // The point whose snapshot the project file holds: the root after a reset, the current point
    // after markSaved, none after forgetSavedPoint (a session that matches no file).
    void markSaved() { saved = current; }
    void forgetSavedPoint() { saved = -1; }
    bool atSavedPoint() const { return saved != -1 && saved == current; }

    bool canUndo() const;
    bool canRedo() const;
    int depth (int id) const;
    const HistoryEntry* find (int id) const;

    // {"entries": [...], "current", "canUndo", "canRedo"}.
    juce::var toJson() const;

    const std::vector<HistoryEntry>& entries() const { return entryList; }
    int currentId() const { return current; }
    int nextId() const { return next; }

private:
    void append (const Document& document, int parent, const juce::String& label);
    void pruneOne();
    std::optional<Document> moveTo (const HistoryEntry* entry);
    HistoryEntry* findEntry (int id);
    std::vector<int> depths() const;
    std::vector<bool> pathFlags() const;

    std::vector<HistoryEntry> entryList;
    int current = -1;
    int next = 1;
    int saved = -1;
    Clock clock;
};
} // namespace vesk
