/*
 * Exercises instrument tracks in the engine host: a pad kit played by a sampler plug-in and a
 * four-oscillator synth set up from named presets. Each test builds a Document and hands it to an
 * EngineHost that has no audio device through applyDocument. It then reads back the track's
 * plug-in list, the trace lines captured meanwhile, held pad notes, the instrument catalogue or an
 * offline render. KitFixture gives several tests the same kit with three loadable pads and two
 * broken ones. Several tests apply the document again to show that a rebuild keeps the existing
 * plug-in instances and their live state.
 */
#include "EngineTestSupport.h"
#include "audio/FourOscPlugin.h"
#include "audio/SamplerPlugin.h"
#include "engine/FourOscPresets.h"
#include "support/KaiserFft.h"

using namespace vesk;
using namespace vesk::test;

namespace
{
// A short constant-level mono WAV.
juce::File writePadSample (const juce::File& file, float level = 0.5f, int frames = 4410)
{
    // In JUCE, an output stream on an existing file writes at its end, so the old file is removed
    // first; a rerun then writes one fresh WAV instead of growing the old one.
    file.deleteFile();
    // The writer takes ownership of the released stream; the format is 44.1 kHz, one channel,
    // 32-bit samples, so the default 4410 frames last 0.1 s.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100.0, 1, 32, {}, 0));
    // Every frame holds the same level, so any rendered sample inside a hit reads back as exactly
    // that level (0.5 by default).
    juce::AudioBuffer<float> samples (1, frames);
    for (int i = 0; i < frames; ++i)
        samples.setSample (0, i, level);
    writer->writeFromAudioSampleBuffer (samples, 0, frames);
    return file;
}

// One instrument track named "Kit": pads 0, 3 and 15 point at a real sample, pad 5 at a source id
// the document lacks, and pad 6 at a source whose path is a folder. A kit built from it should
// load three sounds and trace the two failures.
struct KitFixture
{
    KitFixture()
    {
        auto& track = document.addInstrumentTrack ("Kit");
        trackId = track.id;
        const auto sample = writePadSample (folder.getChildFile ("hit.wav"));
        document.sources.push_back ({"src_hit", sample.getFullPathName(), 44100.0, 4410, 1, {}});
        // This source's path is the temp folder itself, so loading it as audio fails with a
        // file-missing trace.
        document.sources.push_back ({"src_dir", folder.getFullPathName(), 44100.0, 4410, 1, {}});
        for (int pad : {0, 3, 15})
            track.pads[(size_t) pad].sourceId = "src_hit";
        track.pads[5].sourceId = "src_none";
        track.pads[6].sourceId = "src_dir";
    }
    // Looks the track up by id on every call instead of keeping the reference addInstrumentTrack
    // returned, which can go stale once tests add or erase tracks.
    Track& track() { return *document.findTrack (trackId); }
    // Null when the host has no engine track for the id or that track holds no sampler; otherwise
    // the first sampler in its list.
    SamplerPlugin* sampler (EngineHost& host) const
    {
        auto* engineTrack = host.findTrack (trackId);
        return engineTrack != nullptr ? engineTrack->getPluginList().findFirstPluginOfType<SamplerPlugin>() : nullptr;
    }

    juce::File folder = makeTempFolder ("kit");
    Document document;
    juce::String trackId;
};

// Counts plug-ins by type string, so a rebuild that added a second sampler instead of reusing the
// first would show as 2.
int countOfType (AudioTrack& track, const juce::String& type)
{
    int count = 0;
    for (auto& plugin : track.getPluginList().getPlugins())
        count += plugin->getPluginType() == type ? 1 : 0;
    return count;
}
} // namespace

