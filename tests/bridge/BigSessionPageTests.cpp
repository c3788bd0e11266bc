// A session whose page text is larger than any one frame the page server lets wait: it opens,
// reaches the page whole, and edits made one after the other are all answered.
#include "BridgeTestSupport.h"
#include "PageClient.h"
#include "document/ProjectFile.h"
#include "support/TestSupport.h"

namespace vesk
{
namespace
{
// 160000 notes make the saved page text large. The notes' second value steps by 0.025, so the last
// one is 159999 × 0.025 = 3999.975, which is just inside the region length of 4000 set below.
constexpr int noteCount = 160000;

// The fixture builds the large project on disk, sends numbered veskCommand frames over the
// connected page client, and collects the replies and document pushes that come back.
class BigSessionPageTest : public test::PageConnectedTest
{
protected:
    // A project of one MIDI region holding noteCount notes, saved as a user's file would be.
    juce::File makeBigProject()
    {
        Document document;
        auto& track = document.addTrack ("Piano", "audio");
        Clip clip;
        clip.isMidi = true;
        clip.id = "clp_big";
        clip.name = "Big";
        clip.length = 4000.0;
        // The first value cycles through 36 to 83. The last value cycles through 1 to 127, so it
        // is never 0.
        clip.notes.reserve (noteCount);
        for (int i = 0; i < noteCount; ++i)
            clip.notes.push_back ({36 + i % 48, i * 0.025, 0.02, 1 + i % 127});
        track.clips.push_back (std::move (clip));
        const auto file = test::makeTempFolder ("big-session").getChildFile ("big.vesk");
        juce::String error;
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE (saveProject (document, file, error)) << error;
        return file;
    }

    // Builds a one-line JSON frame {"call", "fn": "veskCommand", "args": [name, args]}. The call
    // number is how readUntil later matches the reply, through its "result" field. Returns whether
    // the client accepted the frame for sending.
    bool sendCall (int call, const juce::String& name, const juce::var& args)
    {
        const juce::var frame (new juce::DynamicObject());
        frame.getDynamicObject()->setProperty ("call", call);
        frame.getDynamicObject()->setProperty ("fn", "veskCommand");
        frame.getDynamicObject()->setProperty ("args", juce::Array<juce::var>{name, args});
        return client.send (juce::JSON::toString (frame, true).toStdString());
    }

    // The notes of the first region of the first track, -1 when there is none.
    static int notesOfFirstRegion (const juce::var& document)
    {
        const auto* tracks = document["tracks"].getArray();
        if (tracks == nullptr || tracks->isEmpty())
            return -1;
        const auto* clips = (*tracks)[0]["clips"].getArray();
        if (clips == nullptr || clips->isEmpty())
            return -1;
        // A region whose "notes" property is missing or not an array gives 0 here, not -1.
        return (*clips)[0]["notes"].size();
    }

    struct Seen
    {
        // Replies keyed by call number. A second reply to the same number overwrites the first.
        std::map<int, juce::var> replies;
        int documents = 0;
        // Stays -1 until the first veskDocumentChanged push arrives.
        int lastRevision = -1;
        int lastNotes = -1;
        // Byte length of the longest raw frame seen, of any kind.
        size_t largestFrame = 0;
        bool closed = false;
    };

