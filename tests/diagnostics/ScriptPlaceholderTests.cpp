/*
 * Tests resolvePlaceholders, which replaces texts such as "$track1" or "$clip-1" in a step's
 * arguments with the id of the record of that kind at that position in the document. makeDocument
 * builds a small document with known ids. resolveValue wraps a single value in an object, because
 * only the top-level texts of an object are replaced. Out-of-range, malformed or unknown
 * placeholders come back unchanged, as does every placeholder on an empty document.
 */
#include "diagnostics/ScriptPlaceholders.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
// Three tracks: the first has no regions, the second two regions and one slot, the third one
// region and two slots; two sources.
Document makeDocument()
{
    Document document;
    for (const auto* name : {"A", "B", "C"})
        document.addTrack (name, "audio");
    auto addClip = [] (Track& track, const juce::String& id)
    {
        Clip clip;
        clip.id = id;
        track.clips.push_back (clip);
    };
    auto addSlot = [] (Track& track, const juce::String& id)
    {
        PluginSlot slot;
        slot.id = id;
        track.plugins.push_back (slot);
    };
    // addTrack assigns its own ids, so fixed ones are set here to make the expected texts literal.
    document.tracks[0].id = "t0";
    document.tracks[1].id = "t1";
    document.tracks[2].id = "t2";
    addClip (document.tracks[1], "c0");
    addClip (document.tracks[1], "c1");
    addClip (document.tracks[2], "c2");
    addSlot (document.tracks[1], "p0");
    addSlot (document.tracks[2], "p1");
    addSlot (document.tracks[2], "p2");
    for (const auto* id : {"s0", "s1"})
    {
        Source source;
        source.id = id;
        document.sources.push_back (source);
    }
    return document;
}

juce::var resolveValue (const Document& document, const juce::var& value)
{
    // The var takes ownership of the DynamicObject through its reference count.
    auto* object = new juce::DynamicObject();
    juce::var args (object);
    object->setProperty ("v", value);
    return resolvePlaceholders (document, args)["v"];
}
} // namespace

TEST (ScriptPlaceholders, TextValuesResolveByKindAndPosition)
{
    const auto document = makeDocument();
    // Regions and slots are numbered across tracks in document order, so $clip0 is the first
    // region of the second track. Negative indices count from the end: with three tracks, $track-1
    // is t2 and $track-3 is t0. $track3 and $track-4 fall outside and stay as written, as does a
    // twenty-digit index.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"$track0", "t0"},
        {"$track2", "t2"},
        {"$track-1", "t2"},
        {"$track-3", "t0"},
        {"$track", "t0"},   // no digits read as 0
        {"$track1x", "t1"}, // the index stops at the first non-digit
        {"$track3", "$track3"},
        {"$track-4", "$track-4"},
        {"$track99999999999999999999", "$track99999999999999999999"},
        {"$clip0", "c0"}, // the first track with regions
        {"$clip2", "c2"},
        {"$clip-1", "c2"},
        {"$clip3", "$clip3"},
        {"$plugin0", "p0"},
        {"$plugin-3", "p0"},
        {"$plugin2", "p2"},
        {"$source1", "s1"},
        {"$source-2", "s0"},
        {"$source2", "$source2"},
        {"$Track0", "$Track0"},
        {"$region0", "$region0"},
        {"track0", "track0"},
        {"$", "$"},
    };
    for (const auto& [placeholder, expected] : cases)
        EXPECT_EQ (resolveValue (document, placeholder).toString(), juce::String (expected)) << placeholder;
}

TEST (ScriptPlaceholders, EmptyListsLeaveTheTextAlone)
{
    const Document empty;
    // With no records of a kind, no index resolves, negative ones included.
    for (const auto* text : {"$track0", "$track-1", "$clip0", "$source0", "$plugin0"})
        EXPECT_EQ (resolveValue (empty, text).toString(), juce::String (text));
}

TEST (ScriptPlaceholders, OnlyTopLevelTextsOfAnObjectAreReplaced)
{
    const auto document = makeDocument();
    const auto args = juce::JSON::parse (R"({"clipId": "$clip1", "nested": {"trackId": "$track0"},
        "list": ["$track0"], "count": 3, "flag": true, "trackId": "$track-1"})");
    const auto resolved = resolvePlaceholders (document, args);

    EXPECT_EQ (juce::JSON::toString (resolved, true),
               R"({"clipId": "c1", "nested": {"trackId": "$track0"}, "list": ["$track0"], "count": 3, )"
               R"("flag": true, "trackId": "t2"})");
    // A new object is returned; the input keeps its placeholder texts.
    EXPECT_EQ (args["clipId"].toString(), "$clip1"); // the step itself is not changed

    // Arrays, bare texts and numbers come back as they are, since only an object's own properties
    // are examined.
    for (const auto* text : {R"(["$track0"])", R"("$track0")", "3"})
    {
        const auto value = juce::JSON::fromString (text);
        EXPECT_EQ (juce::JSON::toString (resolvePlaceholders (document, value), true),
                   juce::JSON::toString (value, true));
    }
    // A void argument stays void.
    EXPECT_TRUE (resolvePlaceholders (document, {}).isVoid());
}
} // namespace vesk
