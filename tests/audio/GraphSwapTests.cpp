#include "AudioTestSupport.h"
#include "audio/GraphPlayer.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

// Rebuilding the graph while a sine plays leaves the output continuous: no zero gap and no step
// larger than the sine's own steepest slope. The source plays at the device rate, or resampled
// (each new graph must pick up the resampler exactly where the old one was).
class GraphSwap : public ::testing::TestWithParam<double>
{
};

TEST_P (GraphSwap, HundredRebuildsWhilePlayingKeepTheOutputContinuous)
{
    constexpr double rate = 48000, frequency = 441;
    constexpr float amplitude = 0.5f;
    const double sourceRate = GetParam();
    EditFixture f{Engine::Devices::nullDevice};
    const auto file = writeWav (f.folder.getChildFile ("sine.wav"), sourceRate, 1, 32, (juce::int64) (sourceRate * 20),
                                [&] (int, juce::int64 i) {
                                    return amplitude
                                           * (float) std::sin (juce::MathConstants<double>::twoPi * frequency
                                                               * (double) i / sourceRate);
                                });
    auto* track = f.edit->insertNewAudioTrack();
    track->insertWaveRegion ("sine", file, {0, 20, 0});
    f.edit->insertNewAudioTrack(); // something else that changes between rebuilds

    OutputCapture captured (f.engine->getDeviceManager(), (size_t) (rate * 20));
    juce::String error;
    ASSERT_TRUE (f.engine->getDeviceManager().openNullDevice (rate, 128, error)) << error;

    auto& transport = f.edit->getTransport();
    transport.play();
    ASSERT_TRUE (pumpUntil ([&] { return transport.getSamplesPlayed() > 1000; }, 2000));
    auto* player = f.edit->getPlayer();
    const int swapsBefore = player->getNumSwaps();
    auto* other = f.edit->getAudioTracks()[1];
    for (int i = 0; i < 100; ++i)
    {
        const auto swapsSoFar = player->getNumSwaps();
        other->setName ("other " + juce::String (i));
        other->getVolumeAndPan().setPan ((float) (i % 3) - 1.0f);
        f.edit->restartPlayback();
        // The device thread takes each new graph before the next rebuild.
        ASSERT_TRUE (pumpUntil ([&] { return player->getNumSwaps() > swapsSoFar; }, 10000)) << "rebuild " << i;
    }
    const auto played = transport.getSamplesPlayed();
    ASSERT_TRUE (pumpUntil ([&] { return transport.getSamplesPlayed() > played + (juce::int64) (rate / 20); }, 10000));
    transport.stop();
    dispatchPending();
    // Each rebuild swapped in; a change notification may add one more of its own.
    EXPECT_GE (player->getNumSwaps() - swapsBefore, 100);

    // From the first sound until the stop the signal must follow the sine.
    const auto n = captured.size();
    size_t first = 0;
    while (first < n && captured[first] == 0.0f)
        ++first;
    size_t last = n;
    while (last > first && captured[last - 1] == 0.0f)
        --last;
    ASSERT_GT (last - first, (size_t) (rate * 0.3));
    const float maxStep = amplitude * (float) (juce::MathConstants<double>::twoPi * frequency / rate) * 1.01f;
    int zeroRuns = 0, jumps = 0;
    // The first few samples sit at the source's start, where the resampler has no history yet.
    for (size_t i = first + 8; i < last; ++i)
    {
        if (std::abs (captured[i] - captured[i - 1]) > maxStep)
            ++jumps;
        if (captured[i] == 0.0f && captured[i - 1] == 0.0f)
            ++zeroRuns;
    }
    EXPECT_EQ (jumps, 0);
    EXPECT_EQ (zeroRuns, 0);
}

INSTANTIATE_TEST_SUITE_P (SourceRates, GraphSwap, ::testing::Values (48000.0, 44100.0));
