// Command arguments crafted to put numbers into the session that are not finite or do not fit
// their field: every edit must leave finite numbers, and the saved project must keep them.
#include "BridgeTestSupport.h"
#include "document/DocumentJson.h"
#include "document/ProjectFile.h"
#include "platform/text/JsonReader.h"

#include <limits>

namespace vesk
{
namespace
{
// The largest finite float: track.set is expected to clamp an out-of-range finite volume or pan to
// exactly this value, or to its negative.
constexpr auto floatMax = std::numeric_limits<float>::max();
// The largest finite double, sent as a clip position to reach beyond `largest`.
constexpr auto doubleMax = std::numeric_limits<double>::max();
constexpr auto largest = 1e308; // the largest position a project file keeps
// This is sent as a real double. The cases below also send non-finite values as strings such as
// "nan", "-inf" and "Infinity". Every non-finite value, in any of these forms, is expected to
// become 0.
const auto infinity = std::numeric_limits<double>::infinity();

const Track& firstTrack (const Document& d)
{
    return d.tracks[0];
}
// The clip helpers use at (0), so a case that leaves a track without a clip fails with an
// exception instead of reading past the end.
const Clip& audioClip (const Document& d)
{
    return d.tracks[0].clips.at (0);
}
// The MIDI region sits on the second track, where SetUp places it.
const Clip& midiClip (const Document& d)
{
    return d.tracks[1].clips.at (0);
}

// A host whose first track holds an audio region and whose second a MIDI region with a note.
class CraftedArgumentTest : public test::BridgeHostTest
{
protected:
    // Both regions are added straight to the document, so applyDocument must follow to give the
    // engine the same session before any command runs.
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        auto& document = host->getDocument();
        auto& audio = document.tracks[0].clips.emplace_back();
        audio.id = "clp_audio";
        audio.length = 8.0;
        auto& midi = document.tracks[1].clips.emplace_back();
        midi.isMidi = true;
        midi.id = "clp_midi";
        // There is one note, so note.update can address index 0 and note.add appends after it.
        midi.notes.push_back ({60, 1.0, 1.0, 100});
        host->getEngine().applyDocument (document);
    }

    Track& track() { return host->getDocument().tracks[0]; }

