/*
 * Drives the bridge's track and clip commands through run and checks what each one does to the
 * document, the undo history and the engine. The fixture puts an audio region on the first track
 * and a MIDI region on the second. It then bumps the revision, applies the document to the engine
 * and resets the history, so each test starts from one history point that matches the engine. Each
 * test compares revision and history counts before and after a command, which tells a written edit
 * apart from a refused one, and reads replies through the message and error helpers.
 */
#include "BridgeTestSupport.h"
#include "audio/AudioTrack.h"

namespace vesk
{
namespace
{
// A host whose first track holds one audio region (beats 4..12, offset 1.5 s) over a stereo WAV
// file whose channels peak at the given levels, and whose second track holds a MIDI region.
class RegionCommandTest : public test::BridgeHostTest
{
protected:
    void SetUp() override
    {
        // Runs before anything here touches host.
        BridgeHostTest::SetUp();
        folder = test::makeTempFolder ("regions");
        auto& document = host->getDocument();
        // Left channel peaks at 0.5 and right is silent, which is what the first normalize case
        // expects.
        auto& source = document.addSourceFromFile (writeWav ("take.wav", 0.5f, 0.0f));
        Clip audio;
        audio.id = "clp_audio";
        audio.name = "Take";
        audio.sourceId = source.id;
        audio.start = 4.0;
        audio.length = 8.0;
        // Start and length are in beats, but offset is in seconds: later checks add
        // engine.beatsToSeconds to it.
        audio.offset = 1.5;
        document.tracks[0].clips.push_back (audio);
        Clip midi;
        midi.isMidi = true;
        midi.id = "clp_midi";
        midi.name = "Riff";
        midi.length = 4.0;
        // One note at beat 0, so after a split at beat 3 it stays in the first part.
        midi.notes.push_back ({60, 0.0, 1.0, 100});
        document.tracks[1].clips.push_back (midi);
        // These edits bypass the commands, so the revision bump, the engine apply and the history
        // reset stand in for a command's bookkeeping and make this document the history's first
        // point.
        ++document.revision;
        host->getEngine().applyDocument (document);
        host->getHistory().reset (document);
    }

    juce::File writeWav (const juce::String& name, float left, float right)
    {
        // 4410 frames is 0.1 s at 44100 Hz, and every other sample is zero, so each channel's peak
        // is the largest magnitude set below: the left peak comes from the negative sample at 100.
        juce::AudioBuffer<float> buffer (2, 4410);
        buffer.clear();
        buffer.setSample (0, 100, -left);
        buffer.setSample (0, 200, left * 0.5f);
        buffer.setSample (1, 300, right);
        return writeWav (name, buffer);
    }

    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& buffer)
    {
        const auto file = folder.getChildFile (name);
        // A JUCE FileOutputStream writes after any existing content, so the old file is removed
        // first to keep each write a fresh WAV.
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 24, {}, 0));
        // The writer closes and flushes the file when it is destroyed at the end of this function,
        // before the caller reads it.
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // at(0) throws if a test has emptied the first track.
    Clip& audioClip() { return host->getDocument().tracks[0].clips.at (0); }
    int revision() const { return host->getDocument().revision; }

    // A missing key reads as an empty string, so a reply without a message compares equal to "".
    static juce::String message (const juce::var& reply) { return reply.getProperty ("message", {}).toString(); }
    static juce::String error (const juce::var& reply) { return reply.getProperty ("error", {}).toString(); }

    juce::File folder;
};

