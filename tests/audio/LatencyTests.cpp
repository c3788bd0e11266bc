#include "AudioTestSupport.h"
#include "audio/ExternalPlugin.h"
#include "audio/NullAudioDevice.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;

// An effect that delays its input by a whole number of samples and reports that as its latency.
class DelayingPlugin : public Plugin
{
public:
    static constexpr int maxDelay = 2048;
    explicit DelayingPlugin (int samples) : delay (samples)
    {
        for (auto& channel : ring)
            channel.assign ((size_t) maxDelay, 0.0f);
    }
    juce::String getPluginType() const override { return "delaying"; }
    int getLatencySamples() const override { return delay.load(); }
    void setDelay (int samples) { delay = samples; }
    void reset() override
    {
        for (auto& channel : ring)
            std::fill (channel.begin(), channel.end(), 0.0f);
    }
    void process (const PluginRenderContext& context) override
    {
        const int d = delay.load();
        for (int i = 0; i < context.numSamples; ++i, position = (position + 1) % maxDelay)
            for (int c = 0; c < 2; ++c)
            {
                auto& r = ring[(size_t) c];
                r[(size_t) position] = context.channels[c][i];
                context.channels[c][i] = r[(size_t) ((position - d + maxDelay) % maxDelay)];
            }
    }

private:
    std::atomic<int> delay;
    std::array<std::vector<float>, 2> ring;
    int position = 0;
};

juce::PluginDescription describeZamMaxim()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "/usr/lib/vst3/ZaMaximX2.vst3");
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// A source holding one sample of the given value and silence after it.
juce::File impulseSource (const juce::File& folder, const juce::String& name, float value)
{
    return writeWav (folder.getChildFile (name), rate, 1, 32, 64,
                     [value] (int, juce::int64 i) { return i == 0 ? value : 0.0f; });
}

void addImpulses (AudioTrack& track, const juce::File& source, const std::vector<juce::int64>& at)
{
    for (auto sample : at)
        track.insertWaveRegion ("impulse", source, {(double) sample / rate, 64 / rate, 0});
}

int peakIndex (const juce::AudioBuffer<float>& samples, int channel, int start = 0)
{
    int best = start;
    for (int i = start; i < samples.getNumSamples(); ++i)
        if (std::abs (samples.getSample (channel, i)) > std::abs (samples.getSample (channel, best)))
            best = i;
    return best;
}

// The timeline position the output is at, sample after sample, with the transport's loop.
struct OutputWalk
{
    juce::int64 position = 0, loopStart = 0, loopEnd = 0;
    juce::int64 next()
    {
        const auto now = position++;
        if (position == loopEnd)
            position = loopStart;
        return now;
    }
};

class LatencyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plus = impulseSource (f.folder, "plus.wav", 1.0f);
        minusHalf = impulseSource (f.folder, "minus.wav", -0.5f);
    }
    // One track through the delaying plug-in gets +1 impulses, one without any plug-in -0.5
    // impulses at the same places: aligned, the mix holds 0.5 there and silence elsewhere.
    void buildNullPair (const std::vector<juce::int64>& impulses, int delay)
    {
        auto* delayed = f.edit->insertNewAudioTrack();
        delaying = new DelayingPlugin (delay);
        delayed->getPluginList().insertPlugin (delaying);
        addImpulses (*delayed, plus, impulses);
        addImpulses (*f.edit->insertNewAudioTrack(), minusHalf, impulses);
    }

    EditFixture f{Engine::Devices::nullDevice};
    juce::File plus, minusHalf;
    juce::ReferenceCountedObjectPtr<DelayingPlugin> delaying;
};
} // namespace

// Export: the delayed track and the plain one stay sample-aligned from the first sample of the
// range, with the plug-in on or bypassed.
TEST_F (LatencyTest, ExportAlignsTracksWhateverTheirPlugInsDelay)
{
    const std::vector<juce::int64> impulses{0, 1000, 4800, 9599};
    buildNullPair (impulses, 700);
    for (const bool bypassed : {false, true})
        for (const double start : {0.0, 0.1})
        {
            delaying->setEnabled (! bypassed);
            const auto file = f.render (start, 0.2, rate, 32, false, block);
            WavContents w;
            ASSERT_TRUE (readWav (file, w)) << f.error;
            const auto first = (juce::int64) std::llround (start * rate);
            for (int i = 0; i < w.samples.getNumSamples(); ++i)
            {
                const bool impulse = std::find (impulses.begin(), impulses.end(), first + i) != impulses.end();
                ASSERT_NEAR (w.samples.getSample (0, i), impulse ? 0.5f : 0.0f, 1.0e-5f)
                    << "sample " << first + i << (bypassed ? " bypassed" : "") << " from " << start;
            }
        }
}