TEST (EngineInstruments, KitLoadsPadsOnTheirNotesAndTracesWhatItCannotLoad)
{
    KitFixture kit;
    EngineHost host (Engine::Devices::none);
    const TraceCapture capture;
    // Pads are named from one, so pad index 5 traces as 'Pad 6' and index 6 as 'Pad 7'. The
    // capture must hold exactly these two lines and nothing for the pads that loaded.
    host.applyDocument (kit.document);
    juce::StringArray expected;
    expected.add ("pad 'Pad 6': no source 'src_none'");
    expected.add ("pad 'Pad 7': file missing: " + kit.folder.getFullPathName());
    EXPECT_EQ (capture.lines(), expected);

    for (int pass = 0; pass < 2; ++pass) // a rebuild of the unchanged kit reloads it in place
    {
        if (pass == 1)
            host.applyDocument (kit.document);
        auto* sampler = kit.sampler (host);
        ASSERT_NE (sampler, nullptr);
        // On both passes the sampler must sit at index 0 of the list, with no second sampler
        // beside it.
        EXPECT_EQ (host.findTrack (kit.trackId)->getPluginList()[0], sampler) << "at the head of the list";
        EXPECT_EQ (countOfType (*host.findTrack (kit.trackId), "sampler"), 1);
        // Sounds follow pad order: pads 0, 3 and 15 give sounds 0, 1 and 2. Each covers one note
        // at 36 plus its pad index, so pad 15 covers [51, 52).
        ASSERT_EQ (sampler->getNumSounds(), 3);
        EXPECT_EQ (sampler->getSoundName (1), "Pad 4");
        EXPECT_EQ (sampler->getSoundNoteRange (0), juce::Range<int> (36, 37));
        EXPECT_EQ (sampler->getSoundNoteRange (1), juce::Range<int> (39, 40));
        EXPECT_EQ (sampler->getSoundNoteRange (2), juce::Range<int> (51, 52));
    }
}

TEST (EngineInstruments, AKitTrackPlaysItsRegionNotesThroughThePads)
{
    KitFixture kit;
    Clip clip;
    clip.isMidi = true;
    clip.name = "Beat";
    clip.length = 4.0;
    clip.notes = {{39, 1.0, 0.25, 127}, {37, 2.0, 0.25, 127}}; // pad 3 has a sample, pad 1 none
    kit.track().clips.push_back (clip);

    EngineHost host (Engine::Devices::none);
    host.applyDocument (kit.document);
    const auto rendered = renderEdit (host, kit.folder.getChildFile ("out.wav"));
    ASSERT_GT (rendered.getNumSamples(), 0);
    // Note 39 at beat 1 starts at 0.5 s and its 0.1 s hit lasts to 0.6 s, so 0.49 s must be silent
    // and 0.55 s reads the sample's 0.5 level. Note 37 at beat 2 starts at 1.0 s, so 1.05 s would
    // sound only if pad 1 had a sample.
    EXPECT_EQ (sampleAt (rendered, 0, 0.49), 0.0f);
    EXPECT_NEAR (sampleAt (rendered, 0, 0.55), 0.5f, 1e-4f) << "beat 1 at 120 BPM is 0.5 s";
    EXPECT_EQ (sampleAt (rendered, 0, 1.05), 0.0f) << "note 37 has no sample";
}

TEST (EngineInstruments, HeldPadsFollowPressAndReleaseAndSurviveARebuild)
{
    KitFixture kit;
    kit.document.addTrack ("Vox", "audio");
    EngineHost host (Engine::Devices::none);
    host.applyDocument (kit.document);
    auto* sampler = kit.sampler (host);
    ASSERT_NE (sampler, nullptr);

    // Pad indices map to notes 36 plus the index. Pad 2 pressed and released leaves nothing, while
    // pad 5 leaves note 41 held even though that pad has no loadable sample.
    EXPECT_TRUE (host.setPadHeld (kit.trackId, 2, true));
    EXPECT_TRUE (host.setPadHeld (kit.trackId, 5, true));
    EXPECT_TRUE (host.setPadHeld (kit.trackId, 2, false));
    juce::BigInteger expected;
    expected.setBit (41);
    EXPECT_EQ (sampler->getHeldNotes(), expected);

    // The rebuild keeps the same sampler, so note 41 stays set and pad 7 adds note 43.
    host.applyDocument (kit.document);
    EXPECT_TRUE (host.setPadHeld (kit.trackId, 7, true));
    expected.setBit (43);
    EXPECT_EQ (sampler->getHeldNotes(), expected) << "the held set outlives the rebuild";

    // Pad index 2000000000 gives no MIDI note, yet the call still reports success.
    EXPECT_TRUE (host.setPadHeld (kit.trackId, 2000000000, true)) << "no MIDI note: nothing changes";
    EXPECT_EQ (sampler->getHeldNotes(), expected);
    // tracks[1] is the Vox audio track added at the start of the test.
    EXPECT_FALSE (host.setPadHeld (kit.document.tracks[1].id, 0, true)) << "an audio track has no kit";
    EXPECT_FALSE (host.setPadHeld ("trk_none", 0, true));

    // The kit goes while pads are held: its engine track now plays the audio track, and the old
    // sampler, silent, holds nothing.
    kit.document.tracks.erase (kit.document.tracks.begin());
    host.applyDocument (kit.document);
    // The sampler pointer taken before the erase is still read here: it must report itself
    // disabled and with an empty held set.
    EXPECT_FALSE (sampler->isEnabled());
    EXPECT_TRUE (sampler->getHeldNotes().isZero());
}