TEST_F (RegionCommandTest, TrackAddAndSetWriteTheTrack)
{
    const auto revisionBefore = revision();
    // The fixture host starts with four tracks, so the new one is the fifth and takes the default
    // name "Track 5".
    EXPECT_EQ (message (run ("track.add")), "Track added");
    EXPECT_EQ (revision(), revisionBefore + 1);
    ASSERT_EQ (host->getDocument().tracks.size(), 5u);
    EXPECT_EQ (host->getDocument().tracks[4].name, "Track 5");
    EXPECT_EQ (host->getHistory().entries().back().label, "Track added");

    const auto id = host->getDocument().tracks[0].id;
    struct Case
    {
        const char* prop;
        juce::var value;
        std::function<bool (const Track&)> holds;
    };
    // Solo given as the number 1 counts as true, and hue 9 lands on 6 while -3 lands on 0, so hue
    // is held within 0..6.
    const std::vector<Case> cases{
        {"mute", true, [] (const Track& t) { return t.mute; }},
        {"solo", 1, [] (const Track& t) { return t.solo; }},
        {"arm", true, [] (const Track& t) { return t.recordArm; }},
        {"volumeDb", -12.5, [] (const Track& t) { return t.volumeDb == -12.5f; }},
        {"pan", 3.0, [] (const Track& t) { return t.pan == 3.0f; }}, // stored as given
        {"name", "Kick", [] (const Track& t) { return t.name == "Kick"; }},
        {"hue", 9, [] (const Track& t) { return t.hue == 6; }},
        {"hue", -3, [] (const Track& t) { return t.hue == 0; }},
    };
    for (const auto& c : cases)
    {
        const auto before = revision();
        const auto reply = run ("track.set", object ({{"id", id}, {"prop", c.prop}, {"value", c.value}}));
        EXPECT_TRUE ((bool) reply.getProperty ("ok", false)) << c.prop;
        EXPECT_TRUE (c.holds (*host->getDocument().findTrack (id))) << c.prop;
        EXPECT_EQ (revision(), before + 1) << c.prop;
    }
    // The mute written into the document also reaches the engine's track.
    EXPECT_TRUE (host->getEngine().findTrack (id)->isMuted());

    // Neither refusal below adds a history point.
    const auto points = host->getHistory().entries().size();
    EXPECT_EQ (error (run ("track.set", object ({{"id", id}, {"prop", "colour"}, {"value", 1}}))),
               "unknown property colour");
    // The unknown track is reported even though no value is given.
    EXPECT_EQ (error (run ("track.set", object ({{"id", "trk_none"}, {"prop", "mute"}}))), "no such track");
    EXPECT_EQ (host->getHistory().entries().size(), points);
}

TEST_F (RegionCommandTest, LookupFailuresChangeNothing)
{
    const auto trackId = host->getDocument().tracks[1].id;
    struct Case
    {
        const char* name;
        juce::var args;
        const char* error;
    };
    // Rename says "region" while the other commands say "clip". Ids are matched by case, so
    // CLP_AUDIO fails. setTrack checks the track before the clip. The audio-only commands refuse
    // the MIDI region with their own wording.
    const std::vector<Case> cases{
        {"clip.rename", object ({{"id", "clp_none"}, {"name", "x"}}), "no such region"},
        {"clip.move", object ({{"id", "clp_none"}}), "no such clip"},
        {"clip.move", object ({{"id", "CLP_AUDIO"}}), "no such clip"},
        {"clip.setTrack", object ({{"id", "clp_none"}, {"trackId", "trk_none"}}), "no such track"},
        {"clip.setTrack", object ({{"id", "clp_none"}, {"trackId", trackId}}), "no such clip"},
        {"clip.fade", object ({{"id", "clp_none"}}), "no such clip"},
        {"clip.gain", object ({{"id", "clp_none"}}), "no such clip"},
        {"clip.reverse", object ({{"id", "clp_none"}}), "no such clip"},
        {"clip.normalize", object ({{"id", "clp_none"}}), "no such clip"},
        {"clip.trim", object ({{"id", "clp_none"}}), "no such clip"},
        {"clip.split", object ({{"id", "clp_none"}, {"at", 6}}), "no such clip"},
        {"clip.delete", object ({{"id", "clp_none"}}), "no such clip"},
        {"clip.delete", {}, "no such clip"},
        {"clip.reverse", object ({{"id", "clp_midi"}}), "reverse works on audio regions, not MIDI"},
        {"clip.normalize", object ({{"id", "clp_midi"}}), "normalize works on audio regions, not MIDI"},
        {"clip.gain", object ({{"id", "clp_midi"}, {"gainDb", 6}}), "gain works on audio regions, not MIDI"},
        {"clip.fade", object ({{"id", "clp_midi"}, {"fadeIn", 1}}), "fades work on audio regions, not MIDI"},
    };
    const auto before = revision();
    const auto points = host->getHistory().entries().size();
    for (const auto& c : cases)
    {
        const auto reply = run (c.name, c.args);
        EXPECT_FALSE ((bool) reply.getProperty ("ok", true)) << c.name;
        EXPECT_EQ (error (reply), c.error) << c.name;
    }
    EXPECT_EQ (revision(), before);
    EXPECT_EQ (host->getHistory().entries().size(), points);
}

