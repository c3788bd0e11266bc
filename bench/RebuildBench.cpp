// Rebuild of 64 tracks x 100 regions: time per rebuild of the playback graph.
#include "BenchSupport.h"
#include "audio/PlaybackGraph.h"

#include <iostream>

using namespace vesk;

int main()
{
    // The initialiser lives for all of main so JUCE can run; the eight stereo 48 kHz files of 4
    // seconds each are shared by all 6,400 regions.
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::ScratchFolder scratch;
    juce::Array<juce::File> files;
    for (int i = 0; i < 8; ++i)
        files.add (
            bench::writeTestWav (scratch.folder.getChildFile ("f" + juce::String (i) + ".wav"), 48000, 2, 4.0, i));

    Engine engine ("VESK-bench", Engine::Devices::none);
    Edit edit (engine);
    for (int t = 0; t < 64; ++t)
    {
        auto* track = edit.insertNewAudioTrack();
        for (int r = 0; r < 100; ++r)
        {
            // Region r of track t plays file (t + r) % 8, so for track 3 and region 10 that is
            // file 13 % 8 = 5, and neighbouring tracks start on different files.
            auto* region = track->insertWaveRegion ("r", files[(t + r) % files.size()], {r * 2.0, 1.5, 0.25});
            region->setGainDb (-3.0f);
            region->setFadeIn (0.1);
            region->setFadeOut (0.2);
        }
    }
    PlaybackGraph::Options options;
    options.sampleRate = 48000;
    options.maxBlockSize = 1024;
    // An untimed build first, so the 50 timed rounds measure rebuilds and not the first opening of
    // the files.
    PlaybackGraph::build (edit, options); // opens the files once

    constexpr int rounds = 50;
    double total = 0, worst = 0;
    for (int i = 0; i < rounds; ++i)
    {
        // Declared outside the timed lambda, so each built graph is destroyed at the end of its
        // round, after the timing stops.
        std::unique_ptr<PlaybackGraph> graph;
        const auto ms = bench::timeMs ([&] { graph = PlaybackGraph::build (edit, options); });
        total += ms;
        worst = juce::jmax (worst, ms);
    }
    // The mean of the 50 rounds, then the slowest one.
    std::cout << "rebuild 64 tracks x 100 regions: " << total / rounds << " ms per rebuild (worst " << worst
              << " ms; aim < 5 ms)\n";
    return 0;
}