    // Builds track.set arguments for the first track, with the value passed in as given, whether a
    // number or a string.
    juce::var trackSet (const char* prop, const juce::var& value)
    {
        return object ({{"id", track().id}, {"prop", prop}, {"value", value}});
    }
};

TEST_F (CraftedArgumentTest, EditsKeepEveryNumberFinite)
{
    // Each case holds a command name, its arguments, and a check on the document after it ran. The
    // cases run in order on one session, so later cases see the edits of earlier ones.
    struct Case
    {
        const char* command;
        juce::var args;
        std::function<bool (const Document&)> holds;
    };
    using D = const Document;
    // Out-of-range values are expected at each field's limit: hue 6, gain 24, pitch 0, velocity
    // 127, note length 0.0625. Values a file can keep, such as fadeIn 1e300, stay as given. The
    // position cases build on each other: after the moves and trims the audio region starts at
    // 5e307 with length 1e308. Splitting it at 7.5e307 must then give two halves of 2.5e307, so
    // the second half ends at 1e308, the largest kept position.
    const std::vector<Case> cases{
        {"track.set", trackSet ("volumeDb", 1e300), [] (D& d) { return firstTrack (d).volumeDb == floatMax; }},
        {"track.set", trackSet ("volumeDb", -1e300), [] (D& d) { return firstTrack (d).volumeDb == -floatMax; }},
        {"track.set", trackSet ("volumeDb", infinity), [] (D& d) { return firstTrack (d).volumeDb == 0.0f; }},
        {"track.set", trackSet ("pan", 1e300), [] (D& d) { return firstTrack (d).pan == floatMax; }},
        {"track.set", trackSet ("pan", "nan"), [] (D& d) { return firstTrack (d).pan == 0.0f; }},
        {"track.set", trackSet ("pan", "-inf"), [] (D& d) { return firstTrack (d).pan == 0.0f; }},
        {"track.set", trackSet ("hue", 1e300), [] (D& d) { return firstTrack (d).hue == 6; }},
        {"clip.gain", object ({{"id", "clp_audio"}, {"gainDb", 1e300}}),
         [] (D& d) { return audioClip (d).gainDb == 24.0f; }},
        {"clip.gain", object ({{"id", "clp_audio"}, {"gainDb", "NaN"}}),
         [] (D& d) { return audioClip (d).gainDb == 0.0f; }},
        {"clip.fade", object ({{"id", "clp_audio"}, {"fadeIn", 1e300}, {"fadeOut", "inf"}}),
         [] (D& d) { return audioClip (d).fadeIn == 1e300 && audioClip (d).fadeOut == 0.0; }},
        {"clip.move", object ({{"id", "clp_audio"}, {"start", "Infinity"}}),
         [] (D& d) { return audioClip (d).start == 0.0; }},
        // Beyond the largest position a file keeps, and so far out that the sums and the
        // conversions to seconds overflow.
        {"clip.move", object ({{"id", "clp_audio"}, {"start", doubleMax}}),
         [] (D& d) { return audioClip (d).start == largest; }},
        {"clip.trim", object ({{"id", "clp_audio"}, {"start", doubleMax}, {"length", doubleMax}}),
         [] (D& d) { return audioClip (d).start == largest && audioClip (d).length == largest; }},
        {"clip.move", object ({{"id", "clp_audio"}, {"start", 5e307}}),
         [] (D& d) { return audioClip (d).start == 5e307; }},
        {"clip.trim", object ({{"id", "clp_audio"}, {"start", 5e307}, {"length", largest}}),
         [] (D& d) { return audioClip (d).length == largest; }},
        {"clip.split", object ({{"id", "clp_audio"}, {"at", 7.5e307}}),
         [] (D& d)
         {
             const auto& clips = firstTrack (d).clips;
             return clips.size() == 2 && clips[0].length == 2.5e307 && clips[1].start == 7.5e307
                    && clips[1].length == 2.5e307;
         }},
        {"note.add",
         object ({{"clipId", "clp_midi"}, {"pitch", -1e300}, {"start", 1e300}, {"length", 1e300}, {"velocity", 1e300}}),
         [] (D& d)
         {
             const auto& note = midiClip (d).notes.back();
             return note.pitch == 0 && note.start == 1e300 && note.length == 1e300 && note.velocity == 127;
         }},
        {"note.update", object ({{"clipId", "clp_midi"}, {"index", 0}, {"start", "nan"}, {"length", -1e300}}),
         [] (D& d) { return midiClip (d).notes[0].start == 0.0 && midiClip (d).notes[0].length == 0.0625; }},
        {"clip.trim", object ({{"id", "clp_midi"}, {"start", largest}, {"length", largest}}),
         [] (D& d) { return midiClip (d).start == largest && midiClip (d).notes.empty(); }},
        {"clip.quantise", object ({{"id", "clp_midi"}, {"grid", 1e-300}}), [] (D&) { return true; }},
        {"automation.addPoint", object ({{"trackId", "trk"}, {"beat", 1e300}, {"value", "nan"}}),
         [] (D&) { return true; }},
    };
    for (auto c : cases)
    {
        SCOPED_TRACE (c.command + juce::JSON::toString (c.args, true));
        // The automation case names its track with the placeholder "trk", which is replaced here
        // by the first track's id before the command runs.
        if (c.args["trackId"] == "trk")
            c.args.getDynamicObject()->setProperty ("trackId", track().id);
        // Every case must be accepted, pass its own check, and leave the whole document, as JSON,
        // holding only finite numbers.
        EXPECT_TRUE ((bool) run (c.command, c.args)["ok"]);
        EXPECT_TRUE (c.holds (host->getDocument()));
        EXPECT_TRUE (test::onlyFiniteNumbers (documentToJson (host->getDocument())));
    }
    // The automation case's own check always passes, so its point is checked here. The point lands
    // in the first lane of the first track, with beat 1e300 kept and the NaN value turned into 0.
    const auto& point = track().automation.at (0).points.at (0);
    EXPECT_EQ (point.beat, 1e300);
    EXPECT_EQ (point.value, 0.0);
    // A tempo of 1e300 is refused outright instead of being clamped.
    EXPECT_FALSE ((bool) run ("audio.applyTempo", object ({{"bpm", 1e300}}))["ok"]);

    // The session saves and opens as it is, with numbers where numbers belong.
    const auto file = test::makeTempFolder ("crafted").getChildFile ("Crafted.vesk");
    // The save goes through the command, so the file holds the session exactly as the cases left
    // it.
    ASSERT_TRUE ((bool) run ("file.save", object ({{"path", file.getFullPathName()}}))["ok"]);
    Document opened;
    juce::String error;
    ASSERT_TRUE (loadProject (file, opened, error)) << error;
    // Reads project.json straight out of the saved zip, so the finiteness check covers the file's
    // text and not only the loaded document.
    juce::ZipFile zip (file);
    std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (zip.getIndexOfFileName ("project.json")));
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (test::onlyFiniteNumbers (readJson (entry->readEntireStreamAsString()).value));
    // The tracks must come back from the file unchanged, compared through the same JSON text.
    EXPECT_EQ (jsonFileText (documentToJson (opened)["tracks"]),
               jsonFileText (documentToJson (host->getDocument())["tracks"]));
}
} // namespace
} // namespace vesk