TEST_F (RegionCommandTest, EditsSetTheRegionAndTheEngineFollows)
{
    // args must come from object, since the id is added through its dynamic object, which a void
    // var lacks.
    const auto edit = [this] (const char* name, juce::var args)
    {
        args.getDynamicObject()->setProperty ("id", "clp_audio");
        const auto before = revision();
        const auto reply = run (name, args);
        EXPECT_TRUE ((bool) reply.getProperty ("ok", false)) << name;
        EXPECT_EQ (revision(), before + 1) << name;
        return message (reply);
    };

    // A gain of 30 dB is held to 24 dB.
    EXPECT_EQ (edit ("clip.gain", object ({{"gainDb", 30}})), "Gain 24.0 dB");
    EXPECT_EQ (audioClip().gainDb, 24.0f);
    // The message rounds to one decimal, while the stored value stays -6.26, as the engine check
    // at the end shows.
    EXPECT_EQ (edit ("clip.gain", object ({{"gainDb", -6.26}})), "Gain -6.3 dB");

    EXPECT_EQ (edit ("clip.fade", object ({{"fadeIn", 1.0}, {"fadeOut", 2.0}})), "Fades set");
    // fadeOut is left out here and ends at 0, so each call sets both fades.
    EXPECT_EQ (edit ("clip.fade", object ({{"fadeIn", 0.5}})), "Fades set");
    EXPECT_EQ (audioClip().fadeIn, 0.5);
    EXPECT_EQ (audioClip().fadeOut, 0.0);

    // A left-edge trim moves the offset with it, so the audio stays where it was.
    edit ("clip.trim", object ({{"start", 6.0}, {"length", 0}}));
    EXPECT_EQ (audioClip().start, 6.0);
    // A zero length is raised to 0.05 beats, and the start moving from 4 to 6 pushes the offset on
    // by two beats' worth of seconds.
    EXPECT_EQ (audioClip().length, 0.05);
    EXPECT_DOUBLE_EQ (audioClip().offset, 1.5 + host->getEngine().beatsToSeconds (2.0));
    edit ("clip.trim", object ({{"start", 2.0}, {"length", 8.0}}));
    EXPECT_EQ (audioClip().start, 2.0);
    // From start 6 back to 2 is four beats earlier, so the offset goes from 1.5 + 2 beats to 1.5 -
    // 2 beats, in seconds.
    EXPECT_DOUBLE_EQ (audioClip().offset, 1.5 - host->getEngine().beatsToSeconds (2.0));

    // A negative start is held at beat 0.
    edit ("clip.move", object ({{"start", -3.0}}));
    EXPECT_EQ (audioClip().start, 0.0);
    edit ("clip.move", object ({{"start", 8.0}}));

    const auto before = revision();
    EXPECT_TRUE (
        (bool) run ("clip.rename", object ({{"id", "clp_audio"}, {"name", "Lead"}})).getProperty ("ok", false));
    EXPECT_EQ (audioClip().name, "Lead");
    EXPECT_EQ (revision(), before + 1);

    // The engine region follows every edit but the rename, which waits for the next rebuild.
    const auto& regions = host->getEngine().findTrack (host->getDocument().tracks[0].id)->getRegions();
    ASSERT_EQ (regions.size(), 1u);
    auto* region = dynamic_cast<WaveRegion*> (regions[0].get());
    ASSERT_NE (region, nullptr);
    EXPECT_EQ (region->getName(), "Take");
    EXPECT_FLOAT_EQ (region->getGainDb(), -6.26f);
    // The engine works in seconds: the clip's start at beat 8 arrives through beatsToSeconds.
    EXPECT_DOUBLE_EQ (region->getStart(), host->getEngine().beatsToSeconds (8.0));
    // Fades are stored in beats and reach the engine as seconds.
    EXPECT_DOUBLE_EQ (region->getFadeIn(), host->getEngine().beatsToSeconds (0.5));
}

