#pragma once

#include "document/Document.h"

#include <functional>
#include <optional>

namespace vesk
{
// One point of the history: a whole copy of the document when it was committed.
struct HistoryEntry
{
    int id = 0;
    int parent = -1; // -1 for the root
    juce::String label;
    juce::int64 time = 0; // milliseconds since 1970
    Document snapshot;
};

// Branching undo history of whole-document snapshots, at most maxEntries points. Snapshots hold
// their own copies of plug-in engine-state trees, so editing the live trees never rewrites history.
class HistoryTree
{
public:
    static constexpr int maxEntries = 400;

    using Clock = std::function<juce::int64()>;

    HistoryTree();

    // Replaces the clock that stamps new points (milliseconds since 1970).
    void setClock (Clock newClock);

    void reset (const Document& document);
    void commit (const Document& document, const juce::String& label);

    // Each moves the current point and returns a copy of its snapshot to assign to the live document
    // (engine-state trees detached from the history's), or nothing when it cannot move.
    std::optional<Document> undo();
    std::optional<Document> redo();
    std::optional<Document> goTo (int id);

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

    std::vector<HistoryEntry> entryList;
    int current = -1;
    int next = 1;
    Clock clock;
};
} // namespace vesk
