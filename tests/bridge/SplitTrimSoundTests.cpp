#include "BridgeAudioFixtures.h"
#include "BridgeTestSupport.h"

namespace vesk
{
namespace
{
constexpr double renderRate = 44100.0;

// A session at 128 BPM (a beat is 0.46875 s, so region edges fall between samples) with one audio
// region of a tone whose level and pitch keep changing, and one synthesiser track with a MIDI
// region. Edits go through the real commands; the sound is the real renderer's.
class SplitTrimSoundTest : public test::BridgeHostTest
{
protected:
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        folder = test::makeTempFolder ("split-trim");
        const auto tone = test::writeTestWav (
            folder.getChildFile ("tone.wav"), 6.0,
            [] (double t) { return (float) ((0.1 + 0.1 * t) * std::sin (2.0 * M_PI * (200.0 + 40.0 * t) * t)); });
        auto& document = host->getDocument();
        auto& source = document.addSourceFromFile (tone);
        Clip audio;
        audio.id = "clp_audio";
        audio.name = "Tone";
        audio.sourceId = source.id;
        audio.start = 4.0;
        audio.length = 8.0;
        audio.offset = 0.5;
        document.tracks[0].clips.push_back (audio);

        auto& synth = document.tracks[1];
        synth.kind = "instrument";
        synth.instrument = "synth";
        Clip midi;
        midi.isMidi = true;
        midi.id = "clp_midi";
        midi.name = "Riff";
        midi.length = 16.0;
        midi.notes = {{60, 1.0, 1.0, 100}, {67, 9.0, 1.5, 90}};
        synth.clips.push_back (midi);
        ++document.revision;
        host->getEngine().applyDocument (document);
        host->getHistory().reset (document);
    }

    juce::AudioBuffer<float> render (double rate = renderRate)
    {
        return test::renderEdit (*host, folder.getChildFile ("render-" + juce::String (++renders) + ".wav"), rate);
    }

    int sampleAt (double beat, double rate = renderRate) const
    {
        return (int) std::llround (host->getEngine().beatsToSeconds (beat) * rate);
    }

    // The first frame in [fromBeat, toBeat) where the renders differ, or -1 when they agree there.
    int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, double fromBeat,
                         double toBeat, double rate = renderRate) const
    {
        const auto end = sampleAt (toBeat, rate);
        if (a.getNumChannels() != 2 || b.getNumChannels() != 2 || a.getNumSamples() < end || b.getNumSamples() < end)
            return -2;
        for (int i = sampleAt (fromBeat, rate); i < end; ++i)
            for (int c = 0; c < 2; ++c)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return i;
        return -1;
    }

    static float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        return buffer.getMagnitude (0, 0, buffer.getNumSamples());
    }

    Clip& clip (int track, int index) { return host->getDocument().tracks[(size_t) track].clips.at ((size_t) index); }

    void edit (const juce::String& command, juce::var args)
    {
        const auto reply = run (command, args);
        ASSERT_TRUE ((bool) reply.getProperty ("ok", false)) << command << ": " << reply["error"].toString();
    }

    juce::File folder;
    int renders = 0;
};