TEST_F (RegionCommandTest, ReverseTogglesAndRecordsProvenance)
{
    // With no reversed flag the command toggles the current state.
    const auto first = run ("clip.reverse", object ({{"id", "clp_audio"}}));
    EXPECT_EQ (juce::JSON::toString (first, true), R"({"ok": true, "reversed": true, "message": "Reversed Take"})");
    const auto second = run ("clip.reverse", object ({{"id", "clp_audio"}}));
    EXPECT_EQ (message (second), "Un-reversed Take");
    EXPECT_FALSE (audioClip().reversed);
    // An explicit false leaves it unreversed but still records a third provenance entry.
    run ("clip.reverse", object ({{"id", "clp_audio"}, {"reversed", false}}));
    EXPECT_FALSE (audioClip().reversed);

    const auto& provenance = audioClip().provenance;
    ASSERT_EQ (provenance.size(), 3u);
    EXPECT_EQ (provenance[0].action, "reverse");
    EXPECT_EQ (provenance[0].detail, "playing backwards");
    EXPECT_EQ (provenance[1].detail, "playing forwards");
    EXPECT_GT (provenance[0].when, 1700000000000);
}

TEST_F (RegionCommandTest, NormalizeMeasuresEveryChannel)
{
    struct Case
    {
        float left, right;
        const char* message; // nullptr: refused as silent
        float applied;
    };
    const std::vector<Case> cases{
        {0.5f, 0.0f, "Normalized Take: peak -6.0 dBFS, 5.0 dB applied", 5.0206f},
        {0.1f, 0.5f, "Normalized Take: peak -6.0 dBFS, 5.0 dB applied", 5.0206f}, // the louder right channel
        {1.0f, 0.2f, "Normalized Take: peak 0.0 dBFS, -1.0 dB applied", -1.0f},
        {0.01f, 0.0f, "Normalized Take: peak -40.0 dBFS, 24.0 dB applied", 24.0f},
        {0.0f, 0.0f, nullptr, 0.0f},
    };
    audioClip().offset = 0.0; // the region's span holds the whole of these short files
    for (const auto& c : cases)
    {
        auto& source = host->getDocument().sources[0];
        // Each case writes its own file name, so no case reads an earlier case's audio.
        source.path = writeWav ("peak" + juce::String (c.left) + "-" + juce::String (c.right) + ".wav", c.left, c.right)
                          .getFullPathName();
        // Reset so that each case is measured as a fresh normalize rather than a toggle.
        audioClip().normalized = false;
        const auto reply = run ("clip.normalize", object ({{"id", "clp_audio"}}));
        if (c.message == nullptr)
        {
            EXPECT_EQ (error (reply), "that region is silent, so there is nothing to normalize");
            EXPECT_FALSE (audioClip().normalized);
            continue;
        }
        EXPECT_EQ (message (reply), c.message);
        EXPECT_NEAR ((double) reply.getProperty ("appliedDb", 0), c.applied, 0.01);
        EXPECT_TRUE (audioClip().normalized);
        EXPECT_NEAR (audioClip().normalizeGainDb, c.applied, 0.01);
        // The normalize gain is kept apart from the region's own gainDb, which stays 0.
        EXPECT_EQ (audioClip().gainDb, 0.0f);
    }
    // The silent case records nothing, so the last entry comes from the -40 dBFS case.
    EXPECT_EQ (audioClip().provenance.back().detail, "peak -40.0 dBFS, applied 24.0 dB");

    const auto off = run ("clip.normalize", object ({{"id", "clp_audio"}, {"normalized", false}}));
    EXPECT_EQ (message (off), "Normalize off for Take");
    EXPECT_EQ (audioClip().normalizeGainDb, 0.0f);

    host->getDocument().sources[0].path = folder.getChildFile ("gone.wav").getFullPathName();
    // The error names only the file, not its folder.
    EXPECT_EQ (error (run ("clip.normalize", object ({{"id", "clp_audio"}}))), "cannot read gone.wav");
    audioClip().sourceId = "src_none";
    EXPECT_EQ (error (run ("clip.normalize", object ({{"id", "clp_audio"}}))), "this region has no source audio");
}

