/*
 * Renders edits to WAV files through the EditFixture and checks the samples that come back: where
 * regions land, gain, fades, reversal, mute and solo, pan, fader law, automation, channel
 * handling, bit depth, rate conversion, far positions, failure handling and repeatability. Most
 * sources are written by the test from a generator; counter together with frameOf lets any output
 * sample name the source frame it came from. RenderTest bundles three helpers: writing a source
 * into the fixture folder, rendering a range and parsing the file, and reading a sample at a time
 * given in seconds. Looping cases that each add a track delete it after rendering, so earlier
 * tracks never mix into later checks.
 */
#include "AudioTestSupport.h"
#include "audio/DiskReader.h"
#include "audio/IntegerSamples.h"
#include "audio/VolumeAndPanPlugin.h"
#include "support/KaiserFft.h"

#include <gtest/gtest.h>
#include <sndfile.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double rate = 48000.0;

// Source sample i holds (i + 1) * 1e-6, so every output sample tells which source frame it came from.
float counter (int, juce::int64 i)
{
    // Adding 1 keeps frame 0 from being written as 0.0, so silence and the first frame stay apart;
    // frame 72000 is stored as 0.072001.
    return (float) ((double) (i + 1) * 1.0e-6);
}

juce::int64 frameOf (float value)
{
    // Rounding to the nearest integer absorbs float error: 0.072001f / 1e-6 lands near 72001,
    // which rounds to 72001 and gives frame 72000.
    return (juce::int64) std::llround (value / 1.0e-6) - 1;
}

class RenderTest : public ::testing::Test
{
protected:
    // Writes a 32-bit WAV of seconds × sourceRate frames into the fixture folder; gen receives the
    // channel and the frame index.
    juce::File source (const juce::String& name, double seconds, const std::function<float (int, juce::int64)>& gen,
                       int channels = 1, double sourceRate = rate)
    {
        return writeWav (f.folder.getChildFile (name), sourceRate, channels, 32, (juce::int64) (seconds * sourceRate),
                         gen);
    }
    // Uses EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
    // returns a value; after a failure the caller goes on with whatever readWav filled in.
    WavContents renderAndRead (double start, double end, bool mono = false, int bits = 32)
    {
        const auto file = f.render (start, end, rate, bits, mono);
        WavContents w;
        EXPECT_TRUE (file.existsAsFile()) << f.error;
        EXPECT_TRUE (readWav (file, w));
        return w;
    }
    // Rounds the time to the nearest sample at the 48 kHz render rate, so 1.5 s is sample 72000.
    float at (const WavContents& w, int channel, double seconds)
    {
        return w.samples.getSample (channel, (int) std::llround (seconds * rate));
    }

    EditFixture f;
};
} // namespace

TEST_F (RenderTest, RegionIsPlacedByBeatsWithItsOffsetAndSilenceAround)
{
    auto& tempo = f.edit->getTempoSequence();
    tempo.setBpm (120);
    auto* track = f.edit->insertNewAudioTrack();
    // At 120 BPM, beat 4 is 2 s and two beats are 1 s. The region therefore covers output
    // 96000..143999 and starts 1.5 s, frame 72000, into its source.
    const RegionPosition pos{tempo.beatsToTime (4), tempo.beatsToTime (2), 1.5};
    track->insertWaveRegion ("ramp", source ("ramp.wav", 4.0, counter), pos);

    const auto w = renderAndRead (0, 4);
    ASSERT_EQ (w.samples.getNumSamples(), 4 * 48000);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (w.samples.getSample (c, 96000 - 1), 0.0f);
        EXPECT_EQ (frameOf (w.samples.getSample (c, 96000)), 72000); // source 1.5 s at output 2.0 s
        // One second in, output 120000 reads frame 72000 + 24000 = 96000.
        EXPECT_EQ (frameOf (w.samples.getSample (c, 120000)), 96000);
        // The last region sample reads frame 72000 + 47999 = 119999; the next output sample is
        // past the region and silent.
        EXPECT_EQ (frameOf (w.samples.getSample (c, 144000 - 1)), 119999);
        EXPECT_EQ (w.samples.getSample (c, 144000), 0.0f);
    }
    // Magnitude over the lead-in and the final second checks every sample there, not just the
    // edges.
    EXPECT_EQ (w.samples.getMagnitude (0, 0, 96000), 0.0f);
    EXPECT_EQ (w.samples.getMagnitude (0, 144000, 48000), 0.0f);
}

