#include "AudioTestSupport.h"
#include "audio/PlaybackGraph.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double rate = 48000;

// What a live graph plays over [0, seconds), left and right one after the other, once the disk
// reader holds its audio.
std::vector<float> played (EditFixture& f, PlaybackGraph& graph, double seconds)
{
    auto& disk = f.engine->getDiskReader();
    disk.setLivePlayback (graph.getStreamSpans(), f.edit->getTransport().getState(), rate);
    EXPECT_TRUE (disk.waitUntilReadAhead (5000));
    const int block = graph.getMaxBlockSize();
    const auto length = (size_t) (seconds * rate);
    std::vector<float> left (length), right (length);
    for (size_t at = 0; at < length; at += (size_t) block)
    {
        const auto n = (int) std::min ((size_t) block, length - at);
        graph.processSegment (left.data() + at, right.data() + at, (juce::int64) at, n, true);
    }
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

// The first sample at which the two differ, or -1.
std::ptrdiff_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto [x, y] = std::mismatch (a.begin(), a.end(), b.begin(), b.end());
    return x == a.end() && y == b.end() ? -1 : x - a.begin();
}
} // namespace

// A graph built after an edit reuses what the unchanged tracks' regions play. After each edit of
// one track, following an edit of the other, the graph must play exactly what a graph built
// from nothing plays, and something other than before the edit.
TEST (TrackParts, GraphsAfterEditsOfEitherTrackPlayAsAFreshBuild)
{
    EditFixture f;
    const auto tone = [] (double frequency)
    {
        return [frequency] (int, juce::int64 i)
        { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / rate); };
    };
    const auto low = writeWav (f.folder.getChildFile ("low.wav"), rate, 1, 32, (juce::int64) (3 * rate), tone (220));
    const auto high = writeWav (f.folder.getChildFile ("high.wav"), rate, 2, 32, (juce::int64) (3 * rate), tone (660));
    auto* one = f.edit->insertNewAudioTrack();
    auto* two = f.edit->insertNewAudioTrack();
    auto* first = one->insertWaveRegion ("low", low, {0.0, 1.0, 0.0});
    auto* second = two->insertWaveRegion ("high", high, {0.5, 1.0, 0.2});
    Region* added = nullptr;

    const auto build = [&]
    {
        PlaybackGraph::Options options;
        options.sampleRate = rate;
        options.maxBlockSize = 512;
        return PlaybackGraph::build (*f.edit, options);
    };
    const struct
    {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"move on one",
         [&] {
             first->setPosition ({0.25, 1.0, 0.0});
         }},
        {"gain on two", [&] { second->setGainDb (-6.0f); }},
        {"reverse on one", [&] { first->setReversed (true); }},
        {"fades on two",
         [&]
         {
             second->setFadeIn (0.1);
             second->setFadeOut (0.2);
         }},
        {"region added to one",
         [&] {
             added = one->insertWaveRegion ("more", high, {1.25, 0.5, 0.0});
         }},
        {"region removed from two", [&] { two->removeRegion (std::exchange (second, nullptr)); }},
        {"added region trimmed on one",
         [&] {
             added->setPosition ({1.25, 0.25, 0.1});
         }},
    };

    auto before = played (f, *build(), 2.0);
    for (const auto& step : edits)
    {
        step.edit();
        const auto reused = played (f, *build(), 2.0);
        f.edit->getTrackPartsCache().clear();
        const auto fresh = played (f, *build(), 2.0);
        EXPECT_EQ (firstDifference (reused, fresh), -1) << step.what;
        EXPECT_NE (firstDifference (reused, before), -1) << step.what;
        before = reused;
    }
    f.engine->getDiskReader().stopLivePlayback (f.edit->getTransport().getState()); // before the edit goes
}