// Only what the region plays counts: its own span of the source (a split part's, a reversed
// region's), over both channels, not the loudest part of the whole file.
TEST_F (RegionCommandTest, NormalizeMeasuresTheRegionsOwnSpan)
{
    // One second peaking at 0.9 on the left, then one peaking at 0.25 (-12 dBFS) on the right.
    juce::AudioBuffer<float> halves (2, 88200);
    halves.clear();
    halves.setSample (0, 20000, 0.9f);
    // 0.9 is about -0.92 dBFS, and 0.25 is about -12.04 dBFS.
    halves.setSample (1, 60000, -0.25f);
    host->getDocument().sources[0].path = writeWav ("halves.wav", halves).getFullPathName();
    // One second in beats, so lengths and split points can be given in seconds.
    const auto second = host->getEngine().secondsToBeats (1.0);
    struct Case
    {
        const char* name;
        double offset, seconds;
        bool reversed, splitFirst;
        double peakDb;
    };
    const std::vector<Case> cases{
        {"the second second", 1.0, 1.0, false, false, -12.04},
        {"the second second, reversed", 1.0, 1.0, true, false, -12.04},
        {"the first second", 0.0, 1.0, false, false, -0.92},
        {"the second part of a split", 0.0, 2.0, false, true, -12.04},
        {"the second part of a reversed split, which plays the first second", 0.0, 2.0, true, true, -0.92},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Drops the part an earlier split case left on the track.
        host->getDocument().tracks[0].clips.resize (1);
        audioClip().offset = c.offset;
        audioClip().length = c.seconds * second;
        audioClip().reversed = c.reversed;
        audioClip().normalized = false;
        auto id = juce::String ("clp_audio");
        if (c.splitFirst)
        {
            // Splitting one second in makes a second part whose offset starts one second further
            // into the source.
            ASSERT_TRUE ((bool) run ("clip.split", object ({{"id", id}, {"at", audioClip().start + second}}))["ok"]);
            id = host->getDocument().tracks[0].clips.back().id;
        }
        const auto reply = run ("clip.normalize", object ({{"id", id}}));
        ASSERT_TRUE ((bool) reply.getProperty ("ok", false)) << error (reply);
        EXPECT_NEAR ((double) reply["peakDb"], c.peakDb, 0.01);
    }
}