// Playback on the Null device: aligned from the start of play, across loop wraps (the feed wraps
// ahead of the output), a seek, a rebuild and a change of the plug-in's latency.
TEST_F (LatencyTest, PlaybackStaysAlignedAcrossLoopsSeeksAndRebuilds)
{
    // Loop 24000..28800; impulses right after its start, within the latency of its end, and before it.
    const std::vector<juce::int64> impulses{20000, 24050, 26000, 28700, 28799};
    buildNullPair (impulses, 300);
    OutputCapture captured (f.engine->getDeviceManager(), (size_t) rate * 4);
    juce::String error;
    ASSERT_TRUE (f.engine->getDeviceManager().openNullDevice (rate, block, error)) << error;
    auto* device = f.engine->getDeviceManager().getNullDevice();
    device->setClockPaused (true);
    auto& transport = f.edit->getTransport();
    transport.setLoopRange ({24000 / rate, 28800 / rate});
    transport.setLooping (true);
    transport.setPosition (19000 / rate);
    ASSERT_TRUE (device->advanceBlocks (1));

    std::vector<float> expected (captured.size(), 0.0f);
    OutputWalk walk{19000, 24000, 28800};
    auto run = [&] (int blocks)
    {
        ASSERT_TRUE (device->advanceBlocks (blocks));
        for (int i = 0; i < blocks * block; ++i)
        {
            const auto position = walk.next();
            const bool impulse = std::find (impulses.begin(), impulses.end(), position) != impulses.end();
            expected.push_back (impulse ? 0.5f : 0.0f);
        }
    };
    transport.play();
    run (100);
    transport.setPosition (22000 / rate);
    walk.position = 22000;
    run (60);
    f.edit->restartPlayback();
    run (40);
    delaying->setDelay (1000);
    f.edit->restartPlayback();
    run (60);
    transport.stop();

    ASSERT_GE (captured.size(), expected.size());
    int impulsesHeard = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_NEAR (captured[i], expected[i], 1.0e-5f) << "output sample " << i;
        impulsesHeard += expected[i] != 0.0f;
    }
    EXPECT_GT (impulsesHeard, 12);
}

// The real look-ahead limiter: an impulse comes out on the sample it went in, as it does from the
// same track without the plug-in, in export and in playback.
TEST (ZamMaximLatency, ImpulseLeavesOnTheSampleItEntered)
{
    const auto description = describeZamMaxim();
    if (description.name.isEmpty())
        GTEST_SKIP() << "ZaMaximX2 is not installed (scripts/install-deps.sh installs zam-plugins)";
    EditFixture f{Engine::Devices::nullDevice};
    f.engine->getPluginManager().knownPlugins.addType (description);
    juce::String error;
    auto plugin = ExternalPlugin::create (f.engine->getPluginManager(), description, rate, block, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->ensurePrepared (rate, block);
    EXPECT_GT (plugin->getLatencySamples(), 0);

    auto* track = f.edit->insertNewAudioTrack();
    constexpr juce::int64 impulseAt = 12000;
    addImpulses (*track, impulseSource (f.folder, "impulse.wav", 0.5f), {impulseAt});

    auto exportPeak = [&]
    {
        WavContents w;
        EXPECT_TRUE (readWav (f.render (0, 0.5, rate, 32, false, block), w)) << f.error;
        return w.samples.getNumSamples() > 0 ? peakIndex (w.samples, 0) : -1;
    };
    auto playbackPeak = [&]
    {
        OutputCapture captured (f.engine->getDeviceManager(), (size_t) rate);
        EXPECT_TRUE (f.engine->getDeviceManager().openNullDevice (rate, block, error)) << error;
        auto* device = f.engine->getDeviceManager().getNullDevice();
        device->setClockPaused (true);
        f.edit->getTransport().setPosition (0);
        EXPECT_TRUE (device->advanceBlocks (1));
        const auto start = (int) captured.size();
        f.edit->getTransport().play();
        EXPECT_TRUE (device->advanceBlocks (100));
        f.edit->getTransport().stop();
        juce::AudioBuffer<float> heard (1, (int) captured.size());
        for (int i = 0; i < heard.getNumSamples(); ++i)
            heard.setSample (0, i, captured[(size_t) i]);
        return peakIndex (heard, 0, start) - start;
    };

    const auto dryExport = exportPeak(), dryPlayback = playbackPeak();
    EXPECT_EQ (dryExport, impulseAt);
    EXPECT_EQ (dryPlayback, impulseAt);
    track->getPluginList().insertPlugin (plugin);
    EXPECT_EQ (exportPeak(), dryExport);
    EXPECT_EQ (playbackPeak(), dryPlayback);
}