// Each case edits the audio region (beats 4 to 12) and names the span, in beats, that must sound
// as before; outside it the render is silent. A render at another rate than the source's plays
// the source through the resampler.
TEST_F (SplitTrimSoundTest, AudioEditsKeepEverySampleInPlace)
{
    struct Case
    {
        const char* name;
        bool reversed;
        double fadeIn, fadeOut;
        std::vector<std::pair<const char*, juce::var>> edits;
        double keptFrom, keptTo;
        double rate = renderRate;
        bool reopened = false; // saved and opened again before the second render
    };
    // clang-format off
    const std::vector<Case> cases{
        {"split", false, 0.0, 0.0, {{"clip.split", object ({{"at", 6.5}})}}, 4.0, 12.0},
        {"split reversed", true, 0.0, 0.0, {{"clip.split", object ({{"at", 6.5}})}}, 4.0, 12.0},
        {"split twice, fades at the ends", false, 1.0, 1.5,
         {{"clip.split", object ({{"at", 6.5}})}, {"clip.split", object ({{"at", 9.25}})}}, 4.0, 12.0},
        {"left trim", false, 0.0, 0.0, {{"clip.trim", object ({{"start", 6.0}, {"length", 6.0}})}}, 6.0, 12.0},
        {"left trim reversed", true, 0.0, 0.0, {{"clip.trim", object ({{"start", 6.0}, {"length", 6.0}})}}, 6.0, 12.0},
        {"both edges", false, 0.0, 0.0, {{"clip.trim", object ({{"start", 5.5}, {"length", 4.0}})}}, 5.5, 9.5},
        {"trimmed, then opened out again", true, 0.0, 0.0,
         {{"clip.trim", object ({{"start", 7.0}, {"length", 5.0}})},
          {"clip.trim", object ({{"start", 4.0}, {"length", 8.0}})}}, 4.0, 12.0},
        {"split twice, resampled", false, 0.0, 0.0,
         {{"clip.split", object ({{"at", 6.5}})}, {"clip.split", object ({{"at", 9.25}})}}, 4.0, 12.0, 88200.0},
        {"left trim reversed, resampled", true, 0.0, 0.0,
         {{"clip.trim", object ({{"start", 6.3}, {"length", 5.7}})}}, 6.3, 12.0, 88200.0},
        {"right trim reversed", true, 0.0, 0.0, {{"clip.trim", object ({{"start", 4.0}, {"length", 5.5}})}}, 4.0, 9.5},
        {"both edges reversed", true, 0.0, 0.0, {{"clip.trim", object ({{"start", 5.5}, {"length", 4.0}})}}, 5.5, 9.5},
        {"right edge trimmed, then opened out again, reversed", true, 0.0, 0.0,
         {{"clip.trim", object ({{"start", 4.0}, {"length", 3.0}})},
          {"clip.trim", object ({{"start", 4.0}, {"length", 8.0}})}}, 4.0, 12.0},
        {"split twice reversed, fades at the ends", true, 1.0, 1.5,
         {{"clip.split", object ({{"at", 6.5}})}, {"clip.split", object ({{"at", 9.25}})}}, 4.0, 12.0},
        {"split twice reversed, resampled", true, 0.0, 0.0,
         {{"clip.split", object ({{"at", 6.5}})}, {"clip.split", object ({{"at", 9.25}})}}, 4.0, 12.0, 88200.0},
        // Splits inside fades: each part plays its share of the fade.
        {"split inside the fade-in", false, 4.0, 4.0, {{"clip.split", object ({{"at", 6.0}})}}, 4.0, 12.0},
        {"split inside the fade-out, reversed", true, 4.0, 4.0, {{"clip.split", object ({{"at", 10.5}})}}, 4.0, 12.0},
        {"split twice inside the fade-in, resampled", false, 6.0, 1.0,
         {{"clip.split", object ({{"at", 5.0}})}, {"clip.split", object ({{"at", 7.0}})}}, 4.0, 12.0, 88200.0},
        {"fades longer than the region, split twice", false, 6.0, 6.0,
         {{"clip.split", object ({{"at", 6.5}})}, {"clip.split", object ({{"at", 9.25}})}}, 4.0, 12.0},
        {"split inside both fades, saved and opened again", false, 5.0, 5.0,
         {{"clip.split", object ({{"at", 8.0}})}}, 4.0, 12.0, renderRate, true},
    };
    // clang-format on
    const auto initial = host->getDocument();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& document = host->getDocument();
        document.tracks = initial.tracks;
        ++document.revision;
        document.tracks[1].mute = true; // the audio region alone
        clip (0, 0).reversed = c.reversed;
        clip (0, 0).fadeIn = c.fadeIn;
        clip (0, 0).fadeOut = c.fadeOut;
        host->getEngine().applyDocument (document);
        const auto before = render (c.rate);
        ASSERT_GT (peakOf (before), 0.1f);

        auto id = juce::String ("clp_audio");
        for (const auto& [command, args] : c.edits)
        {
            args.getDynamicObject()->setProperty ("id", id);
            edit (command, args);
            id = host->getDocument().tracks[0].clips.back().id; // a split's second part takes the next edit
        }
        if (c.reopened)
        {
            const auto project = folder.getChildFile ("split.vesk").getFullPathName();
            edit ("file.save", object ({{"path", project}}));
            edit ("file.open", object ({{"path", project}}));
        }
        const auto after = render (c.rate);
        EXPECT_EQ (firstDifference (before, after, c.keptFrom, c.keptTo, c.rate), -1);
        const auto keptFrom = sampleAt (c.keptFrom, c.rate), keptTo = sampleAt (c.keptTo, c.rate);
        EXPECT_EQ (after.getMagnitude (0, keptFrom), 0.0f) << "nothing before the region";
        EXPECT_EQ (after.getMagnitude (keptTo, after.getNumSamples() - keptTo), 0.0f) << "nothing after it";
    }
}

