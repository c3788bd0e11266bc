/*
 * Checks that DocumentPageText, which keeps text from earlier writes, gives the same bytes as
 * writing the whole document at once. One writer and one document go through a fixed list of
 * changes in order, and each step builds on what the earlier ones left. After each step the
 * writer's output is compared with toPageJsonBytes of the full JSON.
 */
#include "DocumentFixtures.h"
#include "document/DocumentJson.h"
#include "document/DocumentPageText.h"
#include "platform/text/JsonWriter.h"

#include <functional>
#include <gtest/gtest.h>

namespace vesk
{
namespace
{
// The text kept from earlier writes must be what writing the whole document gives, after every kind
// of change: edits inside a track, tracks added, removed, reordered, repeated identifiers, sources
// added, changed and removed, and notes of a long region changed in one of its chunks.
TEST (DocumentPageText, EqualsTheWholeDocumentWrittenAfterEveryChange)
{
    // The steps depend on their order. "tracks swapped" needs the three tracks left after one is
    // added first, and the note edits need the long region that was just appended as the last clip
    // of track 0.
    const std::vector<std::pair<const char*, std::function<void (Document&)>>> steps{
        {"first write", [] (Document&) {}},
        {"unchanged", [] (Document&) {}},
        {"region renamed", [] (Document& d) { d.tracks[1].clips[0].name = "renamed \"take\""; }},
        {"track volume", [] (Document& d) { d.tracks[0].volumeDb = -6.5f; }},
        {"bypass", [] (Document& d) { d.tracks[1].plugins[0].bypassed = true; }},
        {"new state bytes", [] (Document& d) { d.tracks[1].plugins[0].state = juce::MemoryBlock ("xyz", 3); }},
        {"track added first", [] (Document& d) { d.tracks.insert (d.tracks.begin(), Track{}); }},
        {"tracks swapped", [] (Document& d) { std::swap (d.tracks[1], d.tracks[2]); }},
        {"repeated identifier", [] (Document& d) { d.tracks.push_back (d.tracks[1]); }},
        {"repeat edited", [] (Document& d) { d.tracks.back().name = "copy"; }},
        {"not a number", [] (Document& d) { d.tracks[2].pan = std::numeric_limits<float>::quiet_NaN(); }},
        {"track removed", [] (Document& d) { d.tracks.erase (d.tracks.begin() + 1); }},
        {"all removed", [] (Document& d) { d.tracks.clear(); }},
        {"one back", [] (Document& d) { d.addTrack ("again", "audio"); }},
        {"source added", [] (Document& d) { d.sources.push_back (d.sources.front()); }},
        {"source changed", [] (Document& d) { d.sources.back().path = "/other \\ path.wav"; }},
        {"sources removed", [] (Document& d) { d.sources.clear(); }},
        {"tracks again", [] (Document& d) { d = test::fullDocument(); }},
        {"track moved to the end",
         [] (Document& d) { std::rotate (d.tracks.begin(), d.tracks.begin() + 1, d.tracks.end()); }},
        {"long region added",
         [] (Document& d)
         {
             auto& clip = d.tracks[0].clips.emplace_back();
             clip.id = "clp_long";
             clip.isMidi = true;
             // Adds 3000 notes, with pitches cycling from 36 to 83 and velocities from 1 to 127.
             // Each note starts 0.125 after the one before.
             for (int i = 0; i < 3000; ++i)
                 clip.notes.push_back ({36 + i % 48, i * 0.125, 0.1, 1 + i % 127});
         }},
        {"note appended",
         [] (Document& d) {
             // The start of 999.5 is past the last existing note (2999 × 0.125 = 374.875), so this
             // note comes after all the others.
             d.tracks[0].clips.back().notes.push_back ({60, 999.5, 0.25, 64});
         }},
        {"note changed in the middle", [] (Document& d) { d.tracks[0].clips.back().notes[1500].velocity = 7; }},
        {"first note removed",
         [] (Document& d) { d.tracks[0].clips.back().notes.erase (d.tracks[0].clips.back().notes.begin()); }},
        {"region copied beside it", [] (Document& d) { d.tracks[0].clips.push_back (d.tracks[0].clips.back()); }},
        {"copy's notes cleared", [] (Document& d) { d.tracks[0].clips.back().notes.clear(); }},
    };

    // One writer is kept across all steps, so each write runs with the text kept from the writes
    // before it.
    auto document = test::fullDocument();
    DocumentPageText writer;
    for (const auto& [name, change] : steps)
    {
        change (document);
        auto whole = documentToJson (document);
        // The expected text carries the document's revision at the root, next to the lists.
        whole.getDynamicObject()->setProperty ("revision", document.revision);
        auto root = whole.clone();
        // The root handed to the writer has empty lists. The tracks and sources come separately,
        // as the document's own vectors.
        root.getDynamicObject()->setProperty ("tracks", juce::Array<juce::var>());
        root.getDynamicObject()->setProperty ("sources", juce::Array<juce::var>());
        // Both strings start with "[", which checks that the writer appends after existing text
        // rather than replacing it.
        std::string text = "[";
        ASSERT_TRUE (writer.write (text, root, document.tracks, document.sources)) << name;
        std::string expected = "[";
        expected += toPageJsonBytes (whole);
        EXPECT_EQ (text, expected) << name;
    }
    // documentToJsonWithoutLists gives the root with both lists empty, the form the writer is
    // given above.
    const auto withoutLists = documentToJsonWithoutLists (document);
    EXPECT_EQ (withoutLists["tracks"].size(), 0);
    EXPECT_EQ (withoutLists["sources"].size(), 0);
    std::string untouched = "x";
    // A root that still holds its tracks is refused: write returns false and leaves the text
    // exactly as it was.
    EXPECT_FALSE (writer.write (untouched, documentToJson (document), document.tracks, document.sources));
    EXPECT_EQ (untouched, "x");
}
} // namespace
} // namespace vesk