TEST_F (RenderTest, GainIsAppliedAndClamped)
{
    struct Case
    {
        float db;
        float expectedDb;
    };
    // Gain is clamped to 24 dB above and to −100 dB below, so 30 dB gives 0.01 × 10^(24/20) ≈
    // 0.158.
    const Case cases[] = {{-6.0f, -6.0f}, {0.0f, 0.0f}, {30.0f, 24.0f}, {-200.0f, -100.0f}};
    const auto file = source ("half.wav", 1.0, [] (int, juce::int64) { return 0.01f; });
    for (const auto& c : cases)
    {
        // A fresh track per case, deleted afterwards, so exactly one region sounds in each render.
        auto* track = f.edit->insertNewAudioTrack();
        track->insertWaveRegion ("r", file, {0, 1, 0})->setGainDb (c.db);
        const auto w = renderAndRead (0, 1);
        EXPECT_NEAR (w.samples.getSample (0, 1000), 0.01f * juce::Decibels::decibelsToGain (c.expectedDb), 1e-6f)
            << c.db;
        f.edit->deleteTrack (track);
    }
}

TEST_F (RenderTest, FadesRampLinearlyAndAreClampedToTheLength)
{
    struct Case
    {
        double fadeIn, fadeOut;
        double time;
        float expectedGain;
    };
    const Case cases[] = {
        {0.5, 1.0, 0.25, 0.5f}, // half-way through the fade-in
        {0.5, 1.0, 1.0, 1.0f},  // between the fades
        {0.5, 1.0, 1.5, 0.5f},  // half-way through the fade-out
        {3.0, 1.0, 1.0, 0.5f},  // fade-in clamped to the 2 s length, no room left for a fade-out
        {3.0, 1.0, 1.99, 0.995f}, {0.0, 5.0, 1.0, 0.5f}, // fade-out alone clamped to the length
    };
    const auto file = source ("const.wav", 3.0, [] (int, juce::int64) { return 0.5f; });
    for (const auto& c : cases)
    {
        auto* track = f.edit->insertNewAudioTrack();
        auto* region = track->insertWaveRegion ("r", file, {0, 2, 0});
        region->setFadeIn (c.fadeIn);
        region->setFadeOut (c.fadeOut);
        // Whatever fades are asked for, the stored fade-in and fade-out together never exceed the
        // 2 s region.
        EXPECT_LE (region->getFadeIn() + region->getFadeOut(), 2.0);
        const auto w = renderAndRead (0, 2);
        // at() rounds to a whole sample, which can shift the expected gain by one sample's step;
        // the 1e-3 tolerance covers this.
        EXPECT_NEAR (at (w, 0, c.time), 0.5f * c.expectedGain, 1e-3f) << c.fadeIn << " " << c.fadeOut << " @" << c.time;
        f.edit->deleteTrack (track);
    }
}

