#include "BridgeTestSupport.h"

namespace vesk
{
namespace
{
using test::BridgeHostTest;

TEST_F (BridgeHostTest, StartsWithTheDefaultSessionAndOneHistoryPoint)
{
    const auto& document = host->getDocument();
    EXPECT_EQ (document.name, "Untitled");
    EXPECT_EQ (document.bpm, 128.0);
    ASSERT_EQ (document.tracks.size(), 4u);
    juce::StringArray names;
    for (const auto& track : document.tracks)
    {
        names.add (track.name);
        EXPECT_EQ (track.kind, "audio");
    }
    EXPECT_EQ (names, juce::StringArray ({"Drums", "Bass", "Keys", "Vox"}));
    ASSERT_EQ (host->getHistory().entries().size(), 1u);
    EXPECT_EQ (host->getHistory().entries()[0].label, "Session opened");
    EXPECT_EQ (host->getWidth(), 1440);
    EXPECT_EQ (host->getHeight(), 900);
    EXPECT_TRUE (host->getPageBridge().isRunning());
}

TEST_F (BridgeHostTest, DispatchAnswersUnknownNamesExactly)
{
    for (const auto* name : {"Transport.play", "transport.PLAY", "nope", ""})
    {
        const auto reply = run (name);
        EXPECT_EQ (juce::JSON::toString (reply, true),
                   juce::JSON::toString (BridgeHost::errorReply ("unknown command: " + juce::String (name)), true));
    }
    EXPECT_TRUE ((bool) run ("transport.loopStatus").getProperty ("ok", false));
}

TEST_F (BridgeHostTest, UndoPointsFollowTheReply)
{
    auto* bridge = host.get();
    addUndoableTestCommand();
    host->addCommand ({"test.noOk", "No ok key", "", true, [] (const juce::var&) { return juce::var ("done"); }});
    host->addCommand ({"test.objectNoOk", "Object without ok", "", true, [] (const juce::var&) {
                           return test::BridgeHostTest::object ({{"message", "m"}});
                       }});
    host->addCommand (
        {"test.quiet", "Quiet label", "", true, [] (const juce::var&) { return BridgeHost::okReply ({}); }});
    host->addCommand ({"test.notUndoable", "Plain", "", false,
                       [bridge] (const juce::var&)
                       {
                           bridge->getDocument().addTrack ("P", "audio");
                           return BridgeHost::okReply ("plain");
                       }});

    struct Case
    {
        const char* name;
        juce::var args;
        const char* label; // nullptr: no new history point
    };
    const std::vector<Case> cases{
        {"test.addTrack", object ({{"fail", true}}), nullptr},
        {"test.noOk", {}, nullptr},
        {"test.objectNoOk", {}, nullptr},
        {"test.notUndoable", {}, nullptr},
        {"test.addTrack", {}, "Added a track"},
        {"test.quiet", {}, "Quiet label"},
    };
    for (const auto& c : cases)
    {
        const auto before = host->getHistory().entries().size();
        const bool wasDirty = host->isDirty();
        const auto reply = run (c.name, c.args);
        const auto& entries = host->getHistory().entries();
        if (c.label == nullptr)
        {
            EXPECT_EQ (entries.size(), before) << c.name;
            EXPECT_EQ (host->isDirty(), wasDirty) << c.name;
            continue;
        }
        ASSERT_EQ (entries.size(), before + 1) << c.name;
        EXPECT_EQ (entries.back().label, c.label);
        EXPECT_EQ (entries.back().snapshot.tracks.size(), host->getDocument().tracks.size()) << "after the handler";
        EXPECT_TRUE (host->isDirty());
    }
}

TEST_F (BridgeHostTest, TheModifiedMarkIsSetOnce)
{
    addUndoableTestCommand();
    juce::DocumentWindow window ("VESK", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setContentNonOwned (host.get(), false);

    run ("test.addTrack", object ({{"fail", true}}));
    EXPECT_EQ (window.getName(), "VESK");
    run ("test.addTrack");
    EXPECT_EQ (window.getName(), "* Untitled - VESK");
    window.setName ("changed elsewhere");
    run ("test.addTrack");
    EXPECT_EQ (window.getName(), "changed elsewhere");
    EXPECT_EQ (host->getHistory().entries().size(), 3u);
    window.clearContentComponent();
}

TEST_F (BridgeHostTest, TheCommandListKeepsRegistrationOrder)
{
    const auto list = host->commandListJson();
    ASSERT_TRUE (list.isArray());
    juce::StringArray ids;
    for (const auto& entry : *list.getArray())
    {
        ids.add (entry["id"].toString());
        EXPECT_EQ (entry.getDynamicObject()->getProperties().size(), 3) << "id, label, shortcut only";
    }
    // Other areas' commands sit between these; the transport and history commands keep their order.
    const juce::StringArray expected ({"transport.play", "transport.toStart", "transport.seekBeats",
                                       "transport.playFrom", "transport.setLoop", "transport.toggleLoop",
                                       "transport.clearLoop", "transport.setReturnOnStop", "transport.loopStatus",
                                       "history.undo", "history.redo", "history.goTo", "history.tree"});
    juce::StringArray seen;
    for (const auto& id : ids)
        if (expected.contains (id))
            seen.add (id);
    EXPECT_EQ (seen, expected);
    auto unique = ids;
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), ids.size()) << "each name once";
    EXPECT_EQ (juce::JSON::toString (list[0], true),
               R"({"id": "transport.play", "label": "Play / Stop", "shortcut": "Space"})");
    EXPECT_EQ (juce::JSON::toString (list[ids.indexOf ("history.goTo")], true),
               R"({"id": "history.goTo", "label": "Go to history point", "shortcut": ""})");
    for (const auto& command : host->getCommands())
    {
        if (expected.contains (command.name))
        {
            EXPECT_FALSE (command.undoable) << command.name;
        }
    }
}
} // namespace
} // namespace vesk