// A region whose right channel is 17 dB louder than its left: after normalising, the exported mix
// brings the louder channel to the -1 dBFS target and no channel beyond it.
TEST_F (RegionCommandTest, NormalizedUnbalancedStereoStaysBelowTheTargetInTheExport)
{
    constexpr int frames = 88200;
    juce::AudioBuffer<float> unbalanced (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // A 220 Hz sine at 44100 Hz; the right amplitude 0.354 is 7.08 times the left 0.05, about
        // 17 dB louder.
        const auto sine = (float) std::sin (2.0 * M_PI * 220.0 * i / 44100.0);
        unbalanced.setSample (0, i, 0.05f * sine);
        unbalanced.setSample (1, i, 0.354f * sine);
    }
    host->getDocument().sources[0].path = writeWav ("unbalanced.wav", unbalanced).getFullPathName();
    audioClip().start = 0.0;
    audioClip().offset = 0.0;
    audioClip().length = host->getEngine().secondsToBeats (2.0);
    // Clears the MIDI region so the export holds only this region.
    host->getDocument().tracks[1].clips.clear();

    const auto reply = run ("clip.normalize", object ({{"id", "clp_audio"}}));
    ASSERT_TRUE ((bool) reply.getProperty ("ok", false)) << error (reply);
    // The louder channel peaks at 0.354, about -9.0 dBFS, so one gain of about 8 dB brings it to
    // -1 dBFS.
    EXPECT_NEAR ((double) reply["peakDb"], -9.0, 0.1);

    const auto exported = folder.getChildFile ("normalized.wav");
    const auto done = run ("file.export", object ({{"path", exported.getFullPathName()}, {"bitDepth", 24}}));
    ASSERT_TRUE ((bool) done.getProperty ("ok", false)) << error (done);
    juce::AudioBuffer<float> mix;
    ASSERT_TRUE (host->getEngine().readAudioFile (exported, mix));
    ASSERT_EQ (mix.getNumChannels(), 2);
    ASSERT_GE (mix.getNumSamples(), frames);
    const auto target = juce::Decibels::decibelsToGain (-1.0f);
    const auto left = mix.getMagnitude (0, 0, mix.getNumSamples());
    const auto right = mix.getMagnitude (1, 0, mix.getNumSamples());
    EXPECT_LE (right, target * 1.0001f);
    EXPECT_GT (right, target * 0.99f) << "the louder channel reaches the target";
    // The left channel gets the same gain, so it ends about 17 dB below, near -18 dBFS.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (left), -1.0f - 17.0f, 0.1f) << "the balance stays";
}

TEST_F (RegionCommandTest, SplitMakesASecondPartAfterTheFirst)
{
    // A gain set before the split should carry over to the second part.
    audioClip().gainDb = -3.0f;
    const auto reply = run ("clip.split", object ({{"id", "clp_audio"}, {"at", 6.0}}));
    EXPECT_EQ (message (reply), "Split");
    const auto& clips = host->getDocument().tracks[0].clips;
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_EQ (clips[0].id, "clp_audio");
    EXPECT_EQ (clips[0].start, 4.0);
    // The split at beat 6 of a region running from 4 to 12 leaves the first part 2 beats long and
    // the second part 6 beats long.
    EXPECT_EQ (clips[0].length, 2.0);
    // The first part keeps its id and gets no provenance entry; only the new part records where it
    // came from.
    EXPECT_TRUE (clips[0].provenance.empty());
    EXPECT_TRUE (clips[1].id.startsWith ("clp_"));
    EXPECT_NE (clips[1].id, clips[0].id);
    EXPECT_EQ (clips[1].name, "Take b");
    EXPECT_EQ (clips[1].start, 6.0);
    EXPECT_EQ (clips[1].length, 6.0);
    EXPECT_DOUBLE_EQ (clips[1].offset, 1.5 + host->getEngine().beatsToSeconds (2.0)) << "plays on from the first";
    EXPECT_EQ (clips[1].gainDb, -3.0f);
    ASSERT_EQ (clips[1].provenance.size(), 1u);
    EXPECT_EQ (clips[1].provenance[0].detail, "from Take at bar 2.50");

    // 4.005 and 20 lie outside 6..12, and 11.995 would leave a part only 0.005 beats long, so all
    // three are refused.
    for (const auto at : {4.005, 11.995, 20.0})
    {
        const auto refused = error (run ("clip.split", object ({{"id", clips[1].id}, {"at", at}})));
        EXPECT_TRUE (refused.startsWith ("split point is beat ")) << refused;
        EXPECT_TRUE (refused.endsWith (" but the region runs 6.00 to 12.00")) << refused;
    }

    // Without "at" the playhead decides.
    host->getEngine().setPosition (host->getEngine().beatsToSeconds (5.0));
    EXPECT_EQ (error (run ("clip.split", object ({{"id", "clp_midi"}}))),
               "split point is beat 5.00 but the region runs 0.00 to 4.00");
    host->getEngine().setPosition (host->getEngine().beatsToSeconds (3.0));
    EXPECT_EQ (message (run ("clip.split", object ({{"id", "clp_midi"}}))), "Split");
    EXPECT_EQ (host->getDocument().tracks[1].clips[0].notes.size(), 1u);
    EXPECT_TRUE (host->getDocument().tracks[1].clips[1].notes.empty()) << "the note starts in the first part";
}