// A reversed region plays the span it plays forwards, mirrored, whatever the length of its file.
// Compressed files are read backwards through blocks decoded forwards; they play the same samples,
// across the blocks and chunks (Opus: 10 s blocks; MP3 at 44.1 kHz: converted as it is read).
TEST_F (RenderTest, ReversedRegionPlaysItsForwardSpanMirrored)
{
    // Writes a 12 s stereo 44.1 kHz sine WAV with a different frequency on each channel, then runs
    // the external encoder with the WAV and the target path appended. The check fails with a hint
    // if the tool cannot start or exits nonzero.
    const auto encoded = [&] (const juce::String& name, const juce::StringArray& encoder)
    {
        const auto wav = source (
            name + ".wav", 12.0,
            [] (int c, juce::int64 i) { return 0.4f * (float) std::sin ((double) i * (0.01 + 0.003 * c)); }, 2,
            44100.0);
        const auto file = f.folder.getChildFile (name);
        juce::ChildProcess tool;
        juce::StringArray command (encoder);
        command.addArray ({wav.getFullPathName(), file.getFullPathName()});
        EXPECT_TRUE (tool.start (command, 0) && tool.waitForProcessToFinish (60000) && tool.getExitCode() == 0)
            << encoder[0] << " is missing: run scripts/install-deps.sh";
        return file;
    };
    // Writes 25 s of seeded noise straight to Ogg Opus through libsndfile, one second of stereo
    // frames per call; the fixed seed gives the same content on every run.
    const auto opus = [&]
    {
        const auto file = f.folder.getChildFile ("long.opus");
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
        auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        EXPECT_NE (out, nullptr);
        juce::Random random (5);
        std::vector<float> frames (2 * 48000);
        for (int second = 0; out != nullptr && second < 25; ++second)
        {
            for (auto& sample : frames)
                sample = 0.5f * (random.nextFloat() - 0.5f);
            sf_writef_float (out, frames.data(), 48000);
        }
        sf_close (out);
        return file;
    };
    struct Case
    {
        juce::File file;
        RegionPosition position;
    };
    // Each region is shorter than its file: 1 s of a 3 s WAV, 23 s of a 25 s Opus file, and 11 s
    // of 12 s MP3 and Ogg files. Each case has a different offset, so the span read backwards
    // starts mid-file.
    const Case cases[] = {
        {source ("ramp.wav", 3.0, counter), {0, 1, 0.25}},
        {opus(), {0, 23, 1.5}},
        {encoded ("long.mp3", {"lame", "--quiet", "-b", "128"}), {0, 11, 0.3}},
        {encoded ("long.ogg", {"sox"}), {0, 11, 0.7}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        auto* track = f.edit->insertNewAudioTrack();
        auto* region = track->insertWaveRegion ("r", c.file, c.position);
        // The forward render is the reference; the reversed render must be its exact mirror, so
        // any sample read differently backwards fails the exact comparison.
        const auto forwards = renderAndRead (0, c.position.length);
        region->setReversed (true);
        const auto w = renderAndRead (0, c.position.length);
        const auto n = forwards.samples.getNumSamples();
        ASSERT_EQ (n, (int) std::llround (c.position.length * rate));
        ASSERT_EQ (w.samples.getNumSamples(), n);
        // A silent forward render would mirror trivially; this check rules that out.
        EXPECT_GT (forwards.samples.getMagnitude (0, 0, n), 0.01f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (w.samples.getSample (ch, i), forwards.samples.getSample (ch, n - 1 - i))
                    << "channel " << ch << " sample " << i;
        // Only the counter WAV stores frame numbers in its values, so only it can be checked frame
        // by frame.
        if (c.file.hasFileExtension ("wav"))
        {
            // Source frames 12000 .. 59999, last to first.
            EXPECT_EQ (frameOf (forwards.samples.getSample (0, 0)), 12000);
            EXPECT_EQ (frameOf (forwards.samples.getSample (0, 47999)), 59999);
            EXPECT_EQ (frameOf (w.samples.getSample (0, 0)), 59999);
            // The mono ramp feeds both channels, so channel 1 at sample 1000 of the reversed
            // render reads 59999 − 1000 = 58999.
            EXPECT_EQ (frameOf (w.samples.getSample (1, 1000)), 58999);
            EXPECT_EQ (frameOf (w.samples.getSample (0, 47999)), 12000);
        }
        f.edit->deleteTrack (track);
    }
}

TEST_F (RenderTest, MuteAndSoloDecideWhichTracksSound)
{
    struct Case
    {
        bool muteA, soloA, soloB, soloC;
        float expected;
    };
    // The levels 0.1, 0.2 and 0.4 sum to 0.7 with all tracks sounding. Muting A leaves 0.6,
    // soloing B leaves 0.2, and soloing B and C leaves 0.6. A muted and soloed A sounds nothing,
    // and its solo still silences B and C.
    const Case cases[] = {
        {false, false, false, false, 0.7f}, {true, false, false, false, 0.6f}, {false, false, true, false, 0.2f},
        {false, false, true, true, 0.6f},   {true, true, false, false, 0.0f},
    };
    const float levels[] = {0.1f, 0.2f, 0.4f};
    juce::Array<AudioTrack*> tracks;
    for (int i = 0; i < 3; ++i)
    {
        tracks.add (f.edit->insertNewAudioTrack());
        const float level = levels[i];
        tracks[i]->insertWaveRegion (
            "r", source ("level" + juce::String (i) + ".wav", 1.0, [level] (int, juce::int64) { return level; }),
            {0, 1, 0});
    }
    // All four flags are set on every pass, so a case never inherits mute or solo from the one
    // before.
    for (const auto& c : cases)
    {
        tracks[0]->setMute (c.muteA);
        tracks[0]->setSolo (c.soloA);
        tracks[1]->setSolo (c.soloB);
        tracks[2]->setSolo (c.soloC);
        const auto w = renderAndRead (0, 0.1);
        EXPECT_NEAR (w.samples.getSample (0, 100), c.expected, 1e-5f) << c.muteA << c.soloA << c.soloB << c.soloC;
    }
}

TEST_F (RenderTest, PanLawPoints)
{
    struct Case
    {
        float pan, left, right;
    };
    // The side the pan points to stays at unity, and the other side falls linearly to 0 at the
    // end: −0.5 leaves left at 1 and right at 0.5. The centre keeps both sides at full level, and
    // 1.5 is clamped to 1.
    const Case cases[] = {{-1.0f, 1.0f, 0.0f}, {-0.5f, 1.0f, 0.5f}, {0.0f, 1.0f, 1.0f},
                          {0.5f, 0.5f, 1.0f},  {1.0f, 0.0f, 1.0f},  {1.5f, 0.0f, 1.0f}};
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("r", source ("const.wav", 1.0, [] (int, juce::int64) { return 0.5f; }), {0, 1, 0});
    for (const auto& c : cases)
    {
        track->getVolumeAndPan().setPan (c.pan);
        const auto w = renderAndRead (0, 0.1);
        EXPECT_NEAR (w.samples.getSample (0, 10), 0.5f * c.left, 1e-5f) << c.pan;
        EXPECT_NEAR (w.samples.getSample (1, 10), 0.5f * c.right, 1e-5f) << c.pan;
    }
}

TEST (FaderLaw, MapsPositionsToDecibelsBothWays)
{
    struct Case
    {
        float position, db;
    };
    // These points fit gain = 2 × position³: 1 gives 2 (6.0206 dB), 2^(−1/3) ≈ 0.7937 gives 1 (0
    // dB), and 0.5 gives 0.25 (−12.04 dB). Position 0 maps to −100 dB.
    const Case cases[] = {{1.0f, 6.0206f}, {0.793700526f, 0.0f}, {0.5f, -12.0412f}, {0.0f, -100.0f}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR (VolumeAndPanPlugin::faderPositionToDb (c.position), c.db, 1e-3f) << c.position;
        if (c.position > 0)
        {
            EXPECT_NEAR (VolumeAndPanPlugin::dbToFaderPosition (c.db), c.position, 1e-5f) << c.db;
        }
    }
    // Decibels outside the fader's range clamp to its ends: −150 dB maps to 0 and 20 dB maps to 1.
    EXPECT_EQ (VolumeAndPanPlugin::dbToFaderPosition (-150.0f), 0.0f);
    EXPECT_EQ (VolumeAndPanPlugin::dbToFaderPosition (20.0f), 1.0f);
}

TEST_F (RenderTest, VolumeAutomationInterpolatesAndHoldsItsEnds)
{
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("r", source ("const.wav", 4.0, [] (int, juce::int64) { return 0.25f; }), {0, 4, 0});
    auto& curve = track->getVolumeAndPan().getVolumeParameter().getCurve();
    // The points are added out of time order. The midpoint check at 1.5 s expects position 0.75,
    // which shows the points are used in time order and interpolated linearly in fader position
    // before conversion to gain.
    curve.addPoint (2.0, 1.0f);
    curve.addPoint (1.0, 0.5f);
    const auto w = renderAndRead (0, 4);
    auto gain = [] (float position) { return VolumeAndPanPlugin::faderPositionToGain (position); };
    EXPECT_NEAR (at (w, 0, 0.5), 0.25f * gain (0.5f), 1e-5f);  // before the first point
    EXPECT_NEAR (at (w, 0, 1.5), 0.25f * gain (0.75f), 1e-5f); // mid point
    EXPECT_NEAR (at (w, 1, 3.0), 0.25f * gain (1.0f), 1e-5f);  // after the last point

    // With the curve cleared, the fixed volume applies again: −6 dB scales 0.25 by about 0.501.
    curve.clear();
    track->getVolumeAndPan().setVolumeDb (-6.0f);
    const auto flat = renderAndRead (0, 1);
    EXPECT_NEAR (at (flat, 0, 0.5), 0.25f * juce::Decibels::decibelsToGain (-6.0f), 1e-5f);
}

TEST_F (RenderTest, MonoIsTheMeanOfBothChannels)
{
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("r",
                             source (
                                 "stereo.wav", 1.0, [] (int c, juce::int64) { return c == 0 ? 0.1f : 0.2f; }, 2),
                             {0, 1, 0});
    const auto stereo = renderAndRead (0, 0.5);
    ASSERT_EQ (stereo.samples.getNumChannels(), 2);
    EXPECT_NEAR (stereo.samples.getSample (0, 5), 0.1f, 1e-6f);
    EXPECT_NEAR (stereo.samples.getSample (1, 5), 0.2f, 1e-6f);
    const auto mono = renderAndRead (0, 0.5, true);
    ASSERT_EQ (mono.samples.getNumChannels(), 1);
    // (0.1 + 0.2) / 2 = 0.15, so mono export averages the channels rather than summing them.
    EXPECT_NEAR (mono.samples.getSample (0, 5), 0.15f, 1e-6f);
}

TEST_F (RenderTest, MonoSourceFeedsBothChannels)
{
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("r", source ("mono.wav", 1.0, [] (int, juce::int64) { return 0.3f; }), {0, 1, 0});
    const auto w = renderAndRead (0, 0.5);
    EXPECT_NEAR (w.samples.getSample (0, 5), 0.3f, 1e-6f);
    EXPECT_NEAR (w.samples.getSample (1, 5), 0.3f, 1e-6f);
}

TEST_F (RenderTest, EachBitDepthWritesItsHeader)
{
    struct Case
    {
        int bits;
        bool isFloat;
    };
    // 32 bits is written as float and 16 and 24 bits as integers. 0.25 s at 48 kHz is 12000
    // frames, and the 1e-4 tolerance allows for 16-bit steps of about 3e-5.
    const Case cases[] = {{16, false}, {24, false}, {32, true}};
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("r", source ("const.wav", 1.0, [] (int, juce::int64) { return 0.5f; }), {0, 1, 0});
    for (const auto& c : cases)
    {
        const auto w = renderAndRead (0, 0.25, false, c.bits);
        EXPECT_EQ ((int) w.bitsPerSample, c.bits);
        EXPECT_EQ (w.isFloat, c.isFloat);
        EXPECT_EQ (w.sampleRate, rate);
        EXPECT_EQ (w.samples.getNumSamples(), 12000);
        EXPECT_NEAR (w.samples.getSample (0, 100), 0.5f, 1e-4f);
    }
}

TEST_F (RenderTest, SourceAtAnotherRateKeepsItsFrequency)
{
    const double sourceRate = 44100.0, frequency = 1000.0;
    const auto file = source (
        "sine.wav", 2.0,
        [&] (int, juce::int64 i)
        { return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sourceRate)); },
        1, sourceRate);
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("r", file, {0, 2, 0});
    const auto w = renderAndRead (0, 2);
    ASSERT_EQ (w.samples.getNumSamples(), 96000);

    // Rising zero crossings over one second in the middle, with sub-sample interpolation.
    const auto* x = w.samples.getReadPointer (0);
    double first = -1, last = -1;
    int crossings = 0;
    // The window 24000..72000 keeps well clear of the region's start and end.
    for (int i = 24000; i < 72000; ++i)
        if (x[i - 1] < 0 && x[i] >= 0)
        {
            // Linear interpolation between the two samples around the crossing: x[i−1] = −0.1 and
            // x[i] = 0.3 put the crossing a quarter of the way along, at i − 0.75.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    // N crossings span N − 1 periods. Dividing by the time from the first crossing to the last
    // gives the frequency, about 1000 Hz from about 1000 crossings in one second.
    const double measured = (crossings - 1) / ((last - first) / rate);
    EXPECT_NEAR (measured, frequency, 0.05);
    EXPECT_NEAR (w.samples.getMagnitude (0, 24000, 48000), 0.5f, 0.01f);
}

// Sources at another rate and exports at another rate are converted band-limited: no alias or
// image of a high tone comes near the level that a short interpolator leaves (-10 to -22 dBc).
TEST_F (RenderTest, RateConversionLeavesNoSpurs)
{
    struct Case
    {
        double sourceRate, graphRate, fileRate, toneHz;
    };
    const Case cases[] = {
        {44100, 48000, 0, 18000}, // the source stream converted
        {48000, 44100, 0, 15000},
        {48000, 48000, 44100, 15000}, // the mix converted for the file
        {44100, 44100, 48000, 10000},
    };
    for (const auto& c : cases)
    {
        const auto file = source (
            "tone.wav", 2.0,
            [&] (int, juce::int64 i) {
                return (float) (0.5
                                * std::sin (juce::MathConstants<double>::twoPi * c.toneHz * (double) i / c.sourceRate));
            },
            1, c.sourceRate);
        auto* track = f.edit->insertNewAudioTrack();
        track->insertWaveRegion ("tone", file, {0, 2, 0});
        // fileRate 0 writes the file at the graph rate, which the fallback below mirrors when
        // checking the header.
        auto p = f.parametersFor (0, 2, c.graphRate, 32, false, 512);
        p.fileRate = c.fileRate;
        juce::String error;
        ASSERT_TRUE (Renderer::renderToFile (p, error)) << error;
        WavContents w;
        ASSERT_TRUE (readWav (p.destFile, w));
        const auto fileRate = c.fileRate > 0 ? c.fileRate : c.graphRate;
        EXPECT_EQ (w.sampleRate, fileRate);
        // The 2 s range gives 88200 or 96000 frames, depending on the file rate.
        EXPECT_EQ (w.samples.getNumSamples(), (int) (2 * fileRate));
        // A stretch away from the region's edges, across a chunk boundary of the stream.
        const auto start = (int) (0.3 * fileRate);
        // The spectrum is taken over 1.4 s starting 0.3 s in, and the strongest spur it finds must
        // stay below −90 dBc.
        const auto spur = ToneSpectrum (w.samples.getReadPointer (0) + start, (size_t) (1.4 * fileRate), fileRate)
                              .strongestSpurDbc (c.toneHz);
        EXPECT_LT (spur, -90.0) << c.sourceRate << " -> " << c.graphRate << " -> " << c.fileRate << ", " << c.toneHz
                                << " Hz";
        // The level over one second from the window start shows that the tone itself keeps its 0.5
        // amplitude.
        EXPECT_NEAR (w.samples.getMagnitude (0, start, (int) fileRate), 0.5f, 0.01f);
        f.edit->deleteTrack (track);
    }
}

// Regions, offsets and notes as far out as a double goes render without overflowing: what is within
// reach sounds, the rest is silence, and a range beyond reach is refused.
TEST_F (RenderTest, FarPositionsRenderSilenceWithoutOverflowing)
{
    auto* track = f.edit->insertNewAudioTrack();
    const auto ramp = source ("ramp.wav", 1.0, counter);
    const auto other = source ("other.wav", 1.0, counter, 1, 44100.0); // played through the resampler
    track->insertWaveRegion ("near", ramp, {0.0, 0.5, 0.0});
    // Each far region either starts at 0 with an offset beyond any source, or starts 1e300 s or
    // 1e15 s out. None of them may add anything within 0..1 s, and the render must still succeed.
    for (const auto& [file, position, reversed] : {std::tuple{ramp, RegionPosition{0.0, 1.0, 1e308}, false},
                                                   std::tuple{ramp, RegionPosition{0.0, 1.0, 1e308}, true},
                                                   std::tuple{other, RegionPosition{0.0, 1.0, 1e308}, false},
                                                   std::tuple{ramp, RegionPosition{0.25, 1e308, 1e308}, true},
                                                   std::tuple{ramp, RegionPosition{1e300, 1e300, 0.0}, false},
                                                   std::tuple{ramp, RegionPosition{1e15, 1.0, 0.0}, false}})
        track->insertWaveRegion ("far", file, position)->setReversed (reversed);
    auto* notes = track->insertMidiRegion ("notes", {0.0, 1.0, 0.0});
    // Notes starting at ±1e308 beats with lengths of 1e308 beats drive the tempo conversion to its
    // limits.
    notes->addNote ({60, 1e308, 1e308, 100});
    notes->addNote ({62, -1e308, 1e308, 100});

    const auto w = renderAndRead (0, 1);
    ASSERT_EQ (w.samples.getNumSamples(), 48000);
    for (int c = 0; c < 2; ++c)
    {
        // Only the near region sounds: output 12000 reads ramp frame 12000, and everything from
        // 0.5 s on is silent.
        EXPECT_EQ (frameOf (w.samples.getSample (c, 12000)), 12000);
        EXPECT_EQ (w.samples.getMagnitude (c, 24000, 24000), 0.0f);
    }

    // The edit's length now reaches the region at 1e300 s, so a render of its whole range is
    // refused with this message and no file is created.
    const auto p = f.parametersFor (0, f.edit->getLength(), rate, 16, false, 512);
    juce::String error;
    EXPECT_FALSE (Renderer::renderToFile (p, error));
    EXPECT_EQ (error, "the time range is too long to render");
    EXPECT_FALSE (p.destFile.exists());

    // Tempo conversions saturate instead of overflowing.
    auto& tempo = f.edit->getTempoSequence();
    tempo.setBpm (20);
    // At 20 BPM a beat is 3 s, so 1e308 beats would be 3e308 s, past the largest double; the
    // result saturates to the maximum, and the negative case mirrors it.
    EXPECT_EQ (tempo.beatsToTime (1e308), std::numeric_limits<double>::max());
    EXPECT_EQ (tempo.beatsToTime (-1e308), -std::numeric_limits<double>::max());
    tempo.setBpm (300);
    // At 300 BPM a second is 5 beats, so 1e308 s saturates the same way. Two beats giving exactly
    // 0.4 s shows that ordinary values still convert normally.
    EXPECT_EQ (tempo.timeToBeats (1e308), std::numeric_limits<double>::max());
    EXPECT_EQ (tempo.beatsToTime (2.0), 0.4);
}

TEST_F (RenderTest, EmptyEditOrRangeWritesNoFile)
{
    // An edit with no tracks; its render must fail with a message and leave no destination file.
    const auto p = f.parametersFor (0, f.edit->getLength(), rate, 16, false, 512);
    juce::String error;
    EXPECT_FALSE (Renderer::renderToFile (p, error));
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_FALSE (p.destFile.exists());
}

TEST_F (RenderTest, FailedOrAbandonedRenderLeavesTheTargetUntouched)
{
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("r", source ("const.wav", 5.0, [] (int, juce::int64) { return 0.5f; }), {0, 5, 0});
    const auto target = f.folder.getChildFile ("existing.wav");
    ASSERT_TRUE (target.replaceWithText ("keep me"));
    const auto filesBefore = f.folder.findChildFiles (juce::File::findFiles, false).size();

    // 12-bit output is rejected before anything is written, so the existing target keeps its text.
    auto p = f.parametersFor (0, 5, rate, 12, false, 512); // unsupported depth
    p.destFile = target;
    juce::String error;
    EXPECT_FALSE (Renderer::renderToFile (p, error));
    EXPECT_TRUE (error.contains ("bit depth"));
    EXPECT_EQ (target.loadFileAsString(), "keep me");

    p.bitDepth = 24;
    {
        // One runJob step leaves the render unfinished: the output goes to a single temporary file
        // beside the target, and the target is untouched.
        RenderTask task ("Export", p);
        EXPECT_EQ (task.runJob(), juce::ThreadPoolJob::jobNeedsRunningAgain);
        EXPECT_EQ (target.loadFileAsString(), "keep me");
        EXPECT_EQ (f.folder.findChildFiles (juce::File::findFiles, false).size(), filesBefore + 1); // the temporary
    }
    // Destroying the unfinished task removes its temporary file and still leaves the target as it
    // was.
    EXPECT_EQ (target.loadFileAsString(), "keep me");
    EXPECT_EQ (f.folder.findChildFiles (juce::File::findFiles, false).size(), filesBefore);

    // A complete render replaces the target: 5 s at 48 kHz, with no temporary file left behind.
    EXPECT_TRUE (Renderer::renderToFile (p, error)) << error;
    WavContents w;
    ASSERT_TRUE (readWav (target, w));
    EXPECT_EQ (w.samples.getNumSamples(), 5 * 48000);
    EXPECT_EQ (f.folder.findChildFiles (juce::File::findFiles, false).size(), filesBefore);
}

TEST_F (RenderTest, TwoRendersAreBitIdentical)
{
    auto* a = f.edit->insertNewAudioTrack();
    auto* region = a->insertWaveRegion (
        "sine",
        source (
            "sine.wav", 3.0, [] (int, juce::int64 i) { return (float) std::sin ((double) i * 0.01); }, 1, 44100.0),
        {0.1, 2.5, 0.3});
    region->setFadeIn (0.4);
    region->setFadeOut (0.7);
    region->setGainDb (-3.0f);
    auto* b = f.edit->insertNewAudioTrack();
    b->insertWaveRegion ("ramp", source ("ramp.wav", 3.0, counter), {0.5, 2, 0})->setReversed (true);
    b->getVolumeAndPan().setPan (-0.3f);
    b->getVolumeAndPan().getVolumeParameter().getCurve().addPoint (1.0, 0.2f);
    b->getVolumeAndPan().getVolumeParameter().getCurve().addPoint (2.0, 0.9f);

    // Two full renders of an edit with resampling, fades, gain, reversal, pan and automation must
    // give byte-identical files; the size check keeps two near-empty files from passing.
    const auto first = f.render (0, f.edit->getLength(), rate, 24);
    const auto second = f.render (0, f.edit->getLength(), rate, 24);
    ASSERT_TRUE (first.existsAsFile() && second.existsAsFile());
    juce::MemoryBlock x, y;
    first.loadFileAsData (x);
    second.loadFileAsData (y);
    EXPECT_GT (x.getSize(), 1000u);
    EXPECT_TRUE (x == y);
}

// Source audio is read ahead of a render on worker threads; under a budget so tight that chunks
// read ahead are dropped before the render gets there, the render reads them again itself. The
// file is the same either way, and a render that starts later matches the tail of a whole one.
TEST_F (RenderTest, RendersAreTheSameWhoeverReadsTheirSources)
{
    for (int t = 0; t < 6; ++t)
    {
        // Even t uses 48 kHz and odd t 44.1 kHz, and odd t also has two channels. t = 1 and t = 4
        // are reversed, and each track has its own start, length, offset and pan.
        const auto sourceRate = t % 2 == 0 ? rate : 44100.0;
        const auto file = source (
            "s" + juce::String (t) + ".wav", 12.0,
            [t] (int c, juce::int64 i) { return (float) std::sin ((double) i * (0.003 + 0.001 * t) + c); }, 1 + t % 2,
            sourceRate);
        auto* track = f.edit->insertNewAudioTrack();
        auto* region = track->insertWaveRegion ("r", file, {0.2 * t, 9.0 + 0.3 * t, 0.5 + 0.1 * t});
        region->setReversed (t % 3 == 1);
        region->setFadeIn (0.5);
        track->getVolumeAndPan().setPan (-0.5f + 0.2f * (float) t);
    }
    const auto read = [] (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    };
    const auto end = f.edit->getLength();
    const auto roomy = read (f.render (0, end, rate, 24));
    auto& disk = f.engine->getDiskReader();
    const auto budget = disk.getMemoryBudget();
    // A 1 << 20 budget drops read-ahead chunks before the render reaches them. The old budget is
    // restored afterwards so later renders run with it.
    disk.setMemoryBudget (1 << 20);
    const auto tight = read (f.render (0, end, rate, 24));
    disk.setMemoryBudget (budget);
    // A file of over a million bytes keeps the equality check from passing on a near-empty render.
    ASSERT_GT (roomy.getSize(), 1000000u);
    EXPECT_TRUE (roomy == tight);

    const auto whole = renderAndRead (0, end);
    // A render starting at 4.0 s must equal the whole render from sample 192000 on, sample for
    // sample on both channels.
    const auto tail = renderAndRead (4.0, end);
    const auto skipped = (int) std::llround (4.0 * rate);
    ASSERT_EQ (tail.samples.getNumSamples(), whole.samples.getNumSamples() - skipped);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < tail.samples.getNumSamples(); ++i)
            ASSERT_EQ (tail.samples.getSample (c, i), whole.samples.getSample (c, i + skipped)) << c << " " << i;
}

