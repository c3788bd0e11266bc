// Export of a 16-track, 3-minute mix (gain, fades, pan) against `sox -m` mixing the same files with
// the same gains, side by side in one run. Prints time(ours) / time(sox).
#include "BenchSupport.h"
#include "audio/Renderer.h"

#include <iostream>

using namespace vesk;

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::ScratchFolder scratch;
    constexpr int numTracks = 16;
    constexpr double seconds = 180.0, rate = 44100.0;

    juce::Array<juce::File> files;
    for (int i = 0; i < numTracks; ++i)
        files.add (bench::writeTestWav (scratch.folder.getChildFile ("track" + juce::String (i) + ".wav"), rate, 2,
                                        seconds, i + 1));

    Engine engine ("VESK-bench", Engine::Devices::none);
    Edit edit (engine);
    juce::StringArray soxArgs{"sox", "-m"};
    for (int i = 0; i < numTracks; ++i)
    {
        auto* track = edit.insertNewAudioTrack();
        auto* region = track->insertWaveRegion ("r", files[i], {0, seconds, 0});
        const float gainDb = -12.0f + (float) (i % 5);
        region->setGainDb (gainDb);
        region->setFadeIn (2.0);
        region->setFadeOut (3.0);
        track->getVolumeAndPan().setPan (-0.8f + 1.6f * (float) i / (numTracks - 1));
        soxArgs.addArray (
            {"-v", juce::String (juce::Decibels::decibelsToGain (gainDb), 6), files[i].getFullPathName()});
    }
    const auto ours = scratch.folder.getChildFile ("ours.wav");
    const auto theirs = scratch.folder.getChildFile ("sox.wav");
    soxArgs.addArray ({"-b", "16", theirs.getFullPathName()});

    RenderParameters p;
    p.edit = &edit;
    p.destFile = ours;
    p.bitDepth = 16;
    p.blockSizeForAudio = 512;
    p.sampleRateForAudio = rate;
    p.time = {0, edit.getLength()};
    p.tracksToDo.setRange (0, numTracks, true);

    double bestOurs = 1e12, bestSox = 1e12;
    for (int round = 0; round < 3; ++round)
    {
        juce::String error;
        bool ok = false;
        bestOurs = juce::jmin (bestOurs, bench::timeMs ([&] { ok = Renderer::renderToFile (p, error); }));
        if (! ok)
        {
            std::cerr << "render failed: " << error << "\n";
            return 1;
        }
        juce::ChildProcess sox;
        bool soxOk = false;
        bestSox = juce::jmin (bestSox, bench::timeMs (
                                           [&] {
                                               soxOk = sox.start (soxArgs, 0) && sox.waitForProcessToFinish (600000)
                                                       && sox.getExitCode() == 0;
                                           }));
        if (! soxOk)
        {
            std::cerr << "sox failed (is it installed?)\n";
            return 1;
        }
    }
    std::cout << "export 16 tracks x 180 s: ours " << bestOurs << " ms, sox -m " << bestSox << " ms, ratio "
              << bestOurs / bestSox << " (aim < 1.0)\n";
    return 0;
}