TEST (EngineInstruments, SynthPresetSetsOscillatorsAndGlobalsAndIsTraced)
{
    Document document;
    auto& track = document.addInstrumentTrack ("Keys");
    track.instrument = "synth";
    track.preset = "Sine";
    const auto trackId = track.id;
    EngineHost host (Engine::Devices::none);
    const TraceCapture capture;
    host.applyDocument (document);
    // The trace reports the preset's master level next to the wanted one, plus the first
    // oscillator's level and range, all to three decimals.
    EXPECT_EQ (capture.lines(),
               juce::StringArray (
                   {"track 'Keys': 4OSC preset 'Sine' master=-10.000 (wanted -10.000) osc1level=-14.000 range=0.000"}));

    auto* synth = host.findTrack (trackId)->getPluginList().findFirstPluginOfType<FourOscPlugin>();
    ASSERT_NE (synth, nullptr);
    // Oscillator 0 takes the preset's wave shape and a -14 dB level. Oscillators 1 to 3 sit at
    // -100 dB, the level the pluck test below treats as inaudible, with one voice each.
    EXPECT_EQ (synth->getOscillator (0).waveShape.load(), 1);
    EXPECT_EQ (synth->getOscillator (0).level->getCurrentValue(), -14.0f);
    for (int i = 1; i < 4; ++i)
    {
        EXPECT_EQ (synth->getOscillator (i).level->getCurrentValue(), -100.0f);
        EXPECT_EQ (synth->getOscillator (i).voices.load(), 1);
    }
    // Global parameters are set as well: filter frequency 120 and amp release 0.2, as the
    // parameters report them.
    EXPECT_EQ (synth->getGlobal (FourOscPlugin::filterFreq).getCurrentValue(), 120.0f);
    EXPECT_EQ (synth->getGlobal (FourOscPlugin::ampRelease).getCurrentValue(), 0.2f);

    // A live change the preset does not cover survives; a wrongly cased preset changes nothing.
    synth->getOscillator (0).pulseWidth->setParameter (0.3f, juce::sendNotification);
    // Preset lookup is case-sensitive, so 'bloom keys' finds nothing. The apply traces the miss
    // and keeps the same synth instance with its level and the live pulse width as they were.
    document.tracks[0].preset = "bloom keys";
    const TraceCapture second;
    host.applyDocument (document);
    EXPECT_EQ (second.lines(), juce::StringArray ({"track 'Keys': no preset named 'bloom keys'"}));
    EXPECT_EQ (host.findTrack (trackId)->getPluginList().findFirstPluginOfType<FourOscPlugin>(), synth);
    EXPECT_EQ (synth->getOscillator (0).level->getCurrentValue(), -14.0f);
    EXPECT_FLOAT_EQ (synth->getOscillator (0).pulseWidth->getCurrentValue(), 0.3f);
    // setPadHeld answers false on a synth track, as it does for an audio track.
    EXPECT_FALSE (host.setPadHeld (trackId, 0, true)) << "a synth track has no kit";
}

TEST (EngineInstruments, SwitchingInstrumentKeepsTheOtherOneSilentInTheList)
{
    KitFixture kit;
    EngineHost host (Engine::Devices::none);
    host.applyDocument (kit.document);
    auto* sampler = kit.sampler (host);
    ASSERT_NE (sampler, nullptr);

    // Switching to the synth adds a FourOscPlugin beside the sampler instead of replacing it.
    kit.track().instrument = "synth";
    host.applyDocument (kit.document);
    auto& list = host.findTrack (kit.trackId)->getPluginList();
    auto* synth = list.findFirstPluginOfType<FourOscPlugin>();
    ASSERT_NE (synth, nullptr);
    EXPECT_EQ (kit.sampler (host), sampler) << "the kit stays in the list";
    EXPECT_FALSE (sampler->isEnabled()) << "so its pads do not sound under the synth's notes";
    EXPECT_TRUE (synth->isEnabled());
    // While the synth is the active instrument, the kit takes no pad presses.
    EXPECT_FALSE (host.setPadHeld (kit.trackId, 0, true));

    kit.track().instrument = "sampler";
    host.applyDocument (kit.document);
    EXPECT_TRUE (sampler->isEnabled());
    EXPECT_FALSE (synth->isEnabled());
    // Switching back reuses both instances: the list still holds exactly two plug-ins, not a new
    // sampler.
    EXPECT_EQ (list.size(), 2);
    EXPECT_TRUE (host.setPadHeld (kit.trackId, 0, true));
}