// The edge that plays the source's first frame cannot open out past it: it stops where the offset
// reaches 0. That is the left edge of a forward region and the right edge of a reversed one.
TEST_F (SplitTrimSoundTest, AnEdgeStopsAtTheStartOfTheSource)
{
    edit ("clip.trim", object ({{"id", "clp_audio"}, {"start", 0.0}, {"length", 12.0}}));
    // Read again after each edit: the edit changes a copy of a region the history shares.
    const auto region = [this]() -> const Clip& { return clip (0, 0); };
    EXPECT_EQ (region().offset, 0.0);
    EXPECT_DOUBLE_EQ (region().start, 4.0 - host->getEngine().secondsToBeats (0.5));
    EXPECT_DOUBLE_EQ (region().start + region().length, 12.0) << "the asked end stays";

    edit ("clip.trim", object ({{"id", "clp_audio"}, {"start", 4.0}, {"length", 8.0}}));
    edit ("clip.reverse", object ({{"id", "clp_audio"}}));
    EXPECT_DOUBLE_EQ (region().offset, 0.5);
    edit ("clip.trim", object ({{"id", "clp_audio"}, {"start", 2.0}, {"length", 20.0}}));
    EXPECT_EQ (region().offset, 0.0);
    EXPECT_EQ (region().start, 2.0) << "the asked start stays";
    EXPECT_DOUBLE_EQ (region().start + region().length, 12.0 + host->getEngine().secondsToBeats (0.5));
}

// A reversed region plays the audio it played forwards, backwards, sample for sample: at 120 BPM
// every edge falls on a sample, so the reversed render is the forward one read from its end.
// Reversing again brings the forward render back.
TEST_F (SplitTrimSoundTest, AReversedPartPlaysItsOwnAudioBackwards)
{
    const auto toneThenSilence = test::writeTestWav (
        folder.getChildFile ("tone-then-silence.wav"), 2.0,
        [] (double t) { return t < 1.0 ? (float) (0.5 * std::sin (2.0 * M_PI * 330.0 * t * (1.0 + t))) : 0.0f; });
    auto& document = host->getDocument();
    const auto toneId = document.sources[0].id;
    const auto shortId = document.addSourceFromFile (toneThenSilence).id;
    struct Case
    {
        const char* name;
        juce::String sourceId;
        double offset, length;
        std::pair<const char*, juce::var> edit;
        bool second; // the edit's second part is the one reversed
    };
    // clang-format off
    const std::vector<Case> cases{
        {"the first part of 1 s of tone and 1 s of silence, split at 1 s", shortId, 0.0, 4.0,
         {"clip.split", object ({{"at", 6.0}})}, false},
        {"the second part of a split", toneId, 0.5, 8.0, {"clip.split", object ({{"at", 6.5}})}, true},
        {"a region trimmed at both edges", toneId, 0.5, 8.0,
         {"clip.trim", object ({{"start", 5.5}, {"length", 4.0}})}, false},
    };
    // clang-format on
    const auto initial = document.tracks;
    document.bpm = 120.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        document.tracks = initial;
        document.tracks[1].mute = true;
        clip (0, 0).sourceId = c.sourceId;
        clip (0, 0).offset = c.offset;
        clip (0, 0).length = c.length;
        ++document.revision;
        host->getEngine().applyDocument (document);
        auto args = c.edit.second;
        args.getDynamicObject()->setProperty ("id", "clp_audio");
        edit (c.edit.first, args);
        const auto& part = c.second ? document.tracks[0].clips.back() : clip (0, 0);
        const auto id = part.id;
        const auto from = sampleAt (part.start), to = sampleAt (part.start + part.length);
        const auto forwards = render();
        ASSERT_GT (forwards.getMagnitude (from, to - from), 0.1f);

        // Frames where the render differs from the forward one read through the mapping.
        const auto mismatches = [&forwards] (const juce::AudioBuffer<float>& other, auto frameOf)
        {
            if (other.getNumSamples() != forwards.getNumSamples() || other.getNumChannels() != 2)
                return -1;
            int count = 0;
            for (int i = 0; i < other.getNumSamples(); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    count += other.getSample (ch, i) != forwards.getSample (ch, frameOf (i));
            return count;
        };
        edit ("clip.reverse", object ({{"id", id}}));
        EXPECT_EQ (mismatches (render(), [=] (int i) { return i >= from && i < to ? from + to - 1 - i : i; }), 0);
        edit ("clip.reverse", object ({{"id", id}}));
        EXPECT_EQ (mismatches (render(), [] (int i) { return i; }), 0);
    }
}

