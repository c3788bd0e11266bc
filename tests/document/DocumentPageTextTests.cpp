#include "DocumentFixtures.h"
#include "document/DocumentJson.h"
#include "document/DocumentPageText.h"
#include "platform/JsonWriter.h"

#include <functional>
#include <gtest/gtest.h>

namespace vesk
{
namespace
{
// The text kept from earlier writes must be what writing the whole document gives, after every kind
// of change: edits inside a track, tracks added, removed, reordered, repeated identifiers.
TEST (DocumentPageText, EqualsTheWholeDocumentWrittenAfterEveryChange)
{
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
    };

    auto document = test::fullDocument();
    DocumentPageText writer;
    for (const auto& [name, change] : steps)
    {
        change (document);
        auto whole = documentToJson (document);
        whole.getDynamicObject()->setProperty ("revision", document.revision);
        auto root = whole.clone();
        root.getDynamicObject()->setProperty ("tracks", juce::Array<juce::var>());
        std::string text = "[";
        ASSERT_TRUE (writer.write (text, root, document.tracks)) << name;
        EXPECT_EQ (text, "[" + toPageJsonBytes (whole)) << name;
    }
    EXPECT_EQ (documentToJsonWithoutTracks (document)["tracks"].size(), 0);
    std::string untouched = "x";
    EXPECT_FALSE (writer.write (untouched, documentToJson (document), document.tracks));
    EXPECT_EQ (untouched, "x");
}
} // namespace
} // namespace vesk