    // Reads frames until every call in calls is answered and a document of the host's revision
    // came after; the socket must stay open throughout.
    Seen readUntil (const std::vector<int>& calls, int revision)
    {
        return test::whilePumping (
            [&]
            {
                Seen seen;
                // The whole wait is bounded at 60 seconds. If it runs out with calls unanswered,
                // the partial Seen is returned and the caller's assertions report what is missing.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
                while (std::chrono::steady_clock::now() < end)
                {
                    const auto text = client.read (20000);
                    // Any empty result from read ends the loop and is recorded as a closed socket.
                    if (! text)
                    {
                        seen.closed = true;
                        break;
                    }
                    seen.largestFrame = std::max (seen.largestFrame, text->size());
                    // rfind with position 0 is a prefix test. A frame is classed only by its
                    // leading bytes, so a reply must begin exactly with {"result":. Frames that
                    // match neither prefix still count toward largestFrame.
                    if (text->rfind ("{\"result\":", 0) == 0)
                    {
                        const auto frame =
                            juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size()));
                        seen.replies[(int) frame["result"]] = frame["value"];
                    }
                    else if (text->rfind ("{\"push\":\"veskDocumentChanged\"", 0) == 0)
                    {
                        const auto frame =
                            juce::JSON::parse (juce::String::fromUTF8 (text->data(), (int) text->size()));
                        const auto document = frame["args"][0];
                        ++seen.documents;
                        seen.lastRevision = (int) document["revision"];
                        seen.lastNotes = notesOfFirstRegion (document);
                    }
                    // Checked after every frame, so a later push or reply can end the loop as soon
                    // as both conditions hold.
                    const bool answered =
                        std::all_of (calls.begin(), calls.end(), [&] (int c) { return seen.replies.count (c) > 0; });
                    // Uses >= because a push may already carry a revision newer than the one the
                    // host reported when readUntil started.
                    if (answered && seen.lastRevision >= revision)
                        break;
                }
                return seen;
            });
    }
};

TEST_F (BigSessionPageTest, OpensWholeOnThePageAndTenEditsInARowAreAnswered)
{
    // Captures the trace so the end of the test can check that no "fell behind" line was written
    // during the whole session.
    const test::TraceCapture trace;
    const auto file = makeBigProject();

    ASSERT_TRUE (sendCall (1, "file.open", object ({{"path", file.getFullPathName()}})));
    // Waits until the host's own document holds the opened project before reading from the page,
    // so the revision passed to readUntil is the opened one.
    ASSERT_TRUE (test::pumpUntil (
        [&] { return host->getDocument().tracks.size() == 1 && host->getDocument().tracks[0].name == "Piano"; },
        60000));
    const auto shown = readUntil ({1}, host->getDocument().revision);
    ASSERT_FALSE (shown.closed) << "the socket closed while opening";
    ASSERT_EQ (shown.replies.at (1)["ok"], juce::var (true)) << juce::JSON::toString (shown.replies.at (1));
    ASSERT_EQ (shown.lastNotes, noteCount);
    // 8 × 1024 × 1024 = 8388608 bytes. The document push must be bigger than that for this test to
    // prove anything about large frames.
    EXPECT_GT (shown.largestFrame, (size_t) 8 * 1024 * 1024) << "the session must be past the old bound";

    std::vector<int> calls;
    for (int i = 0; i < 10; ++i)
    {
        // Calls 10 to 19 are sent back to back without waiting for replies. Each adds pitch 60 + i
        // at start 1 + i.
        const int call = 10 + i;
        calls.push_back (call);
        ASSERT_TRUE (
            sendCall (call, "note.add",
                      object ({{"clipId", "clp_big"}, {"pitch", 60 + i}, {"start", 1.0 + i}, {"length", 0.5}})));
    }
    // The host runs all ten; wait for the last revision to be pushed.
    ASSERT_TRUE (
        test::pumpUntil ([&] { return host->getDocument().tracks[0].clips[0].notes.size() == noteCount + 10; }, 60000));
    const auto edited = readUntil (calls, host->getDocument().revision);
    EXPECT_FALSE (edited.closed) << "the socket closed during the edits";
    for (const int call : calls)
    {
        ASSERT_EQ (edited.replies.count (call), 1u) << "call " << call << " was not answered";
        EXPECT_EQ (edited.replies.at (call)["ok"], juce::var (true)) << call;
    }
    // Only one push is required, so the ten edits may be reported in fewer than ten document
    // frames.
    EXPECT_GE (edited.documents, 1);
    EXPECT_EQ (edited.lastNotes, noteCount + 10);
    EXPECT_EQ (edited.lastRevision, host->getDocument().revision);
    EXPECT_FALSE (trace.text().contains ("fell behind"));
}
} // namespace
} // namespace vesk