TEST_F (RegionCommandTest, SetTrackMovesTheRegionToTheEnd)
{
    const auto source = host->getDocument().tracks[0].id;
    const auto destination = host->getDocument().tracks[1].id;
    test::TraceCapture trace;

    // Moving a region to the track it is already on keeps the revision but still adds a history
    // point.
    const auto before = revision();
    const auto points = host->getHistory().entries().size();
    EXPECT_TRUE (
        (bool) run ("clip.setTrack", object ({{"id", "clp_audio"}, {"trackId", source}})).getProperty ("ok", false));
    EXPECT_EQ (revision(), before);
    EXPECT_EQ (host->getHistory().entries().size(), points + 1);
    EXPECT_EQ (host->getHistory().entries().back().label, "Move region to another track");

    // A start of -2 is held at 0, and the region is appended after the MIDI region already on the
    // destination.
    run ("clip.setTrack", object ({{"id", "clp_audio"}, {"trackId", destination}, {"start", -2.0}}));
    const auto& document = host->getDocument();
    EXPECT_TRUE (document.tracks[0].clips.empty());
    ASSERT_EQ (document.tracks[1].clips.size(), 2u);
    EXPECT_EQ (document.tracks[1].clips[1].id, "clp_audio");
    EXPECT_EQ (document.tracks[1].clips[1].start, 0.0);
    EXPECT_EQ (revision(), before + 1);
    EXPECT_TRUE (trace.lines().contains ("clip clp_audio -> track " + destination));
    // The engine's tracks are rebuilt to match: both regions are on the destination and none is on
    // the source.
    EXPECT_EQ (host->getEngine().findTrack (destination)->getRegions().size(), 2u);
    EXPECT_TRUE (host->getEngine().findTrack (source)->getRegions().empty());
}

TEST_F (RegionCommandTest, DeleteThenUndoBringsTheRegionBack)
{
    EXPECT_EQ (message (run ("clip.delete", object ({{"id", "clp_audio"}}))), "Deleted");
    EXPECT_TRUE (host->getDocument().tracks[0].clips.empty());
    EXPECT_TRUE (host->getEngine().findTrack (host->getDocument().tracks[0].id)->getRegions().empty());

    // Undo restores both the document's region and the engine's.
    EXPECT_TRUE ((bool) run ("history.undo").getProperty ("ok", false));
    ASSERT_EQ (host->getDocument().tracks[0].clips.size(), 1u);
    EXPECT_EQ (audioClip().id, "clp_audio");
    EXPECT_EQ (host->getEngine().findTrack (host->getDocument().tracks[0].id)->getRegions().size(), 1u);
}
} // namespace
} // namespace vesk
