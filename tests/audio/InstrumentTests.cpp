/*
 * Tests the sampler and the four-oscillator synth. Most tests call the plug-ins directly through
 * run, which prepares them at 48 kHz with 480-sample blocks, feeds each block silence plus the
 * note events that fall in it, and returns the output sample by sample. peak and
 * upwardZeroCrossings then measure that output. Tests that need rate conversion, routing or the
 * device build an EditFixture and render it or drive its Null device. ToneSpectrum checks pitch
 * and aliasing in dB, and largestStepOfATakeOver compares a chord with and without one extra note
 * to see how a taken-over voice ends.
 */
#include "AudioTestSupport.h"
#include "audio/FourOscPlugin.h"
#include "audio/SamplerPlugin.h"
#include "support/KaiserFft.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double rate = 48000.0;
// 480 samples are 10 ms at 48 kHz.
constexpr int block = 480;

// Runs a plug-in block by block over silence; events are (sample, note, velocity), velocity 0 = off.
struct NoteEvent
{
    int sample, note, velocity;
};

// Events are placed by absolute sample: an event at 1000 lands in the block starting at 960, at
// offset 40. The last block is shorter when samples is not a multiple of 480, so 1000 gives blocks
// of 480, 480 and 40.
std::vector<float> run (Plugin& plugin, int samples, const std::vector<NoteEvent>& events, bool rendering = false,
                        std::vector<float>* right = nullptr)
{
    plugin.ensurePrepared (rate, block);
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < samples; start += block)
    {
        const int n = juce::jmin (block, samples - start);
        // Cleared for each block, so the output is only what the plug-in adds to silence and no
        // MIDI event repeats.
        buffer.clear();
        midi.clear();
        for (auto& e : events)
            if (e.sample >= start && e.sample < start + n)
                midi.addEvent (e.velocity > 0 ? juce::MidiMessage::noteOn (1, e.note, (juce::uint8) e.velocity)
                                              : juce::MidiMessage::noteOff (1, e.note),
                               e.sample - start);
        // The block's first absolute sample goes with it, and rendering is passed on for the tests
        // that check render-only behaviour.
        plugin.process ({buffer.getArrayOfWritePointers(), 2, n, midi, start, true, rendering});
        // Only the first n samples are kept, so a short last block adds no stale tail.
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        if (right != nullptr)
            right->insert (right->end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }
    return left;
}

// Returns the largest absolute sample in [from, to), cut off at the vector's end, or 0 for an
// empty range.
float peak (const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0;
    for (auto i = from; i < to && i < s.size(); ++i)
        p = juce::jmax (p, std::abs (s[i]));
    return p;
}

// A constant 0.5 for `frames` frames at the file's rate.
juce::File constantWav (const juce::String& name, double fileRate, juce::int64 frames)
{
    return writeWav (makeTempFolder ("sampler").getChildFile (name), fileRate, 1, 32, frames,
                     [] (int, juce::int64) { return 0.5f; });
}
} // namespace

TEST (Sampler, NotesPlayOnlyTheirSoundsAtNaturalSpeedScaledByVelocity)
{
    SamplerPlugin sampler;
    // 1000 frames at the session rate play as exactly 1000 output samples.
    const auto same = constantWav ("same.wav", rate, 1000);
    const auto half = constantWav ("half.wav", rate / 2, 1000); // lasts 2000 samples at 48 kHz
    ASSERT_EQ (sampler.addSound (same.getFullPathName(), "same", 0, 0, 0.0f), "");
    sampler.setSoundParams (0, 40, 40, 40);
    ASSERT_EQ (sampler.addSound (half.getFullPathName(), "half", 0, 0, -6.0206f), "");
    sampler.setSoundParams (1, 42, 42, 42);
    sampler.flushSoundChanges();

    // Note 41 at 100 has no sound. Note 40 at 1000 plays until 2000, and note 42 at 4000 plays the
    // half-rate file until 6000. Note 40 comes again at 7000 with velocity 64.
    const auto out = run (sampler, 9600, {{100, 41, 127}, {1000, 40, 127}, {4000, 42, 127}, {7000, 40, 64}});
    EXPECT_EQ (peak (out, 0, 1000), 0.0f) << "note 41 has no sound";
    EXPECT_NEAR (out[1000], 0.5f, 1e-6f);
    EXPECT_NEAR (out[1999], 0.5f, 1e-6f);
    EXPECT_EQ (out[2000], 0.0f) << "the sound ends with its file";
    // The half-rate file is converted band-limited: its edges ring, its middle holds the level.
    EXPECT_NEAR (out[5000], 0.25f, 1e-3f) << "gain in dB";
    EXPECT_GT (out[5980], 0.2f) << "a half-rate file lasts twice as long";
    EXPECT_EQ (peak (out, 6000, 7000), 0.0f);
    // 0.5 * 64 / 127 ≈ 0.252, since velocity 127 gives full level, as out[1000] shows.
    EXPECT_NEAR (out[7000], 0.5f * 64.0f / 127.0f, 1e-5f) << "velocity scales";
}