TEST_F (SplitTrimSoundTest, MidiEditsKeepEveryNoteInPlace)
{
    const auto before = render();
    ASSERT_GT (peakOf (before), 0.01f);

    edit ("clip.split", object ({{"id", "clp_midi"}, {"at", 4.0}}));
    ASSERT_EQ (host->getDocument().tracks[1].clips.size(), 2u);
    ASSERT_EQ (clip (1, 0).notes.size(), 1u);
    EXPECT_EQ (clip (1, 0).notes[0].start, 1.0);
    ASSERT_EQ (clip (1, 1).notes.size(), 1u) << "each part holds only its own notes";
    EXPECT_EQ (clip (1, 1).notes[0].start, 5.0) << "re-based to the second part's start";
    EXPECT_EQ (firstDifference (before, render(), 0.0, 16.0), -1);

    edit ("clip.trim", object ({{"id", clip (1, 1).id}, {"start", 8.0}, {"length", 8.0}}));
    ASSERT_EQ (clip (1, 1).notes.size(), 1u);
    EXPECT_EQ (clip (1, 1).notes[0].start, 1.0);
    EXPECT_EQ (firstDifference (before, render(), 0.0, 16.0), -1);

    // A trimmed edge that cuts into a note keeps the rest of it, sounding from the edge.
    edit ("clip.trim", object ({{"id", clip (1, 1).id}, {"start", 9.5}, {"length", 6.5}}));
    ASSERT_EQ (clip (1, 1).notes.size(), 1u);
    EXPECT_EQ (clip (1, 1).notes[0].start, 0.0);
    EXPECT_EQ (clip (1, 1).notes[0].length, 1.0);
    edit ("clip.trim", object ({{"id", clip (1, 1).id}, {"start", 11.0}, {"length", 5.0}}));
    EXPECT_TRUE (clip (1, 1).notes.empty()) << "a note that ended before the edge is gone";
}

// A note that crosses the split stays whole in the first part, which ends it at the split; the
// second part does not strike it again. It sounds as a note that ends at the split.
TEST_F (SplitTrimSoundTest, ANoteAcrossTheSplitEndsThereAndIsNotStruckAgain)
{
    clip (1, 0).notes = {{60, 3.0, 1.0, 100}};
    host->getEngine().applyDocument (host->getDocument());
    const auto endingAtTheSplit = render();

    clip (1, 0).notes = {{60, 3.0, 2.0, 100}};
    edit ("clip.split", object ({{"id", "clp_midi"}, {"at", 4.0}}));
    ASSERT_EQ (clip (1, 0).notes.size(), 1u);
    EXPECT_EQ (clip (1, 0).notes[0].length, 2.0) << "stored whole, so opening the edge again restores it";
    EXPECT_TRUE (clip (1, 1).notes.empty());
    EXPECT_EQ (firstDifference (endingAtTheSplit, render(), 0.0, 16.0), -1);
}
} // namespace
} // namespace vesk