TEST (IntegerSamples, FullScaleIsSymmetricAndClipsAtTheEnds)
{
    struct Case
    {
        int bits;
        float sample;
        int expected;
    };
    // Full scale is 2^(bits−1). −1.0 maps to the minimum, while +1.0 and anything above it clip to
    // one step below full scale. 0.6 of a step rounds to 1 and NaN gives 0. Odd values such as
    // 16385 check that no precision is lost.
    const Case cases[] = {
        {16, 16385.0f / 32768.0f, 16385},
        {16, -1.0f, -32768},
        {16, 32767.0f / 32768.0f, 32767},
        {16, 1.0f, 32767},
        {16, 1.5f, 32767},
        {16, -3.0f, -32768},
        {16, 0.6f / 32768.0f, 1},
        {16, 0.0f, 0},
        {16, std::nanf (""), 0},
        {24, 4194305.0f / 8388608.0f, 4194305},
        {24, -1.0f, -8388608},
        {24, 1.0f, 8388607},
        {24, -8388607.0f / 8388608.0f, -8388607},
    };
    for (const auto& c : cases)
    {
        int value = 0;
        floatsToLeftJustifiedInts (&c.sample, &value, 1, c.bits);
        // The sample sits in the top bits of the 32-bit int: shifting right by 32 − bits recovers
        // it, and every bit below it must be zero.
        EXPECT_EQ (value >> (32 - c.bits), c.expected) << c.bits << " " << c.sample;
        EXPECT_EQ (value & ((1 << (32 - c.bits)) - 1), 0) << "left-justified";
    }
}