TEST (EngineInstruments, CatalogueListsBothInstrumentsAndTheSixPresetsInOrder)
{
    // instrumentCatalogue is static, so no host is needed. The reply carries "ok" and an
    // "instruments" array: the sampler first with an empty presets array, then the synth with its
    // six presets in catalogue order.
    const auto catalogue = EngineHost::instrumentCatalogue();
    EXPECT_TRUE ((bool) catalogue["ok"]);
    const auto* instruments = catalogue["instruments"].getArray();
    ASSERT_NE (instruments, nullptr);
    ASSERT_EQ (instruments->size(), 2);
    const auto& sampler = (*instruments)[0];
    const auto& synth = (*instruments)[1];
    EXPECT_EQ (sampler["id"].toString(), "sampler");
    EXPECT_EQ (sampler["name"].toString(), "Pad Kit");
    ASSERT_TRUE (sampler["presets"].isArray());
    EXPECT_EQ (sampler["presets"].size(), 0);
    EXPECT_EQ (synth["id"].toString(), "synth");
    EXPECT_EQ (synth["name"].toString(), "4OSC");
    juce::StringArray names;
    for (auto& preset : *synth["presets"].getArray())
        names.add (preset["name"].toString());
    EXPECT_EQ (names, juce::StringArray ({"Bloom Keys", "Deep Bass", "Wide Pad", "Glass Pluck", "Hard Lead", "Sine"}));
    EXPECT_EQ (synth["presets"][5]["blurb"].toString(), "One clean sine. No character, on purpose.");
    // Comparing the exact JSON string also fixes the key order as id, name, blurb, presets.
    EXPECT_EQ (
        juce::JSON::toString (catalogue["instruments"][0], true),
        R"({"id": "sampler", "name": "Pad Kit", "blurb": "16 pads, one sample each. Drop and play.", "presets": []})");
}

// Names and paths come from project files and the page: a line feed in one cannot start a line.
TEST (EngineInstruments, NamesFromTheDocumentCannotForgeTraceLines)
{
    KitFixture kit;
    // Each forged part follows a line feed, so an unescaped name would make a trace line start
    // with "forged".
    kit.track().name = "Kit\nforged kit";
    kit.track().pads[5].name = "Pad\nforged pad";
    auto& synth = kit.document.addInstrumentTrack ("Keys\nforged keys");
    synth.instrument = "synth";
    synth.preset = "None\nforged preset";
    // The WAV is never written, so this region points at a file that does not exist.
    auto audio = oneRegionDocument (kit.folder.getChildFile ("gone\nforged path.wav"), 0.0, 4.0);
    audio.tracks[0].clips[0].name = "Clip\nforged clip";
    kit.document.sources.push_back (audio.sources[0]);
    kit.document.tracks.push_back (audio.tracks[0]);
    // A copy of that track with its own id, whose clip names a source id the document lacks; it
    // gives the second SKIPPED line.
    auto orphan = audio.tracks[0];
    orphan.id = "trk_orphan";
    orphan.clips[0].sourceId = "src\nforged source";
    kit.document.tracks.push_back (orphan);

    EngineHost host (Engine::Devices::none);
    const TraceCapture capture;
    host.applyDocument (kit.document);
    const auto lines = capture.lines();
    // Line feeds must reach the trace as the four characters \x0A, and each expected line must
    // appear once. The file-missing line is matched only up to its path.
    for (const auto& line : lines)
        EXPECT_FALSE (line.startsWith ("forged")) << line;
    for (const auto* escaped :
         {"pad 'Pad\\x0Aforged pad': no source 'src_none'",
          "track 'Keys\\x0Aforged keys': no preset named 'None\\x0Aforged preset'",
          "applyDocument: SKIPPED clip 'Clip\\x0Aforged clip' -- file does not exist: ",
          "applyDocument: SKIPPED clip 'Clip\\x0Aforged clip' -- no source 'src\\x0Aforged source'"})
        EXPECT_EQ (countLinesStartingWith (lines, escaped), 1) << escaped << "\n" << capture.text();
}