TEST (Sampler, NotesHeldFromCodeStartAndStopAndSurviveAReloadOfTheSameSounds)
{
    SamplerPlugin sampler;
    const auto file = constantWav ("long.wav", rate, 48000);
    ASSERT_EQ (sampler.addSound (file.getFullPathName(), "long", 0, 0, 0.0f), "");
    sampler.setSoundParams (0, 36, 36, 36);
    sampler.flushSoundChanges();

    juce::BigInteger held;
    held.setBit (36);
    // A note held from code plays at SamplerPlugin::codeNoteVelocity rather than at a MIDI
    // velocity.
    sampler.playNotes (held);
    auto out = run (sampler, block, {});
    EXPECT_NEAR (out[0], 0.5f * SamplerPlugin::codeNoteVelocity / 127.0f, 1e-5f);

    // The kit is rebuilt with the same sample while the note sounds: it carries on.
    sampler.removeSound (0);
    ASSERT_EQ (sampler.addSound (file.getFullPathName(), "long", 0, 0, 0.0f), "");
    sampler.setSoundParams (0, 36, 36, 36);
    sampler.flushSoundChanges();
    out = run (sampler, block, {});
    // Still above 0.3 at the block's end, so the reload did not cut the sounding note.
    EXPECT_GT (out[block - 1], 0.3f);

    // An empty set releases every held note.
    sampler.playNotes ({});
    out = run (sampler, block, {});
    EXPECT_EQ (out[block - 1], 0.0f) << "a released note fades out within a few milliseconds";
    EXPECT_TRUE (sampler.getHeldNotes().isZero());

    // A render plays only the edit, not notes held from code.
    sampler.playNotes (held);
    // run below passes rendering as true, and in that mode the held note must not be heard.
    sampler.reset();
    EXPECT_EQ (peak (run (sampler, block, {}, true), 0, block), 0.0f);
}

TEST (Sampler, RefusesUnreadableFilesAndTheSixtyFifthSound)
{
    SamplerPlugin sampler;
    const auto folder = makeTempFolder ("sampler");
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    EXPECT_NE (sampler.addSound (text.getFullPathName(), "text", 0, 0, 0), "");
    EXPECT_NE (sampler.addSound (folder.getChildFile ("gone.wav").getFullPathName(), "gone", 0, 0, 0), "");
    // A relative path is refused like the unreadable and missing files, and none of the three
    // counts as a sound.
    EXPECT_NE (sampler.addSound ("relative.wav", "relative", 0, 0, 0), "");
    EXPECT_EQ (sampler.getNumSounds(), 0);

    const auto file = constantWav ("short.wav", rate, 100);
    // Fills the kit to maxSounds with one short file under different names, so the same file may
    // be added repeatedly.
    for (int i = 0; i < SamplerPlugin::maxSounds; ++i)
        ASSERT_EQ (sampler.addSound (file.getFullPathName(), "s" + juce::String (i), 0, 0, 0), "");
    EXPECT_EQ (sampler.addSound (file.getFullPathName(), "one more", 0, 0, 0), "Can't load any more samples");
    EXPECT_EQ (sampler.getNumSounds(), SamplerPlugin::maxSounds);
}

namespace
{
// One full-level sine on oscillator 1, filter open, instant attack, full sustain.
void makePlainSine (FourOscPlugin& synth)
{
    synth.setWaveShape (0, 1);
    synth.getOscillator (0).level->setParameter (0.0f, juce::sendNotification);
    synth.getGlobal (FourOscPlugin::ampAttack).setParameter (0.001f, juce::sendNotification);
    synth.getGlobal (FourOscPlugin::ampRelease).setParameter (0.01f, juce::sendNotification);
}

// Counts steps from below zero to zero or above within [from, to), which is one per cycle of a
// clean tone.
int upwardZeroCrossings (const std::vector<float>& s, size_t from, size_t to)
{
    int count = 0;
    for (auto i = from + 1; i < to; ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
            ++count;
    return count;
}
} // namespace

TEST (FourOsc, ASinePlaysTheNotesPitchAtTheMasterLevelAndStopsAfterItsRelease)
{
    FourOscPlugin synth;
    makePlainSine (synth);
    synth.getGlobal (FourOscPlugin::masterLevel).setParameter (-6.0206f, juce::sendNotification);
    // +12 semitones on the first oscillator.
    synth.getOscillator (0).tune->setParameter (12.0f, juce::sendNotification);

    const auto out = run (synth, 48000, {{0, 57, 127}, {24000, 57, 0}}); // A3 + 12 = 440 Hz
    // 2400..21600 skips the attack and stops before the note-off: 19200 samples = 0.4 s, and 440 *
    // 0.4 = 176 cycles.
    EXPECT_NEAR (upwardZeroCrossings (out, 2400, 21600), 176, 1);        // 0.4 s of 440 Hz
    // A -6.0206 dB master level halves the full-level sine to 0.5.
    EXPECT_NEAR (peak (out, 2400, 21600), 0.5f, 0.01f);
    // 960 samples are 20 ms at 48 kHz.
    EXPECT_EQ (peak (out, 24000 + 960, 48000), 0.0f) << "silent 20 ms after the note-off";
}

TEST (FourOsc, LevelFloorSilencesAnOscillatorAndUnisonSpreadsItAcrossTheSides)
{
    FourOscPlugin synth;
    makePlainSine (synth);
    // -100 is the level floor, and it must give exact silence rather than a quiet signal.
    synth.getOscillator (0).level->setParameter (-100.0f, juce::sendNotification);
    EXPECT_EQ (peak (run (synth, 4800, {{0, 60, 127}}), 0, 4800), 0.0f);

    FourOscPlugin wide;
    makePlainSine (wide);
    wide.setWaveShape (0, 3);
    // Two unison voices, fully spread and detuned, so the two sides carry different voices.
    wide.setVoices (0, 2);
    wide.getOscillator (0).spread->setParameter (100.0f, juce::sendNotification);
    wide.getOscillator (0).detune->setParameter (0.3f, juce::sendNotification);
    std::vector<float> right;
    const auto left = run (wide, 4800, {{0, 60, 127}}, false, &right);
    // Starting at 480 skips the first block's onset.
    EXPECT_GT (peak (left, 480, 4800), 0.1f);
    EXPECT_GT (peak (right, 480, 4800), 0.1f);
    EXPECT_NE (left, right) << "each side hears a different unison voice";
}

TEST (FourOsc, RendersRepeatExactlyAfterAResetWithNoiseAndEveryEffect)
{
    FourOscPlugin synth;
    makePlainSine (synth);
    synth.setWaveShape (1, 5);
    synth.getOscillator (1).level->setParameter (-12.0f, juce::sendNotification);
    for (auto g :
         {FourOscPlugin::reverbMix, FourOscPlugin::chorusMix, FourOscPlugin::delayMix, FourOscPlugin::distortion})
        synth.getGlobal (g).setParameter (0.5f, juce::sendNotification);
    synth.getGlobal (FourOscPlugin::filterFreq).setParameter (90.0f, juce::sendNotification);
    synth.getGlobal (FourOscPlugin::filterAmount).setParameter (0.5f, juce::sendNotification);

    // Overlapping notes and a note-off well before the end, so the tail runs through the effects.
    const std::vector<NoteEvent> notes{{0, 60, 100}, {5000, 64, 90}, {20000, 60, 0}};
    // Each render follows a reset, so the noise and effect state must start the same; any state
    // left over from the first render would make the vectors differ.
    synth.reset();
    const auto first = run (synth, 30000, notes, true);
    synth.reset();
    const auto second = run (synth, 30000, notes, true);
    EXPECT_GT (peak (first, 0, 30000), 0.01f);
    EXPECT_EQ (first, second);
}

// A pad sample at another rate than the session's is converted band-limited: a tone keeps its
// pitch and leaves no spur above -90 dBc outside +-100 Hz of it, in a render at the session rate.
TEST (Sampler, PadSamplesAtAnotherRatePlayWithoutAliasing)
{
    struct Case
    {
        double sourceRate, renderRate, toneHz;
    };
    // High tones near each rate's band edge expose aliasing, and the 1000 Hz case checks an
    // ordinary tone. 18000 Hz stays below 22050 Hz, half of 44100.
    for (const auto& c : {Case{44100, 48000, 15000}, Case{48000, 44100, 18000}, Case{44100, 48000, 1000}})
    {
        EditFixture f;
        f.edit->getTempoSequence().setBpm (120);
        // Two seconds of tone at the source rate, so the sound lasts as long as the render.
        const auto tone = writeWav (
            f.folder.getChildFile ("tone.wav"), c.sourceRate, 1, 32, (juce::int64) (2 * c.sourceRate),
            [&] (int, juce::int64 i) {
                return 0.5f
                       * (float) std::sin (juce::MathConstants<double>::twoPi * c.toneHz * (double) i / c.sourceRate);
            });
        juce::ReferenceCountedObjectPtr<SamplerPlugin> sampler (new SamplerPlugin());
        auto* track = f.edit->insertNewAudioTrack();
        track->getPluginList().insertPlugin (sampler);
        ASSERT_EQ (sampler->addSound (tone.getFullPathName(), "tone", 0, 0, 0.0f), "");
        sampler->setSoundParams (0, 36, 36, 36);
        track->insertMidiRegion ("hit", {0, 2, 0})->addNote ({36, 0, 4, 127});

        WavContents w;
        ASSERT_TRUE (readWav (f.render (0, 2, c.renderRate), w)) << f.error;
        // Analysis starts 0.5 s in, past the note's onset.
        const auto first = (int) (0.5 * c.renderRate);
        const ToneSpectrum spectrum (w.samples.getReadPointer (0) + first, (size_t) (w.samples.getNumSamples() - first),
                                     c.renderRate);
        // The tone's own peak must be the strongest component in the whole spectrum.
        EXPECT_NEAR (spectrum.peakDb (c.toneHz, 10), spectrum.strongestDb ([] (double) { return true; }), 1e-9)
            << "the tone keeps its pitch";
        const auto spur = spectrum.strongestSpurDbc (c.toneHz);
        EXPECT_LT (spur, -90.0) << c.toneHz << " Hz from " << c.sourceRate << " to " << c.renderRate;
    }
}

// The triangle is band-limited like saw and pulse: at note 108 (4186 Hz) what folds back below
// half the rate stays under the tone (-47 dBc; a naive triangle leaves -35 dBc).
TEST (FourOsc, HighTriangleLeavesNoStrongAliases)
{
    FourOscPlugin synth;
    makePlainSine (synth);
    synth.setWaveShape (0, 2);
    // The first 4800 samples (0.1 s) hold the onset, and the 65536 samples after them are
    // analysed.
    const auto out = run (synth, 65536 + 4800, {{0, 108, 127}});
    const ToneSpectrum spectrum (out.data() + 4800, out.size() - 4800, rate);
    // f0 = 440 * 2^(39/12) ≈ 4186 Hz for note 108.
    const double f0 = 440.0 * std::exp2 ((108 - 69) / 12.0);
    const auto alias = spectrum.strongestDb (
                           [&] (double hz)
                           {
                               // Keeps only frequencies more than 100 Hz from every harmonic of
                               // f0, so what remains is energy that is not part of the tone, such
                               // as folded-back partials.
                               const auto harmonic = std::round (hz / f0);
                               return std::abs (hz - harmonic * f0) > 100.0;
                           })
                       - spectrum.peakDb (f0, 100.0);
    EXPECT_LT (alias, -42.0);
}

TEST (Sampler, PadsHeldFromCodeSoundLiveWhileTheTransportIsStopped)
{
    EditFixture f{Engine::Devices::nullDevice};
    juce::String error;
    // Opened once before the capture exists and again after it, so the running device carries the
    // capture's tap.
    ASSERT_TRUE (f.engine->getDeviceManager().openNullDevice (rate, 256, error)) << error;
    OutputCapture capture (f.engine->getDeviceManager(), 48000);
    ASSERT_TRUE (f.engine->getDeviceManager().openNullDevice (rate, 256, error)) << error; // with the tap
    auto* device = f.engine->getDeviceManager().getNullDevice();
    ASSERT_NE (device, nullptr);
    // Paused, so the two blocks below are the only audio run after the note is held.
    device->setClockPaused (true);

    juce::ReferenceCountedObjectPtr<SamplerPlugin> sampler (new SamplerPlugin());
    f.edit->insertNewAudioTrack()->getPluginList().insertPlugin (sampler);
    const auto file = constantWav ("pad.wav", rate, 48000);
    ASSERT_EQ (sampler->addSound (file.getFullPathName(), "pad", 0, 0, 0.0f), "");
    sampler->setSoundParams (0, 36, 36, 36);
    f.edit->getTransport().ensureContextAllocated();
    dispatchPending(); // the message loop publishes the sounds and the new graph

    juce::BigInteger held;
    held.setBit (36);
    sampler->playNotes (held);
    const auto before = capture.size();
    ASSERT_TRUE (device->advanceBlocks (2));
    // Two blocks of 256 samples: exactly 512 new output samples.
    ASSERT_EQ (capture.size(), before + 512);
    // The pad sounds while the transport stays stopped.
    EXPECT_FALSE (f.edit->getTransport().isPlaying());
    EXPECT_NEAR (capture[before + 511], 0.5f * SamplerPlugin::codeNoteVelocity / 127.0f, 1e-4f);
}

namespace
{
// What a note past the last voice changes in the output, as its largest step from one sample to the
// next: `voices` notes from 0 up struck at once, then note `extra` at velocity 1 at sample `at`,
// against the same chord alone.
float largestStepOfATakeOver (Plugin& plugin, int voices, int extra, int at)
{
    std::vector<NoteEvent> events;
    for (int note = 0; note < voices; ++note)
        events.push_back ({0, note, 127});
    plugin.reset();
    const auto alone = run (plugin, at + 4800, events);
    events.push_back ({at, extra, 1});
    plugin.reset();
    const auto taken = run (plugin, at + 4800, events);
    float step = 0;
    // Compares the change of the difference from one sample to the next, from `at` on, so a sudden
    // cut of the old voice shows as one large step. `at` must be at least 1 for the i - 1 index.
    for (auto i = (size_t) at; i < taken.size(); ++i)
        step = juce::jmax (step, std::abs ((taken[i] - alone[i]) - (taken[i - 1] - alone[i - 1])));
    return step;
}
} // namespace

// The oldest note, whose voice a note past the last one takes over, fades out over a few
// milliseconds rather than stopping in one sample.
TEST (Instruments, ANotePastTheLastVoiceFadesTheOldestNoteOut)
{
    // Sixteen slow sines; the 17th note comes when the oldest (8.18 Hz) is at its peak.
    FourOscPlugin synth;
    makePlainSine (synth);
    // Note 0 is 8.1758 Hz, so a quarter period is 48000 / 8.1758 / 4 ≈ 1468 samples, the sine's
    // first peak.
    const int peakOfTheOldest = (int) std::lround (rate / 8.1758 / 4);
    // The oldest note's level at that peak; the take-over step must stay under 1 % of it.
    const auto oldestLevel = peak (run (synth, peakOfTheOldest + 1, {{0, 0, 127}}), 0, (size_t) peakOfTheOldest + 1);
    ASSERT_GT (oldestLevel, 0.1f);
    EXPECT_LT (largestStepOfATakeOver (synth, FourOscPlugin::maxNotes, 60, peakOfTheOldest), oldestLevel / 100);

    // Thirty-two pads of a constant 0.5; the 33rd plays a silent sound.
    SamplerPlugin sampler;
    ASSERT_EQ (sampler.addSound (constantWav ("level.wav", rate, 48000).getFullPathName(), "level", 0, 0, 0.0f), "");
    // The level sound answers notes 0 to maxVoices - 1, so the chord fills every voice.
    sampler.setSoundParams (0, 0, 0, SamplerPlugin::maxVoices - 1);
    const auto silent = writeWav (makeTempFolder ("sampler").getChildFile ("silent.wav"), rate, 1, 32, 48000,
                                  [] (int, juce::int64) { return 0.0f; });
    ASSERT_EQ (sampler.addSound (silent.getFullPathName(), "silent", 0, 0, 0.0f), "");
    // The extra note 60 plays a silent sound, so only the removed pad shows in the difference.
    sampler.setSoundParams (1, 60, 60, 60);
    sampler.flushSoundChanges();
    // The take-over comes 2400 samples (50 ms) in. A 0.5 pad cut off in one sample would step by
    // 0.5, so staying under 0.005 needs a fade.
    EXPECT_LT (largestStepOfATakeOver (sampler, SamplerPlugin::maxVoices, 60, 2400), 0.5f / 100);
}