// Glass Pluck at note 108 (4186 Hz): its triangle is band-limited, so what folds back below half
// the rate stays far under the note (a naive triangle leaves -43 dB at 6.6 kHz).
TEST (EngineInstruments, GlassPluckAtTheTopOfTheKeyboardLeavesNoStrongAliases)
{
    const auto folder = makeTempFolder ("pluck");
    Document document;
    auto& track = document.addInstrumentTrack ("Pluck");
    track.instrument = "synth";
    track.preset = "Glass Pluck";
    Clip clip;
    clip.isMidi = true;
    clip.name = "High";
    clip.length = 8.0;
    clip.notes = {{108, 0.0, 8.0, 127}};
    track.clips.push_back (clip);
    EngineHost host (Engine::Devices::none);
    host.applyDocument (document);
    // The preset's pulse, an octave up, folds back on its own (its step correction spans two
    // samples): silenced, so that this measures the triangle.
    auto* synth = host.findTrack (track.id)->getPluginList().findFirstPluginOfType<FourOscPlugin>();
    ASSERT_NE (synth, nullptr);
    // Oscillator 1 must carry wave shape 4 before it is silenced; if the preset differs, the test
    // stops here instead of measuring something else.
    ASSERT_EQ (synth->getOscillator (1).waveShape.load(), 4);
    synth->getOscillator (1).level->setParameter (-100.0f, juce::sendNotification);
    const auto rendered = renderEdit (host, folder.getChildFile ("pluck.wav"));
    // More than 120000 samples guarantees at least 90000 remain once the first 30000 are skipped
    // for the spectrum.
    ASSERT_GT (rendered.getNumSamples(), 120000);

    // Every unison voice of every audible oscillator, as the synthesiser tunes it.
    std::vector<double> voices;
    // Fundamentals come only from oscillators above -100 dB with wave shape 2. jmax keeps one
    // voice when the voice count is zero or less.
    for (const auto& osc : findFourOscPreset ("Glass Pluck")->oscillators)
        if (osc.levelDb > -100.0f && osc.waveShape == 2)
            for (int v = 0; v < juce::jmax (1, osc.voices); ++v)
            {
                // u spreads unison voices evenly from -1 to 1, so three voices give -1, 0 and 1,
                // and a single voice gets 0. Pitch follows equal temperament from 440 Hz at note
                // 69: untuned, note 108 gives 440 × 2^(39/12) ≈ 4186 Hz.
                const auto u = osc.voices > 1 ? 2.0 * v / (osc.voices - 1) - 1.0 : 0.0;
                voices.push_back (
                    440.0
                    * std::exp2 ((108 + std::round (osc.tune) + osc.fineTune / 100.0 + osc.detune * u - 69) / 12));
            }
    // Reads channel 0 from sample 30000 onward at 44.1 kHz, leaving out the note's onset.
    const ToneSpectrum spectrum (rendered.getReadPointer (0) + 30000, (size_t) rendered.getNumSamples() - 30000,
                                 44100.0);
    // A frequency counts as harmonic when it lies above half some voice's fundamental and within
    // 100 Hz of a whole multiple of it. Against 4186 Hz, 8300 Hz rounds to 2 × 4186 = 8372, which
    // is 72 Hz off, so it counts as harmonic.
    const auto isHarmonic = [&] (double hz)
    {
        return std::any_of (voices.begin(), voices.end(),
                            [&] (double f) { return hz > f / 2 && std::abs (hz - std::round (hz / f) * f) <= 100.0; });
    };
    // Anything above 50 Hz that is not harmonic counts as an alias, so energy near 0 Hz is
    // ignored.
    const auto isAlias = [&] (double hz) { return hz > 50.0 && ! isHarmonic (hz); };
    // The strongest alias is taken relative to the strongest component overall, so the -60 dB
    // bound does not depend on the output level.
    const auto alias = spectrum.strongestDb (isAlias) - spectrum.strongestDb ([] (double) { return true; });
    EXPECT_LT (alias, -60.0) << "at " << spectrum.strongestHz (isAlias) << " Hz";
}
